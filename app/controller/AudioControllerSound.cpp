// Sound presentation: the snapshot transitions, the cue engine, earcons and the water sounds.
//
// Until the cue engine lands here, the controller behaves as one without a playable cue: cues that
// report completion report false, and a snapshot change moves the parameters at once.
#include "app/controller/AudioController.h"

namespace quorvin::controller {
namespace {

// The target of cognitiveSpace and underwater.
constexpr sound::SnapshotParameters kBackgroundTarget{-4.5f, 0, 0, 2000, 1};

sound::SnapshotParameters targetParameters(sound::AudioSnapshot snapshot) {
    return snapshot == sound::AudioSnapshot::neutral ? sound::SnapshotParameters{} : kBackgroundTarget;
}

}  // namespace

void AudioController::attachCueNodes() {}

void AudioController::observeCueEngineConfiguration() {}

void AudioController::preloadWaterSounds() {}

void AudioController::setAssistanceEnabled(bool enabled) {
    if (!publish(m_assistanceEnabled, enabled, &AudioController::assistanceEnabledChanged)) return;
    if (enabled) {
        recomputeSoundState();
        return;
    }
    stopAllSound();
    publish(m_selectedSnapshot, sound::AudioSnapshot::neutral, &AudioController::selectedSnapshotChanged);
    applyAudioParameters(sound::SnapshotParameters{});
    publish(m_renderedParameters, sound::SnapshotParameters{}, &AudioController::renderedParametersChanged);
}

void AudioController::setMusicModeEnabled(bool enabled) {
    if (!publish(m_musicModeEnabled, enabled, &AudioController::musicModeEnabledChanged)) return;
    recomputeSoundState();
}

void AudioController::playCue(Earcon earcon, std::function<void(bool)> completion) {
    if (!m_assistanceEnabled) {
        if (completion) completion(false);
        return;
    }
    if (earcon == Earcon::permission || earcon == Earcon::resurfacing) {
        playEarcon(earcon);
        return;
    }
    playEventCue(earcon, std::move(completion));
}

void AudioController::playCue(const QString& earcon) {
    if (const auto cue = earconFromRaw(earcon.toStdString())) playCue(*cue);
}

void AudioController::playEarcon(Earcon) {}

void AudioController::playEventCue(Earcon, std::function<void(bool)> completion) {
    if (completion) completion(false);  // no cue buffer
}

void AudioController::applySnapshot(sound::AudioSnapshot snapshot) {
    if (!m_assistanceEnabled || snapshot == m_selectedSnapshot) return;
    publish(m_selectedSnapshot, snapshot, &AudioController::selectedSnapshotChanged);
    applyAudioParameters(targetParameters(snapshot));
    publish(m_renderedParameters, targetParameters(snapshot), &AudioController::renderedParametersChanged);
}

void AudioController::previewSnapshot(sound::AudioSnapshot snapshot) {
    if (m_persistSourcePreference) return;
    stopAllSound();
    publish(m_selectedSnapshot, snapshot, &AudioController::selectedSnapshotChanged);
    applyAudioParameters(targetParameters(snapshot));
    publish(m_renderedParameters, targetParameters(snapshot), &AudioController::renderedParametersChanged);
}

void AudioController::previewSnapshot(const QString& snapshot) {
    if (const auto value = sound::audioSnapshotFromRaw(snapshot.toStdString())) previewSnapshot(*value);
}

void AudioController::applyAudioParameters(const sound::SnapshotParameters& parameters) {
    if (presentationParametersDidChange) presentationParametersDidChange(parameters);
    m_currentAudioParameters = parameters;
}

void AudioController::stopAllSound() { m_waterPresentation = {}; }

}  // namespace quorvin::controller
