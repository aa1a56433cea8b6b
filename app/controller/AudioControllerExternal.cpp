// The external sound session: taking over the media application's sound, its failures and
// reconnection, and the release that must be confirmed before another take-over.
#include "app/controller/AudioController.h"

namespace quorvin::controller {

void AudioController::startExternalSession(const sound::Source& source) {
    // The plain take-over: a new session under a new generation; reconnection and the
    // presentation are not wired yet.
    stopExternalSession(false);
    if (m_externalReleaseBlocked || !m_deps.makeExternalSession) return;
    auto session = m_deps.makeExternalSession();
    if (!session) return;
    try {
        session->start(source, m_assistanceEnabled, std::nullopt);
    } catch (const std::exception& error) {
        setExternalStatus(ExternalAudioConnectionStatus::Phase::failed, error.what());
        return;
    }
    m_externalSession = std::move(session);
    publish(m_externalSource, std::optional<sound::Source>(source), &AudioController::externalSourceChanged);
    setExternalStatus(ExternalAudioConnectionStatus::Phase::waiting, kWaitingMessage);
    refreshHasVerifiedExternalAudio();
}

void AudioController::stopExternalSession(bool keepFailure) {
    if (m_externalSession) {
        m_externalSession->stop();
        if (!m_externalSession->lastStopConfirmed()) m_externalReleaseBlocked = true;
        m_externalSession.reset();
    }
    m_externalGeneration = QUuid::createUuid();
    publish(m_audioBindingCheckResult, QString(), &AudioController::audioBindingCheckResultChanged);
    publish(m_externalSource, std::optional<sound::Source>{}, &AudioController::externalSourceChanged);
    const bool keep = keepFailure && m_externalConnectionStatus.phase == ExternalAudioConnectionStatus::Phase::failed;
    if (!keep && !m_externalReleaseBlocked) setExternalStatus(ExternalAudioConnectionStatus::Phase::idle, kIdleDetail);
    refreshHasVerifiedExternalAudio();
}

bool AudioController::hasVerifiedExternalAudio() const {
    return !m_externalAudioSuspended && !m_externalReleaseBlocked && m_externalSession &&
           m_externalSession->hasVerifiedAudio();
}

void AudioController::refreshHasVerifiedExternalAudio() {
    const bool verified = hasVerifiedExternalAudio();
    if (verified == m_lastHasVerifiedExternalAudio) return;
    m_lastHasVerifiedExternalAudio = verified;
    emit hasVerifiedExternalAudioChanged();
}

}  // namespace quorvin::controller
