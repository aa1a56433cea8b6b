#include "app/handoff/AgentNavigation.h"

#include "app/platform/MediaPlayerRaise.h"
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/CallbackAwaiter.h"
#include "app/terminals/TerminalNavigation.h"
#include "app/terminals/TerminalWindowSearch.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace quorvin::handoff {
namespace {

// As long as a scripted terminal focus waits for its confirmation.
constexpr auto kActivationDeadline = std::chrono::seconds(2);
constexpr auto kActivationPollStep = std::chrono::milliseconds(50);

// Awaiters and tasks are named before they are awaited: g++ 12 destroys the temporaries of an
// awaited full expression (here a std::function and strings) twice.
QCoro::Task<terminals::TerminalWindowCandidates> findOffThread(std::string terminalPath,
                                                               std::optional<std::string> application) {
    auto search = terminals::runOffThread<terminals::TerminalWindowCandidates>(
        [terminalPath = std::move(terminalPath), application = std::move(application)] {
            return terminals::terminalWindowCandidates(terminalPath, application);
        });
    auto candidates = co_await search;
    co_return candidates;
}

// Asks for the window and waits until the window manager has made it the active one: a request
// alone may be refused (focus-stealing prevention), and the user would then be told they had been
// taken there.
QCoro::Task<bool> activateAndConfirm(terminals::ApplicationWorkspace& workspace, unsigned long window) {
    if (!workspace.activateWindow(window)) co_return false;
    const auto deadline = std::chrono::steady_clock::now() + kActivationDeadline;
    while (true) {
        if (workspace.activeWindow() == window) co_return true;
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        co_await QCoro::sleepFor(kActivationPollStep);
    }
}

}  // namespace

QCoro::Task<bool> navigateToAgent(GlobalHandoffPolicy::Agent agent, terminals::TerminalNavigation& navigation,
                                  terminals::ApplicationWorkspace& workspace, QDBusConnection sessionBus,
                                  TerminalWindowFinder findTerminal) {
    const auto route = terminals::TerminalNavigation::route(agent.application, agent.terminal);
    const auto* application = std::get_if<terminals::ApplicationRoute>(&route);
    // The window of the terminal that shows the session: already in front, the user is there
    // whatever the route; otherwise it is the way back for an application's agent. Another window
    // of the same terminal process in front is not the session's.
    if (agent.terminal && terminals::isTerminalDevicePath(*agent.terminal)) {
        if (!findTerminal) findTerminal = findOffThread;
        auto search = findTerminal(*agent.terminal, agent.application);
        const auto candidates = co_await search;
        if (const auto shown = workspace.terminalWindow(candidates)) {
            if (!shown->window) co_return false;
            if (workspace.activeWindow() == shown->window) co_return true;
            if (application) {
                const bool activated = co_await activateAndConfirm(workspace, *shown->window);
                co_return activated;
            }
        }
    }
    // Each answer goes into a local first: g++ 12 destroys a temporary awaited in co_return twice.
    if (const auto* terminal = std::get_if<terminals::TerminalRoute>(&route)) {
        const bool focused = co_await navigation.focus(terminal->host, terminal->terminalID);
        co_return focused;
    }
    if (const auto* cmux = std::get_if<terminals::CmuxRoute>(&route)) {
        const bool focused = co_await navigation.focusCmux(cmux->identity);
        co_return focused;
    }
    if (const auto* tty = std::get_if<terminals::LegacyTTYRoute>(&route)) {
        const bool focused = co_await navigation.focusLegacyTTY(tty->ttyPath);
        co_return focused;
    }
    if (application) {
        const bool activated = co_await activateApplication(application->applicationID, workspace, sessionBus);
        co_return activated;
    }
    co_return false;
}

bool canNavigateToAgent(const GlobalHandoffPolicy::Agent& agent, bool hasX11Display, bool windowUnknown) {
    const auto route = terminals::TerminalNavigation::route(agent.application, agent.terminal);
    if (std::holds_alternative<terminals::CmuxRoute>(route)) return true;
    if (std::holds_alternative<terminals::ApplicationRoute>(route)) return hasX11Display && !windowUnknown;
    return false;
}

QCoro::Task<bool> activateApplication(std::string application, terminals::ApplicationWorkspace& workspace,
                                      QDBusConnection sessionBus) {
    const bool raised = co_await platform::raiseMediaPlayer(sessionBus, application);
    if (raised) co_return true;
    co_return workspace.activateApplication(application);
}

}  // namespace quorvin::handoff
