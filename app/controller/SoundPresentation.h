#pragma once
// The controller's sound presentation: it moves the presentation parameters of the media
// application's sound between snapshots in 16 ms frames, plays the earcons on the cue engine with the
// music ducked around them, and runs the underwater presentation (ambience loop, its fades, the
// sounds of surfacing). It owns the cue engine with its three players and the decoded sounds.
//
// Everything runs on the owner's (main) thread; time and timers come from a SoundClock. What belongs
// to the controller's other topics (following the media source, the external session, the sound
// decision) is reached through hooks, and the owner learns of a changed published value through
// `changed`.
#include "app/controller/Earcon.h"
#include "app/controller/SoundClock.h"
#include "app/platform/audio/CueEngine.h"
#include "app/sound/AudioSnapshot.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::controller {

using platform::audio::SharedPCMBuffer;
using sound::AudioSnapshot;
using sound::SnapshotParameters;

inline constexpr const char* kCueEngineStartFailure = "无法启动提示音引擎";

// The parameter targets: the untouched music, and the receded music of cognitiveSpace and underwater.
inline constexpr SnapshotParameters kNeutralTarget{0, 0, 0, 20000, 0};
inline constexpr SnapshotParameters kBackgroundTarget{-4.5f, 0, 0, 2000, 1};
SnapshotParameters targetParameters(AudioSnapshot snapshot);
// What the music is lowered to while an event cue plays, by the snapshot selected when it starts.
SnapshotParameters duckTarget(AudioSnapshot snapshot);

class SoundPresentation {
public:
    static constexpr double kFrameSeconds = 0.016;
    static constexpr double kWaterEntryDelaySeconds = 0.58;
    static constexpr double kWaterExitDelaySeconds = 0.72;
    static constexpr double kSuspensionFadeSeconds = 0.35;
    static constexpr double kDuckSeconds = 0.25;
    static constexpr double kRestoreSeconds = 0.8;
    static constexpr double kRecoveryDelaySeconds = 0.5;
    // Underwater presentation.
    static constexpr double kAmbienceStartDelaySeconds = 0.7;
    static constexpr float kAmbienceLevel = 0.5f;
    static constexpr double kAmbienceFadeInSeconds = 0.65;
    static constexpr float kAmbienceSwellLevel = 0.75f;
    static constexpr double kAmbienceSwellSeconds = 0.85;
    static constexpr double kAmbienceCutSeconds = 0.15;
    static constexpr double kResurfacingEarconDelaySeconds = 0.543;
    static constexpr double kWaterRiseDelaySeconds = 0.573;
    static constexpr float kLowestAmbienceAfterRecovery = 0.5f;

    // The three players of the cue engine.
    static constexpr std::uint32_t kEarconPlayer = 0;
    static constexpr std::uint32_t kWaterRisePlayer = 1;
    static constexpr std::uint32_t kWaterAmbiencePlayer = 2;

    // Loads a bundled sound by name and extension; nothing when absent or undecodable.
    using SoundLoader = std::function<SharedPCMBuffer(std::string_view name, std::string_view extension)>;

    struct Hooks {
        std::function<void(const SnapshotParameters&)> pushToPresentation;  // the media sound's presentation
        std::function<void(bool)> setAutomaticSourceEnabled;
        std::function<void()> recomputeSoundState;
        std::function<bool(bool keepFailure)> stopExternalSession;
        std::function<void()> changed;  // a published value may have changed
    };

    // `live`: the application's controller (previews do nothing there).
    SoundPresentation(std::unique_ptr<platform::audio::CueEngine> engine, std::shared_ptr<SoundClock> clock,
                      SoundLoader loader, bool live, bool assistanceEnabled);
    ~SoundPresentation();
    SoundPresentation(const SoundPresentation&) = delete;
    SoundPresentation& operator=(const SoundPresentation&) = delete;

    Hooks hooks;
    // Observer of every pushed parameter set (the guide's player lets its music follow).
    std::function<void(const SnapshotParameters&)> presentationParametersDidChange;

    // Cue engine set-up at construction, in this order: the players are ready (the engine may be
    // started from now on), the engine's configuration is observed, the water sounds are decoded.
    void attachCueNodes();
    void observeCueEngineConfiguration();
    void preloadWaterSounds();
    // Decodes the earcons not cached yet, so that no event waits for a sound file at its first cue.
    void preloadEarcons();

    void applyAudioParameters(const SnapshotParameters& parameters);
    void applySnapshot(AudioSnapshot snapshot);
    void playCue(Earcon earcon, std::function<void(bool)> completion = {});
    void playEventCue(Earcon earcon, std::function<void(bool)> completion = {});
    void playEarcon(Earcon earcon);
    void setAssistanceEnabled(bool enabled);
    void setMusicModeEnabled(bool enabled);
    void previewSnapshot(AudioSnapshot snapshot);
    void stopAllSound();
    // The fade to neutral that switching assistance off started ends here, without its stop of the
    // session and the engine (the application is quitting).
    void cancelSuspension();
    // Starts the engine when it is prepared and not running; true when it runs.
    bool startCueEngine();
    void handleAudioEngineConfigurationChange();

    // Underwater presentation.
    void enterWater();
    void leaveWater();
    void resumeWaterAmbience();

    SharedPCMBuffer earconBuffer(Earcon earcon);

    // Published values.
    AudioSnapshot selectedSnapshot() const { return m_selectedSnapshot; }
    const SnapshotParameters& renderedParameters() const { return m_renderedParameters; }
    const SnapshotParameters& currentAudioParameters() const { return m_currentAudioParameters; }
    bool assistanceEnabled() const { return m_assistanceEnabled; }
    bool musicModeEnabled() const { return m_musicModeEnabled; }
    const std::optional<std::string>& cueEngineError() const { return m_cueEngineError; }
    bool cueAudioPrepared() const { return m_cueAudioPrepared; }
    bool isSubmerged() const { return m_water.isSubmerged; }
    bool eventCueRunning() const { return m_eventCue.active(); }
    platform::audio::CueEngine& engine() { return *m_engine; }

    void setRenderedParameters(const SnapshotParameters& parameters);

private:
    struct Transition;
    void transitionParameters(AudioSnapshot from, AudioSnapshot to, double delaySeconds);
    void transitionFrame(std::uint64_t token, std::shared_ptr<Transition> transition);
    // Ramps inside a task of `slot`, then runs `done` (not when the task was cancelled).
    void ramp(TaskSlot& slot, std::uint64_t token, SnapshotParameters from, SnapshotParameters to, double seconds,
              std::function<void()> done);
    void rampFrame(TaskSlot& slot, std::uint64_t token, SnapshotParameters from, SnapshotParameters to, double start,
                   double seconds, std::function<void()> done);
    void restoreSnapshotParameters(std::uint64_t token, std::function<void()> done);
    void eventCueAfterDuck(std::uint64_t token, Earcon earcon, SharedPCMBuffer buffer,
                           std::function<void(bool)> completion);
    void eventCueAfterHold(std::uint64_t token, std::function<void(bool)> completion);
    bool leaveWaterIfSnapshotLeft();
    void playWaterRise();
    void fadeWaterAmbience(std::uint64_t token, float target, double seconds, bool stopAtEnd, std::function<void()> done);
    void scheduleCueAudioRecovery();
    void setSelectedSnapshot(AudioSnapshot snapshot);
    void changed();

    std::unique_ptr<platform::audio::CueEngine> m_engine;
    std::shared_ptr<SoundClock> m_clock;
    SoundLoader m_loader;
    bool m_live;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    AudioSnapshot m_selectedSnapshot = AudioSnapshot::neutral;
    SnapshotParameters m_renderedParameters = kNeutralTarget;
    SnapshotParameters m_currentAudioParameters = kNeutralTarget;
    bool m_assistanceEnabled = false;
    bool m_musicModeEnabled = true;
    std::optional<std::string> m_cueEngineError;
    bool m_cueAudioPrepared = false;
    sound::WaterPresentationState m_water;

    std::map<Earcon, SharedPCMBuffer> m_earconBufferCache;
    SharedPCMBuffer m_waterRiseBufferCache;
    SharedPCMBuffer m_waterAmbienceBufferCache;

    TaskSlot m_transition;
    TaskSlot m_suspension;
    TaskSlot m_eventCue;
    TaskSlot m_waterAmbience;
    TaskSlot m_audioRecovery;
};

}  // namespace quorvin::controller
