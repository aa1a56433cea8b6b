#pragma once
// Taking the user to an agent: the route terminal navigation chooses from the agent's application
// and terminal, then focusing that terminal, cmux surface or tty, or activating the application.
// Activating an application also brings the media application forward for a video's return.
#include "app/handoff/GlobalHandoffPolicy.h"

#include <QDBusConnection>

#include <qcoro/qcorotask.h>

#include <memory>

namespace quorvin::terminals {
class ApplicationWorkspace;
class TerminalNavigation;
}  // namespace quorvin::terminals

namespace quorvin::handoff {

// True when the navigation was accepted. Main thread.
QCoro::Task<bool> navigateToAgent(GlobalHandoffPolicy::Agent agent, terminals::TerminalNavigation& navigation,
                                  terminals::ApplicationWorkspace& workspace, QDBusConnection sessionBus);

// Brings an application forward the ways Linux offers: its MPRIS player on `sessionBus` raised when
// the player can raise, else a window of any of its processes activated through the X server.
// False when neither exists (under Wayland, a player that cannot raise). Main thread.
QCoro::Task<bool> activateApplication(std::string application, terminals::ApplicationWorkspace& workspace,
                                      QDBusConnection sessionBus);

}  // namespace quorvin::handoff
