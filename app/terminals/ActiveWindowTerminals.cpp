#include "app/terminals/ActiveWindowTerminals.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <chrono>

namespace quorvin::terminals {

ActiveWindowTerminals::ActiveWindowTerminals(std::shared_ptr<ApplicationWorkspace> workspace, Search search,
                                             std::function<double()> clock, QObject* parent)
    : QObject(parent), m_workspace(std::move(workspace)), m_search(std::move(search)), m_clock(std::move(clock)) {
    if (!m_search) {
        m_search = [](const std::string& path, const std::optional<std::string>& application) {
            return terminalWindowCandidates(path, application);
        };
    }
    if (!m_clock) {
        m_clock = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    }
}

std::shared_ptr<ActiveWindowTerminals> ActiveWindowTerminals::system() {
    static const auto terminals = std::make_shared<ActiveWindowTerminals>(ApplicationWorkspace::system());
    return terminals;
}

void ActiveWindowTerminals::searchIfStale(const Terminal& terminal) {
    auto& searched = m_searched[terminal];
    if (searched.searching || (searched.candidates && m_clock() - searched.at < kSearchFreshSeconds)) return;
    searched.searching = true;
    QPointer<ActiveWindowTerminals> self(this);
    QThreadPool::globalInstance()->start([self, search = m_search, terminal] {
        auto candidates = search(terminal.first, terminal.second);
        QObject* target = self.data();
        if (target == nullptr) return;
        QMetaObject::invokeMethod(
            target,
            [self, terminal, candidates = std::move(candidates)]() mutable {
                if (!self) return;
                auto& entry = self->m_searched[terminal];
                entry.candidates = std::move(candidates);
                entry.at = self->m_clock();
                entry.searching = false;
            },
            Qt::QueuedConnection);
    });
}

std::set<std::string> ActiveWindowTerminals::shownByActiveWindow(const std::vector<Terminal>& terminals) {
    std::set<std::string> shown;
    // Devices no session uses any more are not searched again.
    std::erase_if(m_searched, [&](const auto& entry) {
        return !entry.second.searching && std::find(terminals.begin(), terminals.end(), entry.first) == terminals.end();
    });
    for (const auto& terminal : terminals) searchIfStale(terminal);
    const auto activeProcess = m_workspace->frontmostProcessID();
    if (!activeProcess) return shown;
    std::optional<unsigned long> active;
    for (const auto& terminal : terminals) {
        const auto& candidates = m_searched[terminal].candidates;
        if (!candidates) continue;
        const auto& processes = candidates->processes;
        if (std::find(processes.begin(), processes.end(), *activeProcess) == processes.end()) continue;
        const auto window = m_workspace->terminalWindow(*candidates);
        if (!window || !window->window) continue;
        if (!active) active = m_workspace->activeWindow();
        if (active == window->window) shown.insert(terminal.first);
    }
    return shown;
}

bool ActiveWindowTerminals::windowUnknown(const Terminal& terminal) {
    const auto found = m_searched.find(terminal);
    if (found == m_searched.end() || !found->second.candidates) return false;
    const auto window = m_workspace->terminalWindow(*found->second.candidates);
    return window && !window->window;
}

}  // namespace quorvin::terminals
