#pragma once
// Taking the user to an agent: the route terminal navigation chooses from the agent's application
// and terminal, then focusing that terminal, cmux surface or tty, or activating the application.
#include "app/handoff/GlobalHandoffPolicy.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace quorvin::terminals {
class ApplicationWorkspace;
class TerminalNavigation;
}  // namespace quorvin::terminals

namespace quorvin::handoff {

// True when the navigation was accepted. Main thread.
QCoro::Task<bool> navigateToAgent(GlobalHandoffPolicy::Agent agent, terminals::TerminalNavigation& navigation,
                                  terminals::ApplicationWorkspace& workspace);

// The first running application with this identity, asked to come forward; false when none runs.
bool activateApplication(const std::string& application, terminals::ApplicationWorkspace& workspace);

}  // namespace quorvin::handoff
