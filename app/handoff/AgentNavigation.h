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

#include "app/terminals/TerminalWindowSearch.h"

namespace quorvin::terminals {
class ApplicationWorkspace;
class TerminalNavigation;
}  // namespace quorvin::terminals

namespace quorvin::handoff {

// What may show a terminal device, of the application when one is given
// (terminals::terminalWindowCandidates); empty finder: that search off the main thread.
using TerminalWindowFinder = std::function<QCoro::Task<terminals::TerminalWindowCandidates>(
    std::string terminalPath, std::optional<std::string> application)>;

// True when the navigation was accepted: the window that shows the agent's terminal is in front
// (it already was, or it became the active window), or the route's own focus succeeded. An agent
// that names its application and runs on a terminal device is taken to the window of the terminal
// that shows that device (inside tmux, the terminal of a tmux client attached to its session),
// else, when no window of a terminal shows it, to a window of the application. A terminal process
// that serves several windows without naming the one that shows the device leaves the window
// unknown: false, as nobody can say the user is there or take them there. Main thread.
QCoro::Task<bool> navigateToAgent(GlobalHandoffPolicy::Agent agent, terminals::TerminalNavigation& navigation,
                                  terminals::ApplicationWorkspace& workspace, QDBusConnection sessionBus,
                                  TerminalWindowFinder findTerminal = {});

// Whether navigateToAgent has any way to the agent on this desktop, before trying: Linux cannot
// script Ghostty, Terminal or iTerm2, so a terminal route, a tty without an application and an
// unusable pair have none; a cmux surface has its bridge, an application the X server (Ghostty
// by the window of its session's terminal device). `windowUnknown` says the last search found the
// session's terminal serving several windows without naming the one that shows it.
bool canNavigateToAgent(const GlobalHandoffPolicy::Agent& agent, bool hasX11Display, bool windowUnknown = false);

// Brings an application forward the ways Linux offers: its MPRIS player on `sessionBus` raised when
// the player can raise, else a window of any of its processes activated through the X server.
// False when neither exists (under Wayland, a player that cannot raise). Main thread.
QCoro::Task<bool> activateApplication(std::string application, terminals::ApplicationWorkspace& workspace,
                                      QDBusConnection sessionBus);

}  // namespace quorvin::handoff
