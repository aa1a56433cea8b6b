/*
 * Tells which terminals are in the window the user is working in. Finding the windows that may
 * belong to a terminal is left to a search off the calling thread, and its candidates are cached
 * per terminal in `m_searched`. `shownByActiveWindow` answers at once from that cache and starts
 * searches for what is missing or old, so a new terminal shows up only in a later call.
 * `shownByActiveWindowOnceSearched` first waits for the missing ones.
 */
#include "app/terminals/ActiveWindowTerminals.h"

#include "app/terminals/CallbackAwaiter.h"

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
        // A steady clock keeps the ages of cache entries right when the system time is changed.
        m_clock = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    }
}

std::shared_ptr<ActiveWindowTerminals> ActiveWindowTerminals::system() {
    static const auto terminals = std::make_shared<ActiveWindowTerminals>(ApplicationWorkspace::system());
    return terminals;
}

// Starts at most one background search per terminal, as `searching` stays set until the result is
// stored. Old candidates remain in use meanwhile.
void ActiveWindowTerminals::searchIfStale(const Terminal& terminal) {
    auto& searched = m_searched[terminal];
    if (searched.searching || (searched.candidates && m_clock() - searched.at < kSearchFreshSeconds)) return;
    searched.searching = true;
    QPointer<ActiveWindowTerminals> self(this);
    // The search function and the terminal are copied into the task, so the worker doesn't read
    // the object's members.
    QThreadPool::globalInstance()->start([self, search = m_search, terminal] {
        auto candidates = search(terminal.first, terminal.second);
        QObject* target = self.data();
        if (target == nullptr) return;
        // The result is stored by a queued call in the object's own thread, which is why
        // `m_searched` needs no lock.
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

// Waits only for terminals that have no candidates at all; stale ones are answered from the cache
// and refreshed in the background by the final call.
QCoro::Task<std::set<std::string>> ActiveWindowTerminals::shownByActiveWindowOnceSearched(std::vector<Terminal> terminals) {
    QPointer<ActiveWindowTerminals> self(this);
    std::vector<Terminal> unsearched;
    for (const auto& terminal : terminals) {
        const auto found = m_searched.find(terminal);
        if (found == m_searched.end() || !found->second.candidates) unsearched.push_back(terminal);
    }
    if (!unsearched.empty()) {
        // Named before it is awaited: g++ 12 mishandles temporaries inside a co_await expression.
        std::function<std::vector<TerminalWindowCandidates>()> searchAll = [search = m_search, unsearched] {
            std::vector<TerminalWindowCandidates> candidates;
            for (const auto& terminal : unsearched) candidates.push_back(search(terminal.first, terminal.second));
            return candidates;
        };
        auto searching = runOffThread<std::vector<TerminalWindowCandidates>>(std::move(searchAll));
        auto found = co_await searching;
        // The object may be destroyed while the coroutine is suspended, so from here on members
        // are reached through `self`.
        if (!self) co_return std::set<std::string>{};
        for (std::size_t i = 0; i < unsearched.size(); ++i) {
            auto& entry = self->m_searched[unsearched[i]];
            // A background search that answered meanwhile is as new as this one.
            if (entry.candidates) continue;
            // `searchAll` keeps the order of `unsearched`, so the same index means the same
            // terminal.
            entry.candidates = std::move(found[i]);
            entry.at = self->m_clock();
        }
    }
    co_return self->shownByActiveWindow(terminals);
}

std::set<std::string> ActiveWindowTerminals::shownByActiveWindow(const std::vector<Terminal>& terminals) {
    std::set<std::string> shown;
    const double now = m_clock();
    // Must come before the erase below: the fresh stamp keeps every requested terminal in the map,
    // including entries just added by the awaiting variant.
    for (const auto& terminal : terminals) m_searched[terminal].asked = now;
    // Devices nobody asked about for a while (no session uses them any more) are not searched again.
    std::erase_if(m_searched, [&](const auto& entry) {
        // An entry being searched stays, because its flag is what prevents a second search.
        return !entry.second.searching && now - entry.second.asked >= kForgetSeconds;
    });
    // Done before the early return below, so the cache fills even while no process is frontmost.
    for (const auto& terminal : terminals) searchIfStale(terminal);
    const auto activeProcess = m_workspace->frontmostProcessID();
    if (!activeProcess) return shown;
    std::optional<unsigned long> active;
    for (const auto& terminal : terminals) {
        const auto& candidates = m_searched[terminal].candidates;
        if (!candidates) continue;
        const auto& processes = candidates->processes;
        // A terminal whose candidate processes don't include the frontmost one can't be in the
        // active window, which spares the window lookup.
        if (std::find(processes.begin(), processes.end(), *activeProcess) == processes.end()) continue;
        const auto window = m_workspace->terminalWindow(*candidates);
        if (!window || !window->window) continue;
        // Asked for only once a terminal has got this far, then reused for the rest.
        if (!active) active = m_workspace->activeWindow();
        // Only the path is reported, so two terminals that differ just in their application give
        // one entry.
        if (active == window->window) shown.insert(terminal.first);
    }
    return shown;
}

// True only when a search has finished and the workspace gives an answer that names no window. A
// terminal not searched yet gives false, and asking neither starts a search nor keeps the entry
// from being forgotten.
bool ActiveWindowTerminals::windowUnknown(const Terminal& terminal) {
    const auto found = m_searched.find(terminal);
    if (found == m_searched.end() || !found->second.candidates) return false;
    const auto window = m_workspace->terminalWindow(*found->second.candidates);
    return window && !window->window;
}

}  // namespace quorvin::terminals
