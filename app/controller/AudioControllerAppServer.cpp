// The Codex app-server link: managed registrations, the app-server observer's reports and the
// Codex process discovery.
#include "app/controller/AudioController.h"

namespace quorvin::controller {

void AudioController::startManagedCodexBridge() {
    // Not started yet: no managed registrations arrive and the receiver counts as not listening.
}

void AudioController::startCodexProcessDiscovery() {}

}  // namespace quorvin::controller
