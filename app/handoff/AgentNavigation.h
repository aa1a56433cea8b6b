#pragma once
// Taking the user to an agent: the route terminal navigation chooses from the agent's application
// and terminal, then focusing that terminal, cmux surface or tty, or activating the application.
// Activating an application also brings the media application forward for a video's return.
#include "app/handoff/GlobalHandoffPolicy.h"

#include <QDBusConnection>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvin::terminals {
class ApplicationWorkspace;
class TerminalNavigation;
}  // namespace quorvin::terminals

namespace quorvin::handoff {

// The processes that may own the window showing a terminal device, nearest first, of the
// application when one is given (terminals::terminalWindowCandidates); empty finder: that search
// off the main thread.
using TerminalWindowFinder = std::function<QCoro::Task<std::vector<pid_t>>(std::string terminalPath,
                                                                           std::optional<std::string> application)>;

// True when the navigation was accepted: the agent's terminal is in front (it already was, or
// its window became the active one), or the route's own focus succeeded. An agent that names its
// application and runs on a terminal device is taken to the window of the terminal that shows
// that device (inside tmux, the terminal of a tmux client attached to its session), else to a
// window of the application. Main thread.
QCoro::Task<bool> navigateToAgent(GlobalHandoffPolicy::Agent agent, terminals::TerminalNavigation& navigation,
                                  terminals::ApplicationWorkspace& workspace, QDBusConnection sessionBus,
                                  TerminalWindowFinder findTerminal = {});

// Whether navigateToAgent has any way to the agent on this desktop, before trying: Linux cannot
// script Ghostty, Terminal or iTerm2, so a terminal route, a tty without an application and an
// unusable pair have none; a cmux surface has its bridge, an application the X server.
bool canNavigateToAgent(const GlobalHandoffPolicy::Agent& agent, bool hasX11Display);

// Brings an application forward the ways Linux offers: its MPRIS player on `sessionBus` raised when
// the player can raise, else a window of any of its processes activated through the X server.
// False when neither exists (under Wayland, a player that cannot raise). Main thread.
QCoro::Task<bool> activateApplication(std::string application, terminals::ApplicationWorkspace& workspace,
                                      QDBusConnection sessionBus);

}  // namespace quorvin::handoff
