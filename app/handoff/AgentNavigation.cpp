#include "app/handoff/AgentNavigation.h"

#include "app/platform/MediaPlayerRaise.h"
#include "app/terminals/ApplicationWorkspace.h"
#include "app/terminals/TerminalNavigation.h"

namespace quorvin::handoff {

QCoro::Task<bool> navigateToAgent(GlobalHandoffPolicy::Agent agent, terminals::TerminalNavigation& navigation,
                                  terminals::ApplicationWorkspace& workspace, QDBusConnection sessionBus) {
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
    if (const auto* application = std::get_if<terminals::ApplicationRoute>(&route)) {
        const bool activated = co_await activateApplication(application->applicationID, workspace, sessionBus);
        co_return activated;
    }
    co_return false;
}

QCoro::Task<bool> activateApplication(std::string application, terminals::ApplicationWorkspace& workspace,
                                      QDBusConnection sessionBus) {
    const bool raised = co_await platform::raiseMediaPlayer(sessionBus, application);
    if (raised) co_return true;
    co_return workspace.activateApplication(application);
}

}  // namespace quorvin::handoff
