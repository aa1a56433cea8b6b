// The Cursor journal and the Codex desktop connection and journal: start-up state, maintenance,
// and the agents they add to the handoff list. The machines themselves are CursorConnection and
// DesktopConnection; these are the controller's doors to them.
#include "app/controller/AudioController.h"

namespace quorvin::controller {

void AudioController::restoreDesktopConnectionState() {
    if (!m_desktopConnection) return;
    m_desktopConnection->restoreDesktopConnectionState();
    syncDesktopConnection();
}

void AudioController::startDesktopMaintenance() {
    if (m_desktopConnection) m_desktopConnection->startDesktopMaintenance();
}

}  // namespace quorvin::controller
