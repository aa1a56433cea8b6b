#include "app/handoff/AgentNavigation.h"

#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/TerminalNavigation.h"

namespace quorvin::handoff {

QCoro::Task<bool> navigateToAgent(GlobalHandoffPolicy::Agent agent, terminals::TerminalNavigation& navigation,
                                  terminals::ApplicationWorkspace& workspace) {
    const auto route = terminals::TerminalNavigation::route(agent.application, agent.terminal);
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
    if (const auto* application = std::get_if<terminals::ApplicationRoute>(&route))
        co_return activateApplication(application->applicationID, workspace);
    co_return false;
}

bool activateApplication(const std::string& application, terminals::ApplicationWorkspace& workspace) {
    const auto running = workspace.runningApplications(application);
    if (running.empty()) return false;
    return workspace.activate(running.front().processID);
}

}  // namespace quorvin::handoff
