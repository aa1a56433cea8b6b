#pragma once
// The guide's own sample-media player. While the guide plays its scripted handoff it never touches
// the user's media application: it loops a sample song (music), a spoken narration over the song
// turned down (podcast), or the song beside the silent film (video), on an engine of its own whose
// two voices each pass through a music presentation graph. A private preview controller plays the
// guide's completion cue and renders the sound treatment of a snapshot back onto both graphs, so the
// song recedes exactly as the daily product makes music recede.
//
// Without sound (audible false) the player keeps its positions on the injected clock with the
// nominal lengths; muted, it runs normally at zero output volume. An injected narration loader
// replaces the bundled narration and goes through the narration cache.
#include "app/guide/ExperienceEngine.h"
#include "app/guide/GuideDemo.h"
#include "app/guide/GuideEffects.h"
#include "app/guide/GuideScheduler.h"
#include "app/handoff/MediaMode.h"
#include "app/sound/AudioSnapshot.h"
#include "app/sound/MusicPresentationGraph.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvin::guide {

// The progress of a guide cue, published while it runs and for 0.45 s after it.
struct GuideCueProgress {
    bool permission = false;
    double startedAt = 0;
    double duration = 0;
    std::optional<double> finishedAt;
    friend bool operator==(const GuideCueProgress&, const GuideCueProgress&) = default;
};

struct ExperiencePlayerDependencies {
    // Hands a narration to the player on the main thread, or none when it has none.
    // Buffers are expected at 48 kHz with one or two channels; anything else counts as none.
    using NarrationDelivery = std::function<void(SharedPCMBuffer)>;
    using NarrationLoader = std::function<void(NarrationDelivery deliver)>;

    bool audible = true;
    bool muted = false;
    std::string narrationCacheDirectory;           // empty: the default cache directory
    NarrationLoader narrationLoader;               // empty: the bundled narration
    std::function<double()> clock;                 // empty: seconds of monotonic uptime
    std::unique_ptr<GuideScheduler> scheduler;     // empty: Qt timers and the thread pool
    std::unique_ptr<ExperienceEngine> engine;      // empty: the PipeWire engine
    std::unique_ptr<GuideEffects> effects;         // the private preview controller; may be empty
    std::string language;                          // empty: the interface language
    // Path of a bundled resource by file name; empty: the bundle's "guide" resources.
    std::function<std::optional<std::string>(const std::string& name)> resource;
    std::string systemVersion;                     // empty: read from os-release
};

class ExperiencePlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ modeText NOTIFY modeChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool prepared READ prepared NOTIFY preparedChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)
    Q_PROPERTY(QString snapshot READ snapshotText NOTIFY snapshotChanged)
    Q_PROPERTY(bool workVisible READ workVisible NOTIFY workVisibleChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool guideReady READ guideReady NOTIFY guideReadyChanged)
    Q_PROPERTY(bool narrationPlaying READ narrationPlaying NOTIFY narrationPlayingChanged)
    Q_PROPERTY(double narrationElapsed READ narrationElapsed NOTIFY narrationElapsedChanged)
    Q_PROPERTY(double narrationDuration READ narrationDuration NOTIFY narrationDurationChanged)
    Q_PROPERTY(bool narrationPrepared READ narrationPrepared NOTIFY narrationPreparedChanged)
    Q_PROPERTY(QString guideCuePhase READ guideCuePhaseText NOTIFY guideCuePhaseChanged)
    Q_PROPERTY(QVariantMap guideCueProgress READ guideCueProgressMap NOTIFY guideCueProgressChanged)
    Q_PROPERTY(QVariant exitFadeStarted READ exitFadeStartedValue NOTIFY exitFadeStartedChanged)

public:
    enum class GuideCuePhase { idle, completion, permissionWaiting, permissionReleasing };

    using NarrationDelivery = ExperiencePlayerDependencies::NarrationDelivery;
    using NarrationLoader = ExperiencePlayerDependencies::NarrationLoader;
    using Dependencies = ExperiencePlayerDependencies;

    static constexpr double kNominalSongSeconds = 186.6;
    static constexpr double kNominalChineseNarrationSeconds = 99.08;
    static constexpr double kNominalEnglishNarrationSeconds = 78.44;
    static constexpr float kPodcastSongGain = 0.12f;
    static constexpr double kGainRampSeconds = 0.4;
    static constexpr double kTimelinePeriodSeconds = 0.05;
    static constexpr double kRampTimelinePeriodSeconds = 0.016;
    static constexpr double kNarrationTimeoutSeconds = 20;
    static constexpr double kExitFadeSeconds = 0.8;
    static constexpr double kCompletionCueSeconds = 3.033;
    static constexpr double kCueProgressLingerSeconds = 0.45;
    static constexpr double kInitialSongSeconds = 32.0;
    // An output that takes the song but never plays it (no device in the audio graph) counts as an
    // output that cannot start once the song has played this long without rendering a frame.
    static constexpr double kFirstRenderSeconds = 3.0;
    // The sample song's title, shown untranslated on the music card; its notes page carries it too.
    static constexpr const char* kSampleSongTitle = "Look at It Now";

    static constexpr const char* kSongMissingText = "试听音乐未能载入，可以重试或跳过。";
    static constexpr const char* kOutputUnavailableText = "声音输出暂时不可用，请检查播放设备后重试。";
    static constexpr const char* kNarrationFailedText = "讲述素材未能载入，可重试或先体验音乐、视频。";
    static constexpr const char* kNarrationTimeoutText = "讲述素材准备超时。可重试或先体验音乐、视频。";
    static constexpr const char* kCueFailedText = "提示音未能播放，请重试。";

    explicit ExperiencePlayer(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~ExperiencePlayer() override;

    static std::string songResourceName();
    static std::string narrationResourceName(const std::string& language);
    // The notes of the sample song shipped with the application (the "guide.musicSource" link).
    static QUrl sampleSongSourceURL();

    Q_INVOKABLE void startMusic();
    void setMode(handoff::MediaMode mode);
    Q_INVOKABLE void setMode(const QString& rawMode);
    void applyDemoPolicy(const GuideDemo::MediaPolicy& policy);
    Q_INVOKABLE void prepareNarration();
    Q_INVOKABLE void pauseMusic();
    Q_INVOKABLE void pauseNarration();
    Q_INVOKABLE bool beginExitFade();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void playGuideCue(bool permission);
    Q_INVOKABLE void cancelGuideCue();
    void applySnapshot(sound::AudioSnapshot snapshot);

    // Typed state.
    handoff::MediaMode mode() const { return m_mode; }
    bool playing() const { return m_playing; }
    bool prepared() const { return m_prepared; }
    bool preparing() const { return m_preparing; }
    sound::AudioSnapshot snapshot() const { return m_snapshot; }
    bool workVisible() const { return m_workVisible; }
    double elapsed() const { return m_elapsed; }
    double duration() const { return m_duration; }
    const std::optional<std::string>& error() const { return m_error; }
    bool guideReady() const { return m_guideReady; }
    bool narrationPlaying() const { return m_narrationPlaying; }
    double narrationElapsed() const { return m_narrationElapsed; }
    double narrationDuration() const { return m_narrationDuration; }
    bool narrationPrepared() const { return m_narrationPrepared; }
    GuideCuePhase guideCuePhase() const { return m_guideCuePhase; }
    const std::optional<GuideCueProgress>& guideCueProgress() const { return m_guideCueProgress; }
    std::optional<double> exitFadeStarted() const { return m_exitFadeStarted; }

    // What the guide preview reads and sets.
    bool explicitlyPaused() const { return m_explicitlyPaused; }
    void setExplicitlyPaused(bool paused) { m_explicitlyPaused = paused; }
    double clock() const { return m_clock(); }
    float cueOutputGain() const { return m_cueOutputGain; }
    GuideEffects* effects() const { return m_effects.get(); }
    float musicBackgroundGain() const { return m_musicBackgroundGain; }
    const sound::MusicPresentationGraph& musicPresentation() const { return *m_musicPresentation; }
    const sound::MusicPresentationGraph& narrationPresentation() const { return *m_narrationPresentation; }
    double nominalNarrationSeconds() const;

    // For QML.
    QString modeText() const;
    QString snapshotText() const;
    QString errorText() const;
    QString guideCuePhaseText() const;
    QVariantMap guideCueProgressMap() const;
    QVariant exitFadeStartedValue() const;

signals:
    void modeChanged();
    void playingChanged();
    void preparedChanged();
    void preparingChanged();
    void snapshotChanged();
    void workVisibleChanged();
    void elapsedChanged();
    void durationChanged();
    void errorChanged();
    void guideReadyChanged();
    void narrationPlayingChanged();
    void narrationElapsedChanged();
    void narrationDurationChanged();
    void narrationPreparedChanged();
    void guideCuePhaseChanged();
    void guideCueProgressChanged();
    void exitFadeStartedChanged();

private:
    using Voice = ExperienceEngine::Voice;
    struct GainRamp {
        double started = 0;
        float from = 1;
        float target = 1;
    };

    template <typename T>
    void publish(T& field, const T& value, void (ExperiencePlayer::*changed)());

    void musicLoaded(SharedPCMBuffer buffer);
    void outputUnavailable();
    void narrationLoaded(SharedPCMBuffer buffer, std::uint64_t token);
    void narrationFailed(const char* text);
    void cancelNarrationLoad();
    void loadNarrationWithLoader(std::uint64_t token);
    void narrationLoaderDelivered(SharedPCMBuffer buffer, std::uint64_t token);
    void syncPlayback();
    void updateReadiness();
    void playMusic();
    void playNarration();
    void updateMusicElapsed();
    void updateNarrationElapsed();
    void retargetBackgroundGain();
    void advanceMusicGainRamp();
    void setSongGain(float gain);
    void startTimeline();
    void timelinePass();
    void renewPresentations();
    void applyPresentationParameters(const sound::SnapshotParameters& parameters);
    void guideCueFinished(bool succeeded, std::uint64_t cueID);
    void finishGuideCueProgress();
    void cancelTimer(GuideScheduler::TimerId& timer);
    std::optional<std::string> resourcePath(const std::string& name) const;

    // Published.
    handoff::MediaMode m_mode = handoff::MediaMode::music;
    bool m_playing = false;
    bool m_prepared = false;
    bool m_preparing = false;
    sound::AudioSnapshot m_snapshot = sound::AudioSnapshot::neutral;
    bool m_workVisible = false;
    double m_elapsed = 0;
    double m_duration = kInitialSongSeconds;
    std::optional<std::string> m_error;
    bool m_guideReady = false;
    bool m_narrationPlaying = false;
    double m_narrationElapsed = 0;
    double m_narrationDuration = 0;
    bool m_narrationPrepared = false;
    GuideCuePhase m_guideCuePhase = GuideCuePhase::idle;
    std::optional<GuideCueProgress> m_guideCueProgress;
    std::optional<double> m_exitFadeStarted;

    // Collaborators.
    std::function<double()> m_clock;
    std::unique_ptr<GuideScheduler> m_scheduler;
    // Renewed (never changed in place) while nothing renders; the engine is declared after them, so
    // it stops rendering before they go.
    std::unique_ptr<sound::MusicPresentationGraph> m_musicPresentation;
    std::unique_ptr<sound::MusicPresentationGraph> m_narrationPresentation;
    std::unique_ptr<ExperienceEngine> m_engine;
    std::unique_ptr<GuideEffects> m_effects;
    std::function<std::optional<std::string>(const std::string&)> m_resource;
    std::string m_language;
    std::string m_systemVersion;
    std::string m_narrationCacheDirectory;
    NarrationLoader m_narrationLoader;
    bool m_audible = true;

    // Private state.
    GuideScheduler::TimerId m_timeline = 0;
    GuideScheduler::TimerId m_narrationPreparation = 0;
    bool m_narrationLoadTask = false;
    std::optional<std::string> m_narrationCacheURL;
    std::optional<std::string> m_narrationError;
    std::uint64_t m_token = 0;
    std::uint64_t m_narrationToken = 0;
    SharedPCMBuffer m_loopBuffer;
    SharedPCMBuffer m_narrationBuffer;
    bool m_musicLoading = false;
    bool m_narrationLoading = false;
    bool m_musicDidRender = false;
    bool m_narrationDidRender = false;
    bool m_authorizedToPlay = false;
    bool m_explicitlyPaused = false;
    bool m_policyManaged = false;
    bool m_wantsMusic = true;
    bool m_wantsNarration = false;
    std::optional<double> m_silentNarrationStarted;
    double m_silentNarrationPosition = 0;
    std::optional<GainRamp> m_musicGainRamp;
    float m_musicBackgroundGain = 1.0f;
    std::optional<double> m_silentStarted;
    double m_silentPosition = 0;
    // Clock value when the audible song started playing without having rendered yet.
    std::optional<double> m_firstRenderWaitStarted;
    float m_cueOutputGain = 1.0f;

    // Cues.
    std::uint64_t m_guideCueID = 0;
    GuideScheduler::TimerId m_guideProgressFadeTask = 0;
    GuideScheduler::TimerId m_guideCueTask = 0;
    std::optional<sound::AudioSnapshot> m_guideCueBaseline;
};

std::string_view toRaw(ExperiencePlayer::GuideCuePhase phase);

}  // namespace quorvin::guide
