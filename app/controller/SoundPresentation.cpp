/*
 * Moves the music's parameters towards the selected snapshot and plays cues and water sounds
 * around those moves. Each kind of motion runs in its own TaskSlot as a chain of short timer
 * steps, and a step whose token is stale does nothing, so cancelling a slot stops its chain.
 * m_currentAudioParameters holds the value last applied and is where new ramps start;
 * m_renderedParameters holds the value last settled on. An active event cue defers snapshot
 * changes other than underwater, and its restore picks them up. The steps run on the clock owner's
 * thread, to which engine notifications are posted.
 */
#include "app/controller/SoundPresentation.h"

#include "app/controller/EarconSound.h"
#include "app/platform/audio/AudioFileLoader.h"

#include <algorithm>

namespace quorvin::controller {
namespace {

// Eases in and out: the slope is zero at both ends, so a ramp starts and stops without a kink. For
// q = 0.25 it gives 0.0625 * 2.5 = 0.15625, for 0.5 exactly 0.5. Callers clamp q to 0..1 first.
double smoothstep(double q) { return q * q * (3 - 2 * q); }

}  // namespace

// cognitiveSpace and underwater share one target, so a move between those two differs in the water
// sounds and the timing, not in where the music ends up.
SnapshotParameters targetParameters(AudioSnapshot snapshot) {
    return snapshot == AudioSnapshot::neutral ? kNeutralTarget : kBackgroundTarget;
}

SnapshotParameters duckTarget(AudioSnapshot snapshot) {
    if (snapshot == AudioSnapshot::neutral) return {-8, 0, 0, 11500, 0};
    return {-12.5f, 0, 0, 2000, 1};
}

struct SoundPresentation::Transition {
    AudioSnapshot from;
    AudioSnapshot to;
    SnapshotParameters start;
    SnapshotParameters target;
    double length = 0;
    double startInstant = 0;
};

// The slots keep a reference to *m_clock, so m_clock must be non-null and has to be initialised
// before them.
SoundPresentation::SoundPresentation(std::unique_ptr<platform::audio::CueEngine> engine,
                                     std::shared_ptr<SoundClock> clock, SoundLoader loader, bool live,
                                     bool assistanceEnabled)
    : m_engine(std::move(engine)),
      m_clock(std::move(clock)),
      m_loader(std::move(loader)),
      m_live(live),
      m_assistanceEnabled(assistanceEnabled),
      m_transition(*m_clock),
      m_suspension(*m_clock),
      m_eventCue(*m_clock),
      m_waterAmbience(*m_clock),
      m_audioRecovery(*m_clock) {}

// Clearing the flag makes a configuration change that is already posted do nothing when it runs.
// Removing the handler then keeps the engine from calling into a destroyed object.
SoundPresentation::~SoundPresentation() {
    *m_alive = false;
    if (m_engine) m_engine->setConfigurationChangedHandler({});
}

void SoundPresentation::changed() {
    if (hooks.changed) hooks.changed();
}

void SoundPresentation::setSelectedSnapshot(AudioSnapshot snapshot) {
    if (m_selectedSnapshot == snapshot) return;
    m_selectedSnapshot = snapshot;
    changed();
}

void SoundPresentation::setRenderedParameters(const SnapshotParameters& parameters) {
    if (m_renderedParameters == parameters) return;
    m_renderedParameters = parameters;
    changed();
}

// ------------------------------------------------------------------ cue engine set-up and start

void SoundPresentation::attachCueNodes() {
    // The engine's players exist from its construction: they only become usable here.
    m_cueAudioPrepared = true;
    changed();
}

// The handler holds the clock weakly, so the engine does not keep it alive. The alive flag is
// tested inside the posted action and not in the handler, because the presentation may go away
// between the two.
void SoundPresentation::observeCueEngineConfiguration() {
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<SoundClock> clock = m_clock;
    m_engine->setConfigurationChangedHandler([this, alive, clock] {
        // Reported on the engine's thread: hop to ours, and only while this presentation exists.
        if (const auto c = clock.lock())
            c->post([this, alive] {
                if (const auto a = alive.lock(); a && *a) handleAudioEngineConfigurationChange();
            });
    });
}

// The entry and exit sounds go into the earcon cache, where earconBuffer finds them without asking
// the loader again; a failed load is not stored there and can be retried. The rise and ambience
// have caches of their own, which may end up null, so their users check before playing.
void SoundPresentation::preloadWaterSounds() {
    if (!m_loader) return;
    if (auto entry = m_loader("water-entry", "mp3")) m_earconBufferCache[Earcon::permission] = std::move(entry);
    if (auto exitSound = m_loader("water-exit", "mp3")) m_earconBufferCache[Earcon::resurfacing] = std::move(exitSound);
    m_waterRiseBufferCache = m_loader("water-rise", "mp3");
    m_waterAmbienceBufferCache = m_loader("underwater-ambience", "mp3");
}

void SoundPresentation::preloadEarcons() {
    for (const auto earcon : kAllEarcons) (void)earconBuffer(earcon);
}

// Callers may use the players only when this returns true. A failed start is reported through
// changed() once, not again on each further attempt while the same error stands. The result comes
// from isRunning, so it reflects the engine's actual state.
bool SoundPresentation::startCueEngine() {
    if (!m_cueAudioPrepared) return false;
    if (m_engine->isRunning()) return true;
    if (!m_engine->start()) {
        if (m_cueEngineError != kCueEngineStartFailure) {
            m_cueEngineError = kCueEngineStartFailure;
            changed();
        }
    }
    return m_engine->isRunning();
}

void SoundPresentation::handleAudioEngineConfigurationChange() { scheduleCueAudioRecovery(); }

void SoundPresentation::scheduleCueAudioRecovery() {
    if (!m_assistanceEnabled) return;
    // begin() drops a recovery that is still waiting, so a burst of configuration changes leads to
    // one restart, kRecoveryDelaySeconds after the last of them.
    const auto token = m_audioRecovery.begin();
    m_audioRecovery.after(token, kRecoveryDelaySeconds, [this] {
        m_audioRecovery.forget();
        if (!m_assistanceEnabled) return;
        startCueEngine();
        resumeWaterAmbience();
    });
}

// ------------------------------------------------------------------ parameters and transitions

void SoundPresentation::applyAudioParameters(const SnapshotParameters& parameters) {
    if (hooks.pushToPresentation) hooks.pushToPresentation(parameters);
    if (presentationParametersDidChange) presentationParametersDidChange(parameters);
    // Recorded on every frame, not just at the end, so a ramp that replaces an unfinished one
    // starts from the value last applied and the music does not jump.
    m_currentAudioParameters = parameters;
}

void SoundPresentation::ramp(TaskSlot& slot, std::uint64_t token, SnapshotParameters from, SnapshotParameters to,
                             double seconds, std::function<void()> done) {
    rampFrame(slot, token, from, to, m_clock->now(), seconds, std::move(done));
}

// Progress comes from the clock, not from counting frames: a late timer makes a bigger step and
// the ramp still ends on time. With seconds = 0.4 and 0.1 passed, p is 0.25 and the eased share
// 0.15625. seconds must be above zero because it is a divisor. If the token goes stale, done is
// never called. The slot is captured by reference, so it must outlive its pending steps; its
// destructor cancels them.
void SoundPresentation::rampFrame(TaskSlot& slot, std::uint64_t token, SnapshotParameters from, SnapshotParameters to,
                                  double start, double seconds, std::function<void()> done) {
    if (!slot.current(token)) return;
    const double p = (m_clock->now() - start) / seconds;
    const double q = std::clamp(p, 0.0, 1.0);
    applyAudioParameters(SnapshotParameters::interpolated(from, to, smoothstep(q)));
    if (std::min(p, 1.0) >= 1) {
        done();
        return;
    }
    slot.after(token, kFrameSeconds, [this, &slot, token, from, to, start, seconds, done = std::move(done)]() mutable {
        rampFrame(slot, token, from, to, start, seconds, std::move(done));
    });
}

// Replaces a running transition. Even with no delay the first frame comes from a timer, so nothing
// is applied inside this call. The shared Transition lets the frames use a startInstant that is
// known only after the delay, which therefore does not count towards the length.
void SoundPresentation::transitionParameters(AudioSnapshot from, AudioSnapshot to, double delaySeconds) {
    const auto token = m_transition.begin();
    auto transition = std::make_shared<Transition>();
    transition->from = from;
    transition->to = to;
    transition->start = m_currentAudioParameters;  // read at the call
    transition->length = sound::transitionDuration(from, to);
    transition->target = targetParameters(to);
    m_transition.after(token, std::max(delaySeconds, 0.0), [this, token, transition] {
        transition->startInstant = m_clock->now();
        transitionFrame(token, transition);
    });
}

void SoundPresentation::transitionFrame(std::uint64_t token, std::shared_ptr<Transition> transition) {
    if (!m_transition.current(token)) return;
    const double p = std::min((m_clock->now() - transition->startInstant) / transition->length, 1.0);
    const double q = std::max(p, 0.0);
    const bool surfacing = transition->from == AudioSnapshot::underwater && transition->to != AudioSnapshot::underwater;
    // Coming up from underwater uses a cubic curve, which holds the music back and opens it late:
    // halfway through it has covered 0.125 of the way, where smoothstep has covered 0.5.
    const double eased = surfacing ? q * q * q : smoothstep(q);
    applyAudioParameters(SnapshotParameters::interpolated(transition->start, transition->target, eased));
    if (p >= 1) {
        m_transition.forget();
        setRenderedParameters(transition->target);
        return;
    }
    m_transition.after(token, kFrameSeconds, [this, token, transition] { transitionFrame(token, transition); });
}

// Selects the snapshot at once and then starts the motion that fits. During an event cue a change
// to anything but underwater only updates the selection, because two tasks would otherwise write
// the parameters in turn. Underwater does not wait: it cancels the cue, whose completion is then
// never called. isSubmerged, not the previous selection, decides whether the water exit is played,
// and it is cleared first so that the exit runs once.
void SoundPresentation::applySnapshot(AudioSnapshot snapshot) {
    if (!m_assistanceEnabled || snapshot == m_selectedSnapshot) return;
    const AudioSnapshot previous = m_selectedSnapshot;
    setSelectedSnapshot(snapshot);
    if (m_eventCue.active() && snapshot != AudioSnapshot::underwater) return;  // the cue's restore follows it
    if (snapshot == AudioSnapshot::underwater) {
        m_eventCue.cancel();
        enterWater();
        transitionParameters(previous, AudioSnapshot::underwater, kWaterEntryDelaySeconds);
    } else if (m_water.isSubmerged) {
        m_water.isSubmerged = false;
        leaveWater();
        transitionParameters(AudioSnapshot::underwater, snapshot, kWaterExitDelaySeconds);
    } else {
        transitionParameters(previous, snapshot, 0);
    }
}

// ------------------------------------------------------------------ switches, preview, stop

void SoundPresentation::setAssistanceEnabled(bool enabled) {
    if (enabled == m_assistanceEnabled) return;
    m_assistanceEnabled = enabled;
    changed();
    // Switching on again during the fade-out cancels it here, so its final step no longer stops
    // the external session or pauses the engine.
    m_suspension.cancel();
    if (enabled) {
        if (hooks.setAutomaticSourceEnabled) hooks.setAutomaticSourceEnabled(true);
        if (hooks.recomputeSoundState) hooks.recomputeSoundState();
        return;
    }
    if (hooks.setAutomaticSourceEnabled) hooks.setAutomaticSourceEnabled(false);
    m_transition.cancel();
    m_eventCue.cancel();
    m_waterAmbience.cancel();
    m_audioRecovery.cancel();
    m_engine->stop(kEarconPlayer);
    m_engine->stop(kWaterRisePlayer);
    m_engine->stop(kWaterAmbiencePlayer);
    m_water.isSubmerged = false;
    setSelectedSnapshot(AudioSnapshot::neutral);
    // Read after the transition and the cue are cancelled, so the fade to neutral begins at the
    // value the music was left with and no other task writes over it.
    const SnapshotParameters start = m_currentAudioParameters;
    const auto token = m_suspension.begin();
    // The external session is stopped and the engine paused only when the fade has ended; doing it
    // earlier would cut the music off instead of easing it back.
    m_suspension.after(token, 0, [this, token, start] {
        ramp(m_suspension, token, start, kNeutralTarget, kSuspensionFadeSeconds, [this] {
            m_suspension.forget();
            if (m_assistanceEnabled) return;
            setRenderedParameters(kNeutralTarget);
            if (hooks.stopExternalSession) hooks.stopExternalSession(false);
            m_engine->pause();
        });
    });
}

void SoundPresentation::setMusicModeEnabled(bool enabled) {
    if (enabled == m_musicModeEnabled) return;
    m_musicModeEnabled = enabled;
    changed();
    if (hooks.recomputeSoundState) hooks.recomputeSoundState();
}

// Does nothing on a live presentation. The preset is applied in one step without a ramp, and
// selecting underwater this way starts neither the ambience nor isSubmerged.
void SoundPresentation::previewSnapshot(AudioSnapshot snapshot) {
    if (m_live) return;
    stopAllSound();
    setSelectedSnapshot(snapshot);
    const SnapshotParameters preset = targetParameters(snapshot);
    applyAudioParameters(preset);
    setRenderedParameters(preset);
    m_engine->pause();
}

void SoundPresentation::cancelSuspension() { m_suspension.cancel(); }

// Stops at once, without a fade. The selected snapshot, the current parameters and the assistance
// switch stay as they are, and the completion of a cancelled cue is not called.
void SoundPresentation::stopAllSound() {
    m_suspension.cancel();
    m_engine->stop(kEarconPlayer);
    if (hooks.setAutomaticSourceEnabled) hooks.setAutomaticSourceEnabled(false);
    if (hooks.stopExternalSession) hooks.stopExternalSession(false);
    m_transition.cancel();
    m_eventCue.cancel();
    m_waterAmbience.cancel();
    m_audioRecovery.cancel();
    m_engine->stop(kWaterRisePlayer);
    m_engine->stop(kWaterAmbiencePlayer);
    m_water.isSubmerged = false;
}

// ------------------------------------------------------------------ earcons

SharedPCMBuffer SoundPresentation::earconBuffer(Earcon earcon) {
    if (const auto it = m_earconBufferCache.find(earcon); it != m_earconBufferCache.end()) return it->second;
    if (!m_loader) return nullptr;
    const EarconSound sound = earconSound(earcon);
    auto buffer = m_loader(sound.resource, sound.extension);
    if (buffer) m_earconBufferCache[earcon] = buffer;  // a failed decode is tried again next time
    return buffer;
}

// The two water cues play over the music without ducking it and do not report back, so a caller
// must not wait for the completion with them. The other cues go through the duck, hold and restore
// sequence.
void SoundPresentation::playCue(Earcon earcon, std::function<void(bool)> completion) {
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

void SoundPresentation::playEarcon(Earcon earcon) {
    if (!m_assistanceEnabled) return;
    const auto buffer = earconBuffer(earcon);
    if (!buffer || !platform::audio::isPlayableCueBuffer(*buffer)) return;
    if (!startCueEngine()) return;
    m_engine->stop(kEarconPlayer);
    m_engine->schedule(kEarconPlayer, buffer);
    m_engine->play(kEarconPlayer);
}

void SoundPresentation::playEventCue(Earcon earcon, std::function<void(bool)> completion) {
    const auto report = [&completion](bool played) {
        if (completion) completion(played);
    };
    if (!m_assistanceEnabled) return report(false);
    auto buffer = earconBuffer(earcon);
    if (!buffer || !platform::audio::isPlayableCueBuffer(*buffer)) return report(false);
    // Cancelled only after the buffer has proved playable, so a cue that cannot be decoded leaves
    // a running transition alone. From here on the cue owns the parameters, and its restore leads
    // to the selected snapshot in place of the dropped transition.
    m_eventCue.cancel();
    m_transition.cancel();
    const SnapshotParameters start = m_currentAudioParameters;
    const SnapshotParameters duck = duckTarget(m_selectedSnapshot);
    const auto token = m_eventCue.begin();
    m_eventCue.after(token, 0, [=, this, buffer = std::move(buffer), completion = std::move(completion)]() mutable {
        ramp(m_eventCue, token, start, duck, kDuckSeconds,
             [this, token, earcon, buffer = std::move(buffer), completion = std::move(completion)]() mutable {
                 eventCueAfterDuck(token, earcon, std::move(buffer), std::move(completion));
             });
    });
}

void SoundPresentation::eventCueAfterDuck(std::uint64_t token, Earcon earcon, SharedPCMBuffer buffer,
                                          std::function<void(bool)> completion) {
    if (!startCueEngine()) {
        // The cue cannot sound: bring the music back from the duck before saying so, instead of
        // leaving it lowered until some later transition.
        restoreSnapshotParameters(token, [this, completion = std::move(completion)] {
            m_eventCue.forget();
            if (completion) completion(false);
        });
        return;
    }
    m_engine->stop(kEarconPlayer);
    m_engine->schedule(kEarconPlayer, std::move(buffer));
    m_engine->play(kEarconPlayer);
    // The slot stays active through the hold and the restore, which is what makes applySnapshot go
    // on deferring changes until the cue is over.
    m_eventCue.after(token, earconSound(earcon).holdSeconds,
                     [this, token, completion = std::move(completion)]() mutable {
                         eventCueAfterHold(token, std::move(completion));
                     });
}

// Catches up on a water exit that applySnapshot deferred because a cue was active. Clearing
// isSubmerged first makes a second call return false, so the exit sounds and the transition start
// once.
bool SoundPresentation::leaveWaterIfSnapshotLeft() {
    if (!m_water.isSubmerged || m_selectedSnapshot == AudioSnapshot::underwater) return false;
    m_water.isSubmerged = false;
    leaveWater();
    transitionParameters(AudioSnapshot::underwater, m_selectedSnapshot, kWaterExitDelaySeconds);
    return true;
}

void SoundPresentation::eventCueAfterHold(std::uint64_t token, std::function<void(bool)> completion) {
    if (m_water.isSubmerged && m_selectedSnapshot != AudioSnapshot::underwater) {
        m_eventCue.forget();
        leaveWaterIfSnapshotLeft();
        return;  // the water exit takes over; no completion
    }
    restoreSnapshotParameters(token, [this, completion = std::move(completion)] {
        setRenderedParameters(m_currentAudioParameters);
        m_eventCue.forget();
        if (completion) completion(true);
    });
}

// Brings the music back after a cue, looking up the selected snapshot on every frame. If the
// target changes at t = 0.3, a new record starts at 0.3 from the value reached by then, and the
// restore ends at 0.3 + kRestoreSeconds. done also runs when the water exit takes over, but not
// when the token goes stale.
void SoundPresentation::restoreSnapshotParameters(std::uint64_t token, std::function<void()> done) {
    struct Restore {
        double startInstant;
        sound::SnapshotTransition record;
    };
    auto restore = std::make_shared<Restore>();
    restore->startInstant = m_clock->now();
    restore->record = {m_currentAudioParameters, targetParameters(m_selectedSnapshot), 0, kRestoreSeconds};
    // The function captures itself weakly because a strong capture would be a cycle that is never
    // freed. The pending timer holds the strong reference, so cancelling the timer can release the
    // frame and done with it.
    auto frame = std::make_shared<std::function<void()>>();
    *frame = [this, token, restore, done = std::move(done), weakFrame = std::weak_ptr(frame)] {
        if (!m_eventCue.current(token)) return;
        if (leaveWaterIfSnapshotLeft()) return done();
        const double t = m_clock->now() - restore->startInstant;
        const SnapshotParameters target = targetParameters(m_selectedSnapshot);
        const SnapshotParameters& old = restore->record.to;
        if (target.gainDB != old.gainDB || target.lowPassCutoffHz != old.lowPassCutoffHz ||
            target.extraLowPassMix != old.extraLowPassMix)
            restore->record = {sound::snapshotTransitionValue(restore->record, t), target, t, kRestoreSeconds};
        applyAudioParameters(sound::snapshotTransitionValue(restore->record, t));
        if (t - restore->record.start >= kRestoreSeconds) return done();
        if (const auto next = weakFrame.lock()) m_eventCue.after(token, kFrameSeconds, [next] { (*next)(); });
    };
    // The frame function holds itself only through the pending timer.
    (*frame)();
}

// ------------------------------------------------------------------ underwater presentation

void SoundPresentation::enterWater() {
    // Set before the early returns, so the way out is treated as a water exit even when the
    // ambience could not be played.
    m_water.isSubmerged = true;
    m_waterAmbience.cancel();
    m_engine->stop(kWaterRisePlayer);
    const auto buffer = m_waterAmbienceBufferCache;
    if (!buffer || !platform::audio::isPlayableCueBuffer(*buffer)) return;
    if (!startCueEngine()) return;
    m_engine->stop(kWaterAmbiencePlayer);
    // The volume goes to zero before the player starts, so the ambience is not heard at its old
    // level; the fade-in then reads this zero as its starting point.
    m_engine->setVolume(kWaterAmbiencePlayer, 0);
    m_engine->schedule(kWaterAmbiencePlayer, buffer, {true, std::nullopt});
    const auto token = m_waterAmbience.begin();
    m_waterAmbience.after(token, kAmbienceStartDelaySeconds, [this, token] {
        // A cue that began during the delay may have let the selection move away from underwater
        // without cancelling this slot, so the snapshot is checked again before the ambience
        // becomes audible.
        if (m_selectedSnapshot != AudioSnapshot::underwater || !m_engine->isRunning()) {
            m_waterAmbience.forget();
            return;
        }
        m_engine->play(kWaterAmbiencePlayer);
        fadeWaterAmbience(token, kAmbienceLevel, kAmbienceFadeInSeconds, false, [this] { m_waterAmbience.forget(); });
    });
}

// Starts the rise sounds, swells the ambience to kAmbienceSwellLevel and then fades it to zero and
// stops its player. The new token covers both fades, so entering the water again, which cancels
// the slot, also keeps the closing fade from silencing the new ambience.
void SoundPresentation::leaveWater() {
    m_waterAmbience.cancel();
    playWaterRise();
    const auto token = m_waterAmbience.begin();
    m_waterAmbience.after(token, 0, [this, token] {
        fadeWaterAmbience(token, kAmbienceSwellLevel, kAmbienceSwellSeconds, false, [this, token] {
            if (m_selectedSnapshot == AudioSnapshot::underwater) {
                m_waterAmbience.forget();
                return;
            }
            fadeWaterAmbience(token, 0, kAmbienceCutSeconds, true, [this] { m_waterAmbience.forget(); });
        });
    });
}

void SoundPresentation::playWaterRise() {
    const auto earcon = earconBuffer(Earcon::resurfacing);
    const auto rise = m_waterRiseBufferCache;
    // Both sounds are needed: if either is missing or unplayable, neither is heard.
    if (!earcon || !rise) return;
    if (!platform::audio::isPlayableCueBuffer(*earcon) || !platform::audio::isPlayableCueBuffer(*rise)) return;
    if (!startCueEngine()) return;
    m_engine->stop(kEarconPlayer);
    m_engine->stop(kWaterRisePlayer);
    // One reading serves both start times, so the gap between the two sounds is the difference of
    // their delays, however long the scheduling calls take.
    const std::uint64_t now = m_engine->hostTime();
    m_engine->schedule(kEarconPlayer, earcon,
                       {false, now + platform::audio::hostTimeForSeconds(kResurfacingEarconDelaySeconds)});
    m_engine->schedule(kWaterRisePlayer, rise, {false, now + platform::audio::hostTimeForSeconds(kWaterRiseDelaySeconds)});
    m_engine->play(kEarconPlayer);
    m_engine->play(kWaterRisePlayer);
}

void SoundPresentation::fadeWaterAmbience(std::uint64_t token, float target, double seconds, bool stopAtEnd,
                                          std::function<void()> done) {
    // Starts from the player's actual volume, so a fade that replaces another continues at the
    // level reached. As in rampFrame, seconds must be above zero.
    const float start = m_engine->volume(kWaterAmbiencePlayer);
    const double startInstant = m_clock->now();
    auto frame = std::make_shared<std::function<void()>>();
    *frame = [this, token, target, seconds, stopAtEnd, start, startInstant, done = std::move(done),
              weakFrame = std::weak_ptr(frame)] {
        if (!m_waterAmbience.current(token)) return;
        const double p = (m_clock->now() - startInstant) / seconds;
        const double q = std::clamp(p, 0.0, 1.0);
        m_engine->setVolume(kWaterAmbiencePlayer, float(start + (target - start) * smoothstep(q)));
        if (std::min(p, 1.0) >= 1) {
            if (stopAtEnd) m_engine->stop(kWaterAmbiencePlayer);
            return done();
        }
        if (const auto next = weakFrame.lock()) m_waterAmbience.after(token, kFrameSeconds, [next] { (*next)(); });
    };
    (*frame)();
}

void SoundPresentation::resumeWaterAmbience() {
    const auto buffer = m_waterAmbienceBufferCache;
    if (m_selectedSnapshot != AudioSnapshot::underwater || !buffer || !platform::audio::isPlayableCueBuffer(*buffer) ||
        !m_engine->isRunning())
        return;
    // The floor matters when the configuration changed early in the fade-in: the volume may then
    // still be near zero and the restarted ambience would be inaudible. The m_waterAmbience slot
    // is not touched, so a fade still pending goes on setting the volume.
    const float level = std::max(m_engine->volume(kWaterAmbiencePlayer), kLowestAmbienceAfterRecovery);
    m_engine->stop(kWaterAmbiencePlayer);
    m_engine->setVolume(kWaterAmbiencePlayer, level);
    m_engine->schedule(kWaterAmbiencePlayer, buffer, {true, std::nullopt});
    m_engine->play(kWaterAmbiencePlayer);
}

}  // namespace quorvin::controller
