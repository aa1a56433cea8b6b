/*
 * Runs the guide's sound: a looping song, a narration over it in podcast mode, and short
 * completion cues. Callers state what they want through startMusic(), setMode() and
 * applyDemoPolicy(); syncPlayback() turns those wishes into play and pause calls, and a repeating
 * timeline pass refreshes positions, gain and readiness. Loads finish later and carry a token, so
 * stop() can disown them by raising it. In silent mode a clock stands in for the engine's frame
 * counts. Leaving goes through beginExitFade(), after which most changes are ignored until stop()
 * resets the player.
 */
#include "app/guide/ExperiencePlayer.h"

#include "app/guide/NarrationCache.h"
#include "app/language/InterfaceLanguage.h"
#include "app/platform/Bundle.h"
#include "app/sound/SessionEnvironment.h"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <filesystem>

namespace quorvin::guide {

using handoff::MediaMode;
using sound::AudioSnapshot;
using sound::SnapshotParameters;

namespace {

constexpr const char* kSongResource = "onboarding-look-at-it-now";
constexpr const char* kNarrationResourcePrefix = "onboarding-quorvin-podcast-";
constexpr const char* kResourceExtension = ".ogg";

double positiveRemainder(double value, double length) {
    // Covers a duration that is still zero, which would make fmod return NaN. Negative times are
    // clamped, not wrapped: with a length of 60, 65 gives 5 and -5 gives 0.
    if (!(length > 0) || !std::isfinite(value)) return 0;
    const double r = std::fmod(std::max(0.0, value), length);
    return r < 0 ? 0 : r;
}

}  // namespace

std::string_view toRaw(ExperiencePlayer::GuideCuePhase phase) {
    switch (phase) {
    case ExperiencePlayer::GuideCuePhase::idle: return "idle";
    case ExperiencePlayer::GuideCuePhase::completion: return "completion";
    case ExperiencePlayer::GuideCuePhase::permissionWaiting: return "permissionWaiting";
    case ExperiencePlayer::GuideCuePhase::permissionReleasing: return "permissionReleasing";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::string ExperiencePlayer::songResourceName() { return std::string(kSongResource) + kResourceExtension; }

std::string ExperiencePlayer::narrationResourceName(const std::string& language) {
    return kNarrationResourcePrefix + language + kResourceExtension;
}

QUrl ExperiencePlayer::sampleSongSourceURL() {
    // Resolved on the first call and kept for the life of the process.
    static const QUrl url = QUrl::fromLocalFile(QString::fromStdString(
        platform::Bundle::main().resourcePath(std::string("guide/") + kSongResource + "-notes.html").string()));
    return url;
}

ExperiencePlayer::ExperiencePlayer(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_clock(dependencies.clock ? std::move(dependencies.clock) : std::function<double()>(sound::uptimeSeconds)),
      m_scheduler(dependencies.scheduler ? std::move(dependencies.scheduler) : makeQtGuideScheduler()),
      m_engine(dependencies.engine ? std::move(dependencies.engine) : makePipeWireExperienceEngine()),
      m_effects(std::move(dependencies.effects)),
      m_resource(std::move(dependencies.resource)),
      m_language(dependencies.language.empty() ? language::interfaceLanguage() : dependencies.language),
      m_systemVersion(dependencies.systemVersion.empty() ? operatingSystemVersion() : dependencies.systemVersion),
      m_narrationCacheDirectory(dependencies.narrationCacheDirectory.empty() ? defaultNarrationCacheDirectory()
                                                                             : dependencies.narrationCacheDirectory),
      m_narrationLoader(std::move(dependencies.narrationLoader)),
      m_audible(dependencies.audible) {
    m_narrationDuration = nominalNarrationSeconds();
    // The engine needs its presentation graphs before a voice is scheduled; this first call has no
    // earlier parameters to carry over.
    renewPresentations();
    if (m_effects) {
        // The guard turns a report that arrives after this object is gone into a no-op.
        QPointer<ExperiencePlayer> self(this);
        m_effects->setPresentationParametersDidChange([self](const SnapshotParameters& parameters) {
            if (self) self->applyPresentationParameters(parameters);
        });
    }
    const float output = dependencies.muted ? 0.0f : 1.0f;
    m_engine->setOutputVolume(output);
    // Kept because the cue engine may not be prepared yet; startMusic() passes the gain on when it
    // is.
    m_cueOutputGain = output;
    if (dependencies.muted && m_effects && m_effects->cueAudioPrepared()) m_effects->setCueOutputVolume(0);
}

ExperiencePlayer::~ExperiencePlayer() {
    if (m_effects) m_effects->setPresentationParametersDidChange({});
    // The voices render through graphs owned here, so the engine stops before the members are
    // destroyed.
    m_engine->stop();
}

double ExperiencePlayer::nominalNarrationSeconds() const {
    return m_language == "zh-Hans" ? kNominalChineseNarrationSeconds : kNominalEnglishNarrationSeconds;
}

template <typename T>
void ExperiencePlayer::publish(T& field, const T& value, void (ExperiencePlayer::*changed)()) {
    // Equal values emit nothing, which lets callers publish on every pass. The field is stored
    // before the signal, so a handler reads the new value.
    if (field == value) return;
    field = value;
    emit(this->*changed)();
}

std::optional<std::string> ExperiencePlayer::resourcePath(const std::string& name) const {
    // An injected lookup has the last word: when it finds nothing, the bundle is not tried.
    if (m_resource) return m_resource(name);
    const auto path = platform::Bundle::main().resourcePath("guide/" + name);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path.string();
}

// An id of 0 means no timer. Taking it by reference clears the caller's field, so cancelling twice
// does nothing.
void ExperiencePlayer::cancelTimer(GuideScheduler::TimerId& timer) {
    if (timer != 0) m_scheduler->cancel(timer);
    timer = 0;
}

// --- song ---

void ExperiencePlayer::startMusic() {
    // A start during the exit fade needs the full reset first, because the fading graphs would
    // keep the song silent.
    if (m_exitFadeStarted) stop();
    if (m_effects && m_effects->cueAudioPrepared()) m_effects->setCueOutputVolume(std::clamp(m_cueOutputGain, 0.0f, 1.0f));
    m_authorizedToPlay = true;
    m_explicitlyPaused = false;
    // Without a demo policy the song is wanted by default, and the narration in podcast mode.
    // Under a policy its last wishes stay in force until stop().
    if (!m_policyManaged) {
        m_wantsMusic = true;
        m_wantsNarration = m_mode == MediaMode::podcast;
    }
    publish(m_error, std::optional<std::string>(), &ExperiencePlayer::errorChanged);
    // prepareNarration() refuses to load while an error stands, so clearing it here is what makes
    // another start a retry.
    m_narrationError.reset();
    if (m_mode == MediaMode::podcast) prepareNarration();
    if (m_prepared) {
        syncPlayback();
        return;
    }
    if (m_musicLoading) return;
    m_musicLoading = true;
    updateReadiness();
    // stop() raises this token too, so a load that ends after a stop, or after a newer start,
    // delivers nothing.
    const auto token = ++m_token;
    if (m_audible) {
        const auto path = resourcePath(songResourceName());
        QPointer<ExperiencePlayer> self(this);
        // The outer closure touches only its captured path and loads the file; the closure it
        // returns is the part that may use the player.
        m_scheduler->detached([self, token, path]() -> std::function<void()> {
            auto buffer = path ? platform::audio::loadStereoPCMBuffer(*path) : nullptr;
            return [self, token, buffer = std::move(buffer)]() mutable {
                if (self && self->m_token == token) self->musicLoaded(std::move(buffer));
            };
        });
        return;
    }
    // Silent mode reads no file: the song counts as prepared at once, with its nominal length.
    publish(m_duration, kNominalSongSeconds, &ExperiencePlayer::durationChanged);
    publish(m_elapsed, 0.0, &ExperiencePlayer::elapsedChanged);
    m_silentPosition = 0;
    m_musicLoading = false;
    publish(m_prepared, true, &ExperiencePlayer::preparedChanged);
    syncPlayback();
}

void ExperiencePlayer::musicLoaded(SharedPCMBuffer buffer) {
    m_musicLoading = false;
    // A missing path, a failed load and an empty file all end here with the same text. As the song
    // stays unprepared, another start tries again.
    if (!buffer || buffer->frameLength == 0) {
        publish(m_error, std::optional<std::string>(kSongMissingText), &ExperiencePlayer::errorChanged);
        updateReadiness();
        return;
    }
    m_loopBuffer = std::move(buffer);
    m_engine->setVolume(Voice::song, m_musicBackgroundGain);
    publish(m_duration, m_loopBuffer->seconds(), &ExperiencePlayer::durationChanged);
    // The buffer is handed over, paused, before the engine starts; playMusic() then sets it going.
    m_engine->schedule(Voice::song, m_loopBuffer);
    publish(m_elapsed, 0.0, &ExperiencePlayer::elapsedChanged);
    if (m_engine->start()) {
        // Published after a successful start because playMusic() does nothing until the song is
        // prepared.
        publish(m_prepared, true, &ExperiencePlayer::preparedChanged);
        syncPlayback();
    } else {
        outputUnavailable();
    }
}

void ExperiencePlayer::outputUnavailable() {
    // The reset leaves the error field alone, so the text published next is what remains of the
    // attempt until a new start or a change of mode.
    stop();
    publish(m_error, std::optional<std::string>(kOutputUnavailableText), &ExperiencePlayer::errorChanged);
}

// --- narration ---

void ExperiencePlayer::prepareNarration() {
    // Makes repeated calls cheap: a finished, running or failed load is not started again. After a
    // failure, startMusic() or stop() clears the way.
    if (m_narrationPrepared || m_narrationLoading || m_narrationError) return;
    // With a loader injected, even a silent player goes through the real load below.
    if (!m_audible && !m_narrationLoader) {
        publish(m_narrationDuration, nominalNarrationSeconds(), &ExperiencePlayer::narrationDurationChanged);
        publish(m_narrationPrepared, true, &ExperiencePlayer::narrationPreparedChanged);
        m_narrationDidRender = true;
        updateReadiness();
        return;
    }
    m_narrationLoading = true;
    updateReadiness();
    const auto token = ++m_narrationToken;
    QPointer<ExperiencePlayer> self(this);
    // Limits the whole load, cache lookup included. The fired timer clears its own id first, and
    // the token keeps an old timeout from failing a newer load.
    m_narrationPreparation = m_scheduler->after(kNarrationTimeoutSeconds, [self, token] {
        if (!self) return;
        self->m_narrationPreparation = 0;
        if (self->m_narrationToken == token && self->m_narrationLoading) self->narrationFailed(kNarrationTimeoutText);
    });
    m_narrationLoadTask = true;
    if (m_narrationLoader) {
        loadNarrationWithLoader(token);
        return;
    }
    const auto path = resourcePath(narrationResourceName(m_language));
    if (!path) {
        // This failure comes at once, and narrationFailed() also cancels the timeout set just
        // above.
        narrationFailed(kNarrationFailedText);
        return;
    }
    m_scheduler->detached([self, token, path = *path]() -> std::function<void()> {
        auto buffer = platform::audio::loadStereoPCMBuffer(path);
        return [self, token, buffer = std::move(buffer)]() mutable {
            if (self && self->m_narrationToken == token) self->narrationLoaded(std::move(buffer), token);
        };
    });
}

// Tries the cache first and asks the loader only on a miss. The token is checked again in between,
// so a load abandoned during the lookup never reaches the loader.
void ExperiencePlayer::loadNarrationWithLoader(std::uint64_t token) {
    const auto cacheFile = narrationCacheFile(m_narrationCacheDirectory, m_systemVersion, kInjectedNarrationSourceID);
    m_narrationCacheURL = cacheFile;
    QPointer<ExperiencePlayer> self(this);
    m_scheduler->detached([self, token, cacheFile]() -> std::function<void()> {
        auto cached = readCachedNarration(cacheFile);
        return [self, token, cached = std::move(cached)]() mutable {
            if (!self || self->m_narrationToken != token) return;
            if (cached) {
                self->narrationLoaded(std::move(cached), token);
                return;
            }
            self->m_narrationLoader([self, token](SharedPCMBuffer buffer) {
                if (self && self->m_narrationToken == token) self->narrationLoaderDelivered(std::move(buffer), token);
            });
        };
    });
}

void ExperiencePlayer::narrationLoaderDelivered(SharedPCMBuffer buffer, std::uint64_t token) {
    if (token != m_narrationToken || !m_narrationLoading) return;
    // Accepts one or two channels within 0.5 Hz of the guide's rate; nothing is converted. The
    // check stands before the write, so a rejected buffer is not cached, and passing null on
    // reports an ordinary failure.
    if (!buffer || buffer->frameLength == 0 || buffer->channelCount == 0 || buffer->channelCount > 2 ||
        std::abs(buffer->sampleRate - kGuideSampleRate) > 0.5) {
        narrationLoaded(nullptr, token);
        return;
    }
    const auto cacheFile = m_narrationCacheURL;
    QPointer<ExperiencePlayer> self(this);
    const auto deliver = [self, token, buffer] {
        if (self && self->m_narrationToken == token) self->narrationLoaded(buffer, token);
    };
    // Without a cache file the buffer is delivered directly; otherwise delivery follows the write.
    if (!cacheFile) {
        deliver();
        return;
    }
    // The file is written even when the load is abandoned meanwhile; only the delivery is dropped.
    m_scheduler->detached([buffer, cacheFile, deliver]() -> std::function<void()> {
        writeNarrationCache(*buffer, *cacheFile);
        return deliver;
    });
}

void ExperiencePlayer::narrationLoaded(SharedPCMBuffer buffer, std::uint64_t token) {
    if (token != m_narrationToken) return;
    // The load flags are cleared before the buffer is judged, so on failure cancelNarrationLoad()
    // finds nothing left to cancel.
    m_narrationLoading = false;
    cancelTimer(m_narrationPreparation);
    m_narrationLoadTask = false;
    m_narrationCacheURL.reset();
    if (!buffer || buffer->frameLength == 0) {
        narrationFailed(kNarrationFailedText);
        return;
    }
    m_narrationBuffer = std::move(buffer);
    publish(m_narrationPrepared, true, &ExperiencePlayer::narrationPreparedChanged);
    m_narrationError.reset();
    publish(m_narrationDuration, m_narrationBuffer->seconds(), &ExperiencePlayer::narrationDurationChanged);
    publish(m_narrationElapsed, 0.0, &ExperiencePlayer::narrationElapsedChanged);
    m_silentNarrationPosition = 0;
    // Scheduling rewinds the voice but does not start it. syncPlayback() does that, if the
    // narration is wanted and the song is playing.
    m_engine->schedule(Voice::narration, m_narrationBuffer);
    syncPlayback();
}

void ExperiencePlayer::narrationFailed(const char* text) {
    cancelNarrationLoad();
    m_narrationError = text;
    // The error is stored in either mode but shown only where the narration matters; setMode()
    // brings it up on a later switch to podcast.
    if (m_mode == MediaMode::podcast && m_authorizedToPlay) {
        publish(m_error, std::optional<std::string>(text), &ExperiencePlayer::errorChanged);
    }
    updateReadiness();
}

void ExperiencePlayer::cancelNarrationLoad() {
    if (!m_narrationLoading && !m_narrationLoadTask) return;
    // Running work is not interrupted. Raising the token makes its result arrive unheeded.
    ++m_narrationToken;
    m_narrationLoadTask = false;
    m_narrationCacheURL.reset();
    cancelTimer(m_narrationPreparation);
    m_narrationLoading = false;
}

// --- content and policy ---

void ExperiencePlayer::setMode(const QString& rawMode) {
    // Text that names no mode leaves the current one in place.
    if (const auto mode = handoff::mediaModeFromRaw(rawMode.toStdString())) setMode(*mode);
}

void ExperiencePlayer::setMode(MediaMode mode) {
    if (m_exitFadeStarted) return;
    if (mode != m_mode) {
        // The song plays on across the switch, while the narration and a running cue end with the
        // old mode.
        updateMusicElapsed();
        pauseNarration();
        cancelGuideCue();
        publish(m_mode, mode, &ExperiencePlayer::modeChanged);
        // Shows the error that belongs to the new mode: a stored narration failure for podcast,
        // none for music.
        publish(m_error, mode == MediaMode::podcast ? m_narrationError : std::nullopt, &ExperiencePlayer::errorChanged);
    }
    // Runs for an unchanged mode as well, so a repeated request can start a load that is still
    // missing.
    if (mode == MediaMode::podcast && m_authorizedToPlay) prepareNarration();
    updateReadiness();
}

void ExperiencePlayer::applyDemoPolicy(const GuideDemo::MediaPolicy& policy) {
    if (m_exitFadeStarted) return;
    // Comes first because the narration wish and the snapshot below depend on the mode it sets.
    setMode(policy.mode);
    m_policyManaged = true;
    m_wantsMusic = policy.wantsMusic;
    m_wantsNarration = policy.wantsNarration && m_mode == MediaMode::podcast;
    publish(m_workVisible, policy.workVisible, &ExperiencePlayer::workVisibleChanged);
    const auto target =
        policy.workVisible && m_mode == MediaMode::music ? AudioSnapshot::cognitiveSpace : AudioSnapshot::neutral;
    // Policies may arrive repeatedly; comparing first keeps an unchanged snapshot from being sent
    // to the effects again.
    if (target != m_snapshot) applySnapshot(target);
    syncPlayback();
}

// Brings both voices in line with the current wishes. The play and pause methods return early when
// nothing changes, so this can be called after any change of state.
void ExperiencePlayer::syncPlayback() {
    retargetBackgroundGain();
    if (m_authorizedToPlay && !m_exitFadeStarted) {
        if (!m_wantsMusic || m_explicitlyPaused) pauseMusic();
        else playMusic();
        // The song is settled first because the narration depends on it: pausing the song clears
        // m_playing, and this line then pauses the narration in the same pass.
        if (m_wantsNarration && m_mode == MediaMode::podcast && m_playing && !m_explicitlyPaused) playNarration();
        else pauseNarration();
    }
    updateReadiness();
}

void ExperiencePlayer::updateReadiness() {
    publish(m_preparing, m_musicLoading || (m_mode == MediaMode::podcast && m_narrationLoading),
            &ExperiencePlayer::preparingChanged);
    // Prepared is not enough. Frames must have been rendered, of the song and in podcast mode also
    // of the narration, before the guide counts as ready.
    publish(m_guideReady,
            m_prepared && m_musicDidRender && (m_mode != MediaMode::podcast || m_narrationDidRender),
            &ExperiencePlayer::guideReadyChanged);
}

void ExperiencePlayer::playMusic() {
    if (!m_prepared || m_playing) return;
    if (m_audible) m_engine->play(Voice::song);
    else m_silentStarted = m_clock();
    // The wait for a first frame is timed only until one has been rendered; a later resume does
    // not start it again.
    if (m_audible && !m_musicDidRender) m_firstRenderWaitStarted = m_clock();
    publish(m_playing, true, &ExperiencePlayer::playingChanged);
    if (!m_audible) m_musicDidRender = true;
    // The timeline runs on through a pause, so a resume must not start a second one.
    if (m_timeline == 0) startTimeline();
}

void ExperiencePlayer::pauseMusic() {
    if (!m_playing) return;
    // Must precede the change of m_playing, since positions are read only while playing.
    updateMusicElapsed();
    if (m_audible) m_engine->pause(Voice::song);
    // In silent mode this is the base for resuming: paused at 12 s and resumed at clock 100, the
    // song stands at 15 s when the clock reads 103.
    m_silentPosition = m_elapsed;
    m_silentStarted.reset();
    m_firstRenderWaitStarted.reset();  // a paused song is not expected to render
    publish(m_playing, false, &ExperiencePlayer::playingChanged);
}

void ExperiencePlayer::playNarration() {
    // A wish that comes too early is dropped here; narrationLoaded() calls syncPlayback() again
    // once there is something to play.
    if (m_narrationPlaying || m_narrationLoading || !m_narrationPrepared) return;
    if (m_audible) {
        if (!m_narrationBuffer) return;
        m_engine->play(Voice::narration);
    } else {
        m_silentNarrationStarted = m_clock();
        m_narrationDidRender = true;
    }
    publish(m_narrationPlaying, true, &ExperiencePlayer::narrationPlayingChanged);
}

void ExperiencePlayer::pauseNarration() {
    if (!m_narrationPlaying) return;
    // As with the song, the position is taken while the voice still counts as playing.
    updateNarrationElapsed();
    if (m_audible) m_engine->pause(Voice::narration);
    m_silentNarrationPosition = m_narrationElapsed;
    m_silentNarrationStarted.reset();
    publish(m_narrationPlaying, false, &ExperiencePlayer::narrationPlayingChanged);
}

// --- positions and gain ---

void ExperiencePlayer::updateMusicElapsed() {
    if (m_playing) {
        const auto frames = m_audible ? m_engine->playedFrames(Voice::song) : std::nullopt;
        // Without a frame count an audible song keeps its last position, because the clock start
        // is set in silent mode only.
        if (frames) {
            m_musicDidRender = *frames >= 0;
            // The count runs on across loops: 4800000 frames at 48000 per second are 100 s, which
            // in a 60 s song is position 40.
            publish(m_elapsed, positiveRemainder(double(*frames) / m_engine->sampleRate(), m_duration),
                    &ExperiencePlayer::elapsedChanged);
        } else if (m_silentStarted) {
            publish(m_elapsed, positiveRemainder(m_clock() - *m_silentStarted + m_silentPosition, m_duration),
                    &ExperiencePlayer::elapsedChanged);
        }
    }
    updateNarrationElapsed();
}

void ExperiencePlayer::updateNarrationElapsed() {
    if (!m_narrationPlaying) return;
    const auto frames = m_audible ? m_engine->playedFrames(Voice::narration) : std::nullopt;
    if (frames) {
        m_narrationDidRender = *frames >= 0;
        publish(m_narrationElapsed, positiveRemainder(double(*frames) / m_engine->sampleRate(), m_narrationDuration),
                &ExperiencePlayer::narrationElapsedChanged);
    } else if (m_silentNarrationStarted) {
        publish(m_narrationElapsed,
                positiveRemainder(m_clock() - *m_silentNarrationStarted + m_silentNarrationPosition, m_narrationDuration),
                &ExperiencePlayer::narrationElapsedChanged);
    }
}

void ExperiencePlayer::setSongGain(float gain) {
    m_musicBackgroundGain = gain;
    m_engine->setVolume(Voice::song, gain);
}

void ExperiencePlayer::retargetBackgroundGain() {
    // Brings the gain up to the present moment, because a new ramp starts from it.
    advanceMusicGainRamp();
    const float target = m_mode == MediaMode::podcast ? kPodcastSongGain : 1.0f;
    // Compares with the target of a running ramp, not with the gain it has reached. Otherwise each
    // call would restart the ramp and it would never arrive.
    const float current = m_musicGainRamp ? m_musicGainRamp->target : m_musicBackgroundGain;
    if (current == target) return;
    m_musicGainRamp = GainRamp{m_clock(), m_musicBackgroundGain, target};
}

void ExperiencePlayer::advanceMusicGainRamp() {
    // The exit fade takes over the level, so a ramp stops where it is.
    if (!m_musicGainRamp || m_exitFadeStarted) return;
    const double t = std::clamp((m_clock() - m_musicGainRamp->started) / kGainRampSeconds, 0.0, 1.0);
    const auto& ramp = *m_musicGainRamp;
    // Eases in and out: from 1 to 0.2, a quarter of the time gives a weight of 0.15625 and a gain
    // of 0.875; half the time gives 0.6.
    setSongGain(float(ramp.from + (ramp.target - ramp.from) * t * t * (3 - 2 * t)));
    if (t >= 1) m_musicGainRamp.reset();
}

void ExperiencePlayer::startTimeline() {
    QPointer<ExperiencePlayer> self(this);
    // The period is chosen anew for each pass, so a ramp begun in between changes the pace from
    // the next pass on.
    const double period = m_musicGainRamp ? kRampTimelinePeriodSeconds : kTimelinePeriodSeconds;
    m_timeline = m_scheduler->after(period, [self] {
        if (self) self->timelinePass();
    });
}

void ExperiencePlayer::timelinePass() {
    // This timer has fired; 0 lets playMusic() start a new timeline if this pass ends without one.
    m_timeline = 0;
    // Comes before the check below because it is what notices the first rendered frames.
    updateMusicElapsed();
    if (m_musicDidRender) {
        m_firstRenderWaitStarted.reset();
    } else if (m_firstRenderWaitStarted && m_clock() - *m_firstRenderWaitStarted >= kFirstRenderSeconds) {
        // Without a device to play to, the output accepts the song and never asks for a frame: the
        // guide would wait for it for good.
        outputUnavailable();
        // Leaves without another pass: stop() has reset the player, and the next playMusic()
        // starts the timeline again.
        return;
    }
    advanceMusicGainRamp();
    updateReadiness();
    startTimeline();
}

void ExperiencePlayer::applyPresentationParameters(const SnapshotParameters& parameters) {
    // New parameters must not disturb graphs that are fading out.
    if (m_exitFadeStarted) return;
    m_musicPresentation->apply(parameters);
    m_narrationPresentation->apply(parameters);
}

// --- leaving ---

void ExperiencePlayer::renewPresentations() {
    auto music = std::make_unique<sound::MusicPresentationGraph>();
    auto narration = std::make_unique<sound::MusicPresentationGraph>();
    // Carries the current sound over to the new pair; both graphs exist together, so testing one
    // is enough.
    if (m_musicPresentation) {
        music->apply(m_musicPresentation->appliedParameters());
        narration->apply(m_narrationPresentation->appliedParameters());
    }
    // The engine is switched to the new graphs before the assignments below destroy the old ones.
    // The callers make sure it is not rendering: the constructor has not started it, and stop()
    // has stopped it.
    m_engine->attach(*music, *narration);
    m_musicPresentation = std::move(music);
    m_narrationPresentation = std::move(narration);
}

// Returns true when a fade is running, also one begun earlier, and false when the song is not
// playing and there is nothing to fade. The song still counts as playing during the fade; ending
// it is left to stop().
bool ExperiencePlayer::beginExitFade() {
    if (m_exitFadeStarted) return true;
    if (!m_playing) return false;
    publish(m_exitFadeStarted, std::optional<double>(m_clock()), &ExperiencePlayer::exitFadeStartedChanged);
    m_musicPresentation->fade(kExitFadeSeconds);
    m_narrationPresentation->fade(kExitFadeSeconds);
    cancelNarrationLoad();
    // Drops late cue answers and timers without cancelGuideCue(), which would also restore a
    // snapshot and clear the progress on show.
    ++m_guideCueID;
    cancelTimer(m_guideCueTask);
    cancelTimer(m_guideProgressFadeTask);
    return true;
}

void ExperiencePlayer::stop() {
    // Withdrawn first, so a signal handler that reaches syncPlayback() during the reset starts
    // nothing.
    m_authorizedToPlay = false;
    ++m_narrationToken;
    m_engine->stop();
    // Cleared before the neutral parameters are applied below, since applyPresentationParameters()
    // ignores them during a fade.
    publish(m_exitFadeStarted, std::optional<double>(), &ExperiencePlayer::exitFadeStartedChanged);
    // Nothing renders any more: fresh graphs drop a pending or finished fade, so the next start
    // sounds at full level.
    renewPresentations();
    cancelGuideCue();
    // Disowns a song load still under way, as the narration token above does for the narration.
    ++m_token;
    cancelNarrationLoad();
    cancelTimer(m_timeline);
    m_loopBuffer.reset();
    m_narrationBuffer.reset();
    if (m_effects) {
        m_effects->previewSnapshot(AudioSnapshot::neutral);
    } else {
        applyPresentationParameters(SnapshotParameters{});
    }
    publish(m_playing, false, &ExperiencePlayer::playingChanged);
    publish(m_prepared, false, &ExperiencePlayer::preparedChanged);
    publish(m_preparing, false, &ExperiencePlayer::preparingChanged);
    publish(m_workVisible, false, &ExperiencePlayer::workVisibleChanged);
    publish(m_guideReady, false, &ExperiencePlayer::guideReadyChanged);
    publish(m_narrationPlaying, false, &ExperiencePlayer::narrationPlayingChanged);
    publish(m_narrationPrepared, false, &ExperiencePlayer::narrationPreparedChanged);
    publish(m_elapsed, 0.0, &ExperiencePlayer::elapsedChanged);
    publish(m_snapshot, AudioSnapshot::neutral, &ExperiencePlayer::snapshotChanged);
    publish(m_narrationElapsed, 0.0, &ExperiencePlayer::narrationElapsedChanged);
    // The measured length went with the buffer, so the nominal one stands in again.
    publish(m_narrationDuration, nominalNarrationSeconds(), &ExperiencePlayer::narrationDurationChanged);
    m_silentPosition = 0;
    m_silentStarted.reset();
    m_firstRenderWaitStarted.reset();
    m_musicLoading = false;
    m_narrationLoading = false;
    m_musicDidRender = false;
    m_narrationDidRender = false;
    m_narrationError.reset();
    m_silentNarrationPosition = 0;
    m_silentNarrationStarted.reset();
    // Back to the defaults of a fresh player, except for the mode, which survives a stop.
    m_policyManaged = false;
    m_explicitlyPaused = false;
    m_wantsMusic = true;
    m_wantsNarration = false;
    m_musicGainRamp.reset();
    // Set without a ramp, as nothing is sounding. If the mode is still podcast, the next
    // syncPlayback() ramps down from here.
    setSongGain(1.0f);
}

// --- cues ---

void ExperiencePlayer::playGuideCue(bool permission) {
    // Ends a cue in progress first, which also restores its snapshot before the new baseline is
    // taken.
    cancelGuideCue();
    const auto cueID = ++m_guideCueID;
    m_guideCueBaseline = m_snapshot;
    publish(m_guideCuePhase, GuideCuePhase::completion, &ExperiencePlayer::guideCuePhaseChanged);
    publish(m_guideCueProgress, std::optional(GuideCueProgress{permission, m_clock(), kCompletionCueSeconds, std::nullopt}),
            &ExperiencePlayer::guideCueProgressChanged);
    QPointer<ExperiencePlayer> self(this);
    if (m_audible) {
        if (!m_effects) {
            // Takes the ordinary failure path, so the phase, progress and error end up as after a
            // failed cue.
            guideCueFinished(false, cueID);   // no cue engine to play it on
            return;
        }
        m_effects->playCompletionCue([self, cueID](bool succeeded) {
            if (self) self->guideCueFinished(succeeded, cueID);
        });
        return;
    }
    // In silent mode a timer of the cue's length plays its part. It needs no id check because
    // cancelling a cue also cancels this timer.
    m_guideCueTask = m_scheduler->after(kCompletionCueSeconds, [self] {
        if (!self) return;
        self->m_guideCueTask = 0;
        self->finishGuideCueProgress();
        self->publish(self->m_guideCuePhase, GuideCuePhase::idle, &ExperiencePlayer::guideCuePhaseChanged);
        self->m_guideCueBaseline.reset();
    });
}

void ExperiencePlayer::guideCueFinished(bool succeeded, std::uint64_t cueID) {
    // Drops the answer of a cue that was cancelled or replaced.
    if (cueID != m_guideCueID || m_guideCuePhase != GuideCuePhase::completion) return;
    if (!succeeded) {
        cancelGuideCue();
        publish(m_error, std::optional<std::string>(kCueFailedText), &ExperiencePlayer::errorChanged);
        return;
    }
    finishGuideCueProgress();
    publish(m_guideCuePhase, GuideCuePhase::idle, &ExperiencePlayer::guideCuePhaseChanged);
    m_guideCueBaseline.reset();
}

// Marks the progress as finished and leaves it on show for a moment before clearing it. The id
// check spares the progress of a newer cue.
void ExperiencePlayer::finishGuideCueProgress() {
    if (m_guideCueProgress) {
        auto finished = *m_guideCueProgress;
        finished.finishedAt = m_clock();
        publish(m_guideCueProgress, std::optional(finished), &ExperiencePlayer::guideCueProgressChanged);
    }
    const auto cueID = m_guideCueID;
    cancelTimer(m_guideProgressFadeTask);
    QPointer<ExperiencePlayer> self(this);
    m_guideProgressFadeTask = m_scheduler->after(kCueProgressLingerSeconds, [self, cueID] {
        if (!self) return;
        self->m_guideProgressFadeTask = 0;
        if (self->m_guideCueID == cueID) {
            self->publish(self->m_guideCueProgress, std::optional<GuideCueProgress>(),
                          &ExperiencePlayer::guideCueProgressChanged);
        }
    });
}

void ExperiencePlayer::cancelGuideCue() {
    // Raised before anything else, so an answer still on its way no longer matches.
    ++m_guideCueID;
    cancelTimer(m_guideProgressFadeTask);
    cancelTimer(m_guideCueTask);
    if (m_guideCueBaseline) {
        // Returns to the snapshot that held before the cue, or to the one applied during it.
        publish(m_snapshot, *m_guideCueBaseline, &ExperiencePlayer::snapshotChanged);
        if (m_audible && m_effects) m_effects->previewSnapshot(*m_guideCueBaseline);
    }
    m_guideCueBaseline.reset();
    publish(m_guideCuePhase, GuideCuePhase::idle, &ExperiencePlayer::guideCuePhaseChanged);
    publish(m_guideCueProgress, std::optional<GuideCueProgress>(), &ExperiencePlayer::guideCueProgressChanged);
}

void ExperiencePlayer::applySnapshot(AudioSnapshot snapshot) {
    // Moves the baseline along: if a cue starts in neutral and cognitiveSpace is applied during
    // it, cancelling the cue keeps cognitiveSpace.
    if (m_guideCuePhase == GuideCuePhase::completion) m_guideCueBaseline = snapshot;
    publish(m_snapshot, snapshot, &ExperiencePlayer::snapshotChanged);
    if (m_audible && m_effects) m_effects->applySnapshot(snapshot);
}

// --- QML ---

QString ExperiencePlayer::modeText() const { return QString::fromUtf8(handoff::toRaw(m_mode).data(), int(handoff::toRaw(m_mode).size())); }

QString ExperiencePlayer::snapshotText() const {
    const auto raw = sound::toRaw(m_snapshot);
    // The size is passed along because a string view need not end in a null character.
    return QString::fromUtf8(raw.data(), int(raw.size()));
}

QString ExperiencePlayer::errorText() const { return m_error ? QString::fromStdString(*m_error) : QString(); }

QString ExperiencePlayer::guideCuePhaseText() const {
    const auto raw = toRaw(m_guideCuePhase);
    return QString::fromUtf8(raw.data(), int(raw.size()));
}

QVariantMap ExperiencePlayer::guideCueProgressMap() const {
    // An empty map means no cue is on show, and a missing finishedAt means it is still running.
    if (!m_guideCueProgress) return {};
    QVariantMap map{{"permission", m_guideCueProgress->permission},
                    {"startedAt", m_guideCueProgress->startedAt},
                    {"duration", m_guideCueProgress->duration}};
    if (m_guideCueProgress->finishedAt) map.insert("finishedAt", *m_guideCueProgress->finishedAt);
    return map;
}

QVariant ExperiencePlayer::exitFadeStartedValue() const {
    // An invalid variant reaches QML as undefined, which keeps "not fading" apart from a fade that
    // started at time 0.
    return m_exitFadeStarted ? QVariant(*m_exitFadeStarted) : QVariant();
}

}  // namespace quorvin::guide
