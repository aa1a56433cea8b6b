#include "app/handoff/AgentNavigation.h"

#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/TerminalNavigation.h"

namespace quorvin::handoff {

QCoro::Task<bool> navigateToAgent(GlobalHandoffPolicy::Agent agent, terminals::TerminalNavigation& navigation,
                                  terminals::ApplicationWorkspace& workspace) {
    const auto route = terminals::TerminalNavigation::route(agent.application, agent.terminal);
    if (const auto* terminal = std::get_if<terminals::TerminalRoute>(&route))
        co_return co_await navigation.focus(terminal->host, terminal->terminalID);
    if (const auto* cmux = std::get_if<terminals::CmuxRoute>(&route)) co_return co_await navigation.focusCmux(cmux->identity);
    if (const auto* tty = std::get_if<terminals::LegacyTTYRoute>(&route))
        co_return co_await navigation.focusLegacyTTY(tty->ttyPath);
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
