// The Cursor journal and the Codex desktop connection and journal: start-up state, maintenance,
// and the agents they add to the handoff list.
#include "app/controller/AudioController.h"

namespace quorvin::controller {

void AudioController::startCursorJournal() {}

void AudioController::startDesktopJournal() {}

void AudioController::restoreDesktopConnectionState() {
    // The desktop connection is not restored yet: its experiment stays off.
}

void AudioController::startDesktopMaintenance() {}

}  // namespace quorvin::controller
