/*
 * Runs a primary sound session and, on a timer, passes its signal counters to a continuity policy
 * that decides when to start a second, observing session, the witness, and when to stop it. If the
 * witness's counters contradict the primary's and confirmLoss() finds the contradiction still
 * holds, the whole session stops and reports a failure. Callbacks and timer ticks carry the
 * m_lifecycle value of the run that created them and are ignored once stop() or start() has
 * replaced it. m_lastStopConfirmed covers the primary and the witnesses alike: one unconfirmed
 * release keeps it false for this object's lifetime, and start() then refuses to run.
 */
#include "app/sound/WitnessedAudioSession.h"

#include "app/sound/AdaptiveSession.h"
#include "app/language/Localize.h"
#include "app/sound/LabError.h"
#include "app/sound/SplitSession.h"
#include "app/support/Uuid.h"

#include <algorithm>

namespace quorvin::sound {

using Counters = AudioAdmissionPolicy::SignalCounters;

namespace {
constexpr const char* kUnconfirmedWitness = "观察连接释放未确认，已停止声音处理。";
constexpr double kWitnessObservationValidationSeconds = 1.0;
}  // namespace

WitnessedAudioSession::WitnessedAudioSession(SessionEnvironment environment) : m_env(std::move(environment)) {
    // The default factories capture a copy of the environment, not this session, so replacing or
    // keeping them creates no ownership cycle.
    makePrimary = [env = m_env]() -> std::shared_ptr<LabAudioSession> { return std::make_shared<AdaptiveSession>(env); };
    makeWitness = [env = m_env]() -> std::shared_ptr<AudioAdmissionSession> {
        auto witness = std::make_shared<SplitSession>(env);
        witness->waitsForCaptureFormat = false;
        witness->observationValidationInterval = kWitnessObservationValidationSeconds;
        return witness;
    };
    validate = [system = m_env.system](const AudioBindingDiagnosticRequest& request, const Source& source) {
        return AudioAdmissionBinding::validate(*system, request, source);
    };
    m_lifecycle = support::uuidString();
}

// No strong reference is left by now, so the weak locks in the callbacks fail and events raised by
// this stop reach nobody.
WitnessedAudioSession::~WitnessedAudioSession() { stop(); }

// stop() keeps m_primary, so this and the getters below still answer from the last primary after a
// stop; they are empty only before the first start.
nlohmann::json WitnessedAudioSession::routeTiming() const {
    return m_primary ? m_primary->routeTiming() : nlohmann::json::object();
}
std::string WitnessedAudioSession::formatSummary() const { return m_primary ? m_primary->formatSummary() : std::string(); }
std::optional<AudioBindingDiagnosticRequest> WitnessedAudioSession::bindingDiagnosticRequest() const {
    return m_primary ? m_primary->bindingDiagnosticRequest() : std::nullopt;
}
std::optional<Counters> WitnessedAudioSession::rawSignalCounters() const {
    return m_primary ? m_primary->rawSignalCounters() : std::nullopt;
}

// The object must be owned by a shared_ptr: without one weak_from_this() is empty, and the
// callbacks and the timer would do nothing. On failure it throws with everything stopped, and
// neither onFailure nor onRouteChange is called.
void WitnessedAudioSession::start(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) {
    stop();
    if (!m_lastStopConfirmed) throw LabError("音频连接释放未确认");
    // The local copy shows, after primary->start() returns, whether a callback stopped this
    // session in the meantime.
    const std::string lifecycle = support::uuidString();
    m_lifecycle = lifecycle;
    auto primary = makePrimary();
    m_primary = primary;
    m_source = source;
    m_policy = AudioContinuityPolicy{};
    m_pending.reset();
    // Otherwise the result of a witness from the previous run would be appended to the new run's
    // measurements.
    m_witnessReleased.reset();
    m_witnessMeasurement.clear();
    primary->makePresentation = makePresentation;
    primary->probeInput = probeInput;
    primary->probeOutput = probeOutput;
    // The primary stores these callbacks and this session owns the primary, so strong captures
    // would keep both alive forever.
    const std::weak_ptr<LabAudioSession> weakSelf = weak_from_this();
    const std::weak_ptr<LabAudioSession> weakPrimary = primary;
    auto current = [weakSelf, weakPrimary, lifecycle]() -> std::shared_ptr<WitnessedAudioSession> {
        auto self = std::static_pointer_cast<WitnessedAudioSession>(weakSelf.lock());
        const auto primary = weakPrimary.lock();
        if (!self || !primary || self->m_lifecycle != lifecycle || self->m_primary != primary) return nullptr;
        return self;
    };
    auto end = [current](Event event) {
        const auto self = current();
        if (!self) return;
        // primary->start() is still on the stack, so the event is only recorded, the first one
        // winning; start() sees m_pending and throws instead.
        if (self->m_starting) {
            if (!self->m_pending) self->m_pending = std::move(event);
            return;
        }
        // Stopping comes before notifying, so a handler finds the session already stopped and may
        // start it again.
        self->stop();
        if (event.route)
            notify(self->onRouteChange);
        else
            notify(self->onFailure, event.text);
    };
    primary->onFailure = [end](const std::string& text) { end(Event{false, text}); };
    primary->onRouteChange = [end] { end(Event{true, {}}); };
    primary->onMeasurement = [current](const std::string& text) {
        const auto self = current();
        if (!self) return;
        self->m_lastMeasurement = self->withWitness(text);
        notify(self->onMeasurement, self->m_lastMeasurement);
    };
    m_starting = true;
    try {
        primary->start(source, enabled, output);
    } catch (...) {
        m_starting = false;
        stop();
        throw;
    }
    m_starting = false;
    // A stop() during primary->start() changes m_lifecycle and clears m_source, and an early
    // failure or route change fills m_pending; each one makes the start fail below.
    if (m_lifecycle == lifecycle && m_source && !m_pending) {
        m_timer = m_env.timers(kSupervisionIntervalSeconds, [weakSelf, lifecycle] {
            const auto self = std::static_pointer_cast<WitnessedAudioSession>(weakSelf.lock());
            if (self && self->m_lifecycle == lifecycle) self->poll();
        });
        return;
    }
    stop();
    throw LabError("音频接入期间状态变化");
}

void WitnessedAudioSession::stop() {
    // Changing this first makes callbacks raised by the stops below stale, so they cannot re-enter
    // stop() or notify the owner.
    m_lifecycle = support::uuidString();
    m_timer.reset();
    // The witness goes before the primary so that its release and measurement are part of the
    // final text composed below.
    stopWitness();
    if (m_primary) {
        m_primary->stop();
        m_lastStopConfirmed = m_lastStopConfirmed && m_primary->lastStopConfirmed();
        m_lastMeasurement = withWitness(m_primary->lastMeasurement());
    }
    // Without a source hasVerifiedAudio() turns false, although m_primary is kept for the getters.
    m_source.reset();
    m_binding.reset();
    m_primaryTap.reset();
    m_pending.reset();
}

std::string WitnessedAudioSession::withWitness(const std::string& measurement) const {
    if (!m_witnessReleased) return measurement;
    return language::composeText("%@\n观察连接已释放 continuityWitnessReleased=%@\n%@",
                                 {measurement, *m_witnessReleased ? "true" : "false", m_witnessMeasurement});
}

// Returns the accumulated state, not just this witness's: with no witness running, an earlier
// unconfirmed release still yields false.
bool WitnessedAudioSession::stopWitness() {
    if (!m_witness) return m_lastStopConfirmed;
    // Emptying m_witness before the stop makes the witness's own end callbacks fail their identity
    // check, so they cannot start a second cleanup.
    auto witness = std::move(m_witness);
    m_witness.reset();
    witness->stop();
    // Sampled after the stop, so confirmLoss() can compare these counters with those seen at the
    // mismatch.
    m_finalWitnessSample = currentAdmissionSample(*witness);
    m_lastStopConfirmed = m_lastStopConfirmed && witness->lastStopConfirmed();
    m_witnessReleased = witness->lastStopConfirmed();
    m_witnessMeasurement = witness->lastMeasurement();
    m_stoppedWitness = std::move(witness);
    return m_lastStopConfirmed;
}

// Forgets the running comparison but only ever moves nextWitnessAt forward: at now = 10 a value of
// 12 stays, while 8 becomes 10.
void WitnessedAudioSession::clearPolicy(double now) {
    m_policy.previous.reset();
    m_policy.silentSince.reset();
    m_policy.mismatchSince.reset();
    m_policy.mismatchWindows = 0;
    m_policy.witnessDeadline.reset();
    m_policy.witnessActive = false;
    m_policy.nextWitnessAt = std::max(m_policy.nextWitnessAt, now);
}

void WitnessedAudioSession::giveUp(const std::string& text) {
    if (m_starting) {
        if (!m_pending) m_pending = Event{false, text};
        return;
    }
    stop();
    notify(onFailure, text);
}

// Handles a witness that ended by itself. The primary keeps running and only the next attempt is
// delayed: a failure at 100 s allows none before 130 s, a route change none before 102 s.
void WitnessedAudioSession::afterWitnessEnded(double delaySeconds) {
    const double now = m_env.clock();
    if (stopWitness()) {
        clearPolicy(now);
        m_policy.nextWitnessAt = std::max(m_policy.nextWitnessAt, now + delaySeconds);
    } else {
        giveUp(kUnconfirmedWitness);
    }
}

void WitnessedAudioSession::poll() {
    if (!m_primary || !m_primary->hasVerifiedAudio() || !m_source) return;
    const auto request = m_primary->bindingDiagnosticRequest();
    const auto primary = m_primary->rawSignalCounters();
    if (!request || !primary) return;
    const double now = m_env.clock();
    if (m_witness && request->tapUUID != m_primaryTap) {
        // The primary reconnected: what the witness compares against is gone.
        stopWitness();
        // Unlike clearPolicy(), this also drops nextWitnessAt, since the delay belonged to the old
        // connection.
        m_policy = AudioContinuityPolicy{};
        if (!m_lastStopConfirmed) giveUp(kUnconfirmedWitness);
        return;
    }
    std::optional<Counters> witnessCounters;
    if (m_witness)
        if (const auto sample = currentAdmissionSample(*m_witness)) witnessCounters = sample->raw;
    switch (m_policy.evaluateContinuity(*primary, witnessCounters, now)) {
    case AudioContinuityPolicy::Decision::noChange: break;
    case AudioContinuityPolicy::Decision::startWitness: startWitness(*request, *primary, now); break;
    case AudioContinuityPolicy::Decision::stopWitness:
        if (stopWitness())
            clearPolicy(now);
        else
            giveUp(kUnconfirmedWitness);
        break;
    case AudioContinuityPolicy::Decision::mismatch:
        // The witness is stopped before the loss is judged, because confirmLoss() needs its final
        // sample; witnessCounters still holds the values from before the stop.
        if (stopWitness()) {
            clearPolicy(now);
            confirmLoss(witnessCounters, *primary, *request);
        } else {
            giveUp(kUnconfirmedWitness);
        }
        break;
    }
}

// Checks the mismatch again with fresh data. Any doubt returns silently and leaves the primary
// running, with the policy already cleared for another attempt.
void WitnessedAudioSession::confirmLoss(const std::optional<Counters>& atMismatch, const Counters& primary,
                                        const AudioBindingDiagnosticRequest& request) {
    if (!atMismatch || !m_finalWitnessSample) return;
    const auto& final = *m_finalWitnessSample;
    if (final.processingFailed || !countersClean(final.raw) || final.raw.blocks < atMismatch->blocks ||
        final.raw.frames < atMismatch->frames || final.raw.nonzeroBlocks < atMismatch->nonzeroBlocks)
        return;
    const auto now = m_primary ? m_primary->rawSignalCounters() : std::nullopt;
    // Blocks and frames may have grown, but nonzero blocks must not: 12 at the mismatch and 13 now
    // means the primary hears sound again, so nothing is lost.
    if (!now || !countersClean(*now) || now->blocks < primary.blocks || now->frames < primary.frames ||
        now->nonzeroBlocks != primary.nonzeroBlocks)
        return;
    const auto currentRequest = m_primary->bindingDiagnosticRequest();
    if (!currentRequest || currentRequest->tapUUID != request.tapUUID || !m_binding) return;
    try {
        if (verifySourceIdentity(*m_env.system, *m_binding).id != request.sourceObject) return;
    } catch (const LabError&) {
        return;
    }
    // Must precede giveUp(), whose stop() copies this text into m_lastMeasurement.
    m_witnessMeasurement += "\ncontinuityWitnessConfirmed=true primaryNonzero=" + std::to_string(now->nonzeroBlocks) +
                           " witnessNonzero=" + std::to_string(final.raw.nonzeroBlocks);
    giveUp("新观察连接已确认音源有声，旧采集未恢复；已归还原声，稍后自动重新接入。");
}

void WitnessedAudioSession::startWitness(const AudioBindingDiagnosticRequest& request, const Counters& primary, double now) {
    const std::string lifecycle = m_lifecycle;
    std::shared_ptr<AudioAdmissionSession> made;
    // Shared cleanup for a failed attempt. A witness that is no longer m_witness is stopped
    // directly, and its release counts even if the run has changed; the policy is touched only
    // while the run is the same.
    auto abandon = [&] {
        if (made && m_witness != made) {
            made->stop();
            m_lastStopConfirmed = m_lastStopConfirmed && made->lastStopConfirmed();
        }
        if (m_lifecycle != lifecycle) return;
        if (stopWitness()) {
            clearPolicy(now);
            // With now = 50, a witness that was created but failed delays the next until at least
            // 80; a failed validation, before any was created, only until 52.
            if (made)
                m_policy.nextWitnessAt = std::max(m_policy.nextWitnessAt, now + kAfterWitnessFailureSeconds);
            else
                m_policy.nextWitnessAt = now + kAfterWitnessRouteChangeSeconds;
        } else {
            giveUp(kUnconfirmedWitness);
        }
    };
    AudioAdmissionBinding binding;
    Source identity;
    try {
        binding = validate(request, *m_source);
        identity = verifySourceIdentity(*m_env.system, binding);
    } catch (const LabError&) {
        abandon();
        return;
    }
    made = makeWitness();
    // Set before start() so that stop() and the end callbacks can find the witness while it is
    // still connecting.
    m_witness = made;
    // A sample left by an earlier witness must not confirm a loss for this one.
    m_finalWitnessSample.reset();
    m_binding = binding;
    m_primaryTap = request.tapUUID;
    made->observesOriginalAudio = true;
    const std::weak_ptr<LabAudioSession> weakSelf = weak_from_this();
    const std::weak_ptr<AudioAdmissionSession> weakWitness = made;
    auto ended = [weakSelf, weakWitness, lifecycle](double delay) {
        const auto self = std::static_pointer_cast<WitnessedAudioSession>(weakSelf.lock());
        const auto witness = weakWitness.lock();
        if (!self || !witness || self->m_lifecycle != lifecycle || self->m_witness != witness) return;
        self->afterWitnessEnded(delay);
    };
    made->onFailure = [ended](const std::string&) { ended(kAfterWitnessFailureSeconds); };
    made->onRouteChange = [ended] { ended(kAfterWitnessRouteChangeSeconds); };
    try {
        made->start(identity, false, std::nullopt);
    } catch (const LabError&) {
        abandon();
        return;
    }
    // The run ended while the witness was connecting, so it is stopped here and the policy of
    // whatever followed is left alone.
    if (m_lifecycle != lifecycle) {
        made->stop();
        m_lastStopConfirmed = m_lastStopConfirmed && made->lastStopConfirmed();
        return;
    }
    const auto bound = made->admissionBinding();
    // The witness proves something only if it reached the same process, output and compatible
    // formats as validated. The first test also catches one that ended during its own start.
    const bool agrees = m_witness == made && bound && bound->source.id == identity.id && bound->source.pid == identity.pid &&
                        bound->source.startTime == identity.startTime &&
                        bound->source.bundleIdentifier == identity.bundleIdentifier && bound->output == binding.output &&
                        bound->uid == binding.uid && formatsCompatible(bound->outputFormat, binding.outputFormat) &&
                        formatsCompatible(bound->tapFormat, binding.tapFormat);
    if (!agrees) {
        abandon();
        return;
    }
    // Read again because connecting takes time: if now was 100 and the start took 0.4 s, the
    // deadline is 102.4 and the next witness is due no earlier than 105.4.
    const double started = m_env.clock();
    const auto primaryNow = m_primary->rawSignalCounters().value_or(primary);
    std::optional<Counters> witnessNow;
    if (const auto sample = currentAdmissionSample(*made)) witnessNow = sample->raw;
    m_policy.witnessActive = true;
    m_policy.witnessDeadline = started + kWitnessRunSeconds;
    m_policy.nextWitnessAt = started + kWitnessSpacingSeconds;
    // The baseline is taken once the witness is up, so blocks the primary counted while it was
    // connecting do not enter the comparison.
    m_policy.previous = AudioContinuityPolicy::Evaluation{started, primaryNow, witnessNow};
    m_policy.mismatchSince.reset();
    m_policy.mismatchWindows = 0;
}

}  // namespace quorvin::sound
