// Sound presentation: the snapshot transitions, the cue engine, earcons and the water sounds. The
// machine itself is SoundPresentation; the controller publishes what it shows and connects it to
// the external session and the media-source following.
#include "app/controller/AudioController.h"

#include "app/controller/SoundPresentation.h"
#include "app/platform/audio/FakeCueEngine.h"

namespace quorvin::controller {

// Builds the sound machine on first use and returns the same one afterwards. The forwarding
// methods below all enter through here, so whichever is called first pays for the set-up, and none
// of them has to check m_sound.
SoundPresentation& AudioController::soundPresentation() {
    if (m_sound) return *m_sound;
    // This copies the configured clock, so the move further down leaves m_deps untouched.
    auto clock = m_deps.soundClock ? m_deps.soundClock : makeQtSoundClock(this);
    // A factory that is not set and a factory that returns null are handled alike: both end in the
    // silent engine.
    auto engine = m_deps.makeCueEngine ? m_deps.makeCueEngine() : nullptr;
    if (!engine) {
        // No engine configured: one that never starts, so every cue is skipped as on a machine
        // without sound output.
        auto silent = std::make_unique<platform::audio::FakeCueEngine>();
        silent->startSucceeds = false;
        engine = std::move(silent);
    }
    // m_assistanceEnabled is read at this moment, so the machine starts from the value the
    // controller already holds. Later changes travel the other way, through publishSoundState.
    m_sound = std::make_unique<SoundPresentation>(std::move(engine), std::move(clock), m_deps.loadSound,
                                                  m_persistSourcePreference, m_assistanceEnabled);
    // The hooks are installed after m_sound is assigned, which publishSoundState relies on because
    // it dereferences m_sound. Capturing this is sound because the controller owns the machine.
    auto& hooks = m_sound->hooks;
    hooks.pushToPresentation = [this](const sound::SnapshotParameters& parameters) {
        // With no external presentation the parameters are dropped, not queued for a later one.
        if (!m_externalPresentation) return;
        m_externalPresentation->apply(parameters);
    };
    hooks.setAutomaticSourceEnabled = [this](bool enabled) { setAutomaticSourceEnabled(enabled); };
    hooks.recomputeSoundState = [this] { recomputeSoundState(); };
    hooks.stopExternalSession = [this](bool keepFailure) { return stopExternalSession(keepFailure); };
    hooks.changed = [this] { publishSoundState(); };
    m_sound->presentationParametersDidChange = [this](const sound::SnapshotParameters& parameters) {
        // The controller's callback is looked up at each call, so it may be set or replaced after
        // the machine was built.
        if (presentationParametersDidChange) presentationParametersDidChange(parameters);
    };
    return *m_sound;
}

// Requires m_sound to exist. It hands publish each controller member together with the machine's
// current value and the signal that belongs to it.
void AudioController::publishSoundState() {
    const auto& s = *m_sound;
    publish(m_assistanceEnabled, s.assistanceEnabled(), &AudioController::assistanceEnabledChanged);
    publish(m_musicModeEnabled, s.musicModeEnabled(), &AudioController::musicModeEnabledChanged);
    publish(m_selectedSnapshot, s.selectedSnapshot(), &AudioController::selectedSnapshotChanged);
    publish(m_renderedParameters, s.renderedParameters(), &AudioController::renderedParametersChanged);
    // No error is published as an empty string.
    publish(m_cueEngineError, QString::fromStdString(s.cueEngineError().value_or(std::string())),
            &AudioController::cueEngineErrorChanged);
}

void AudioController::attachCueNodes() { soundPresentation().attachCueNodes(); }

void AudioController::observeCueEngineConfiguration() { soundPresentation().observeCueEngineConfiguration(); }

void AudioController::preloadWaterSounds() { soundPresentation().preloadWaterSounds(); }

// Does not write the member m_assistanceEnabled itself; that follows when the machine calls its
// changed hook. Music mode works the same way.
void AudioController::setAssistanceEnabled(bool enabled) { soundPresentation().setAssistanceEnabled(enabled); }

void AudioController::setMusicModeEnabled(bool enabled) { soundPresentation().setMusicModeEnabled(enabled); }

void AudioController::playCue(Earcon earcon, std::function<void(bool)> completion) {
    soundPresentation().playCue(earcon, std::move(completion));
}

void AudioController::playCue(const QString& earcon) {
    // Text that names no earcon is ignored without a sound or an error. The dereferenced value
    // selects the Earcon overload, so this does not call itself.
    if (const auto cue = earconFromRaw(earcon.toStdString())) playCue(*cue);
}

void AudioController::playEarcon(Earcon earcon) { soundPresentation().playEarcon(earcon); }

void AudioController::playEventCue(Earcon earcon, std::function<void(bool)> completion) {
    soundPresentation().playEventCue(earcon, std::move(completion));
}

void AudioController::applySnapshot(sound::AudioSnapshot snapshot) { soundPresentation().applySnapshot(snapshot); }

void AudioController::previewSnapshot(sound::AudioSnapshot snapshot) { soundPresentation().previewSnapshot(snapshot); }

void AudioController::previewSnapshot(const QString& snapshot) {
    // Unknown snapshot text is likewise ignored, leaving the current preview as it was.
    if (const auto value = sound::audioSnapshotFromRaw(snapshot.toStdString())) previewSnapshot(*value);
}

void AudioController::applyAudioParameters(const sound::SnapshotParameters& parameters) {
    soundPresentation().applyAudioParameters(parameters);
}

void AudioController::stopAllSound() { soundPresentation().stopAllSound(); }

// Being const, this cannot build the machine, so reading the parameters before any sound call
// gives the neutral target and creates no engine. The static keeps the returned reference valid
// after the function ends.
const sound::SnapshotParameters& AudioController::currentAudioParameters() const {
    static const sound::SnapshotParameters neutral = kNeutralTarget;
    return m_sound ? m_sound->currentAudioParameters() : neutral;
}

// Unlike the read above, this builds the machine if needed. The engine stays owned by it, so the
// reference must not outlive the controller.
platform::audio::CueEngine& AudioController::cueEngine() { return soundPresentation().engine(); }

}  // namespace quorvin::controller
