// The Codex app-server link: managed registrations, the app-server observer's reports and the
// Codex process discovery, run by the CodexLink the controller owns.
#include "app/controller/AudioController.h"

namespace quorvin::controller {

void AudioController::startManagedCodexBridge() {
    if (!m_codexLink) return;
    m_codexLink->startManagedCodexBridge();
    syncCodexLink();
}

void AudioController::startCodexProcessDiscovery() {
    if (m_codexLink) m_codexLink->startCodexProcessDiscovery();
}

}  // namespace quorvin::controller
