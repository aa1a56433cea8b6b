/*
 * Runs a split connection through supervised stages: start connects in observing mode, a timer
 * then polls the admission policy, and its answers renew the connection, replace it with a full
 * one, mark it verified or end it. Callbacks may stop the session midway, so steps compare
 * m_lifecycle, changed at each start and stop, and m_generation, changed at each connection and
 * retirement, before they go on. While m_changingConnection is set, polling pauses and failure or
 * route reports wait in m_deferredEvent for connect to read. An unconfirmed release stays recorded
 * and blocks later connections.
 */
#include "app/sound/AdmittedSplitSession.h"

#include "app/language/Localize.h"
#include "app/sound/LabError.h"
#include "app/sound/SplitSession.h"
#include "app/support/Uuid.h"

#include <cmath>

namespace quorvin::sound {

using Action = AudioAdmissionPolicy::Action;

namespace {
constexpr const char* kChangedAtStart = "音源或播放设备已变化，等待重新确认。";
constexpr const char* kUnconfirmedAtStart = "暂时无法确认音频连接，未启用声音处理。";
constexpr const char* kIncompleteReconnection = "声音处理接入未完成，已归还原声。";
constexpr const char* kReleaseUnconfirmedFurther = "音频连接释放未确认；已停止进一步接入。";
constexpr const char* kReleaseUnconfirmedAtStart = "音频连接释放未确认，已停止进一步接入。";  // start's own wording
}  // namespace

// Start turns this into text, reconnect into an end event. Kind::pending must carry an event,
// because both dereference it without a test.
struct AdmittedSplitSession::AdmissionError {
    enum class Kind { pending, cancelled, invalidConnection, changedBinding, invalidPolicy } kind;
    std::optional<Event> event;

    std::string textAtStart() const {
        switch (kind) {
        case Kind::pending: return event->kind == Event::Kind::failed ? event->text : kChangedAtStart;
        case Kind::cancelled: return "声音处理接入已取消。";
        case Kind::changedBinding: return kChangedAtStart;
        case Kind::invalidConnection:
        case Kind::invalidPolicy: return kUnconfirmedAtStart;
        }
        return kUnconfirmedAtStart;
    }
};

// A step of a reconnection that failed for a reason of its own (its text is the generic one).
struct ReconnectionFailed {};

AdmittedSplitSession::AdmittedSplitSession(SessionEnvironment environment) : m_env(std::move(environment)) {
    makeSplitSession = [env = m_env]() -> std::shared_ptr<AudioAdmissionSession> { return std::make_shared<SplitSession>(env); };
    validateBinding = [system = m_env.system](const AudioAdmissionBinding& binding) {
        return verifySourceIdentity(*system, binding);
    };
    // The dereference holds because these values pass the configuration check. Observation is
    // renewed after 2, then 4, 8 and 10, and stays at 10; two samples may lie at most 0.5 apart,
    // and a full connection has 2.0 to prove itself.
    configuration = *makeAdmissionConfiguration({2, 4, 8, 10}, 0.5, 2.0);
    m_lifecycle = support::uuidString();
    m_generation = support::uuidString();
}

AdmittedSplitSession::~AdmittedSplitSession() { stop(); }

nlohmann::json AdmittedSplitSession::routeTiming() const {
    return m_session ? m_session->routeTiming() : nlohmann::json::object();
}

std::optional<AudioBindingDiagnosticRequest> AdmittedSplitSession::bindingDiagnosticRequest() const {
    return m_session ? m_session->bindingDiagnosticRequest() : std::nullopt;
}

std::string AdmittedSplitSession::formatSummary() const {
    const auto texts = statusTexts();
    if (m_session && !m_session->formatSummary().empty())
        return language::composeText(texts.withSummary, {m_session->formatSummary()});
    return texts.alone;
}

std::optional<AudioAdmissionPolicy::SignalCounters> AdmittedSplitSession::rawSignalCounters() const {
    if (!m_hasVerifiedAudio || !m_session) return std::nullopt;
    const auto sample = currentAdmissionSample(*m_session);
    if (!sample) return std::nullopt;
    return sample->raw;
}

// An unconfirmed release wins over the other states, even with no session left. Since
// m_lastStopConfirmed never returns to true, this text then stays for the object's life.
AdmittedSplitSession::StatusTexts AdmittedSplitSession::statusTexts() const {
    if (!m_lastStopConfirmed) return {"音频连接释放未确认", "音频连接释放未确认 · %@"};
    if (m_hasVerifiedAudio) return {"声音处理已就绪", "声音处理已就绪 · %@"};
    if (m_policy && m_policy->phase == AudioAdmissionPolicy::Phase::verifying) return {"正在确认声音处理", "正在确认声音处理 · %@"};
    if (m_session) return {"等待音源，保留原声", "等待音源，保留原声 · %@"};
    return {"未接管，保留原声", "未接管，保留原声 · %@"};
}

std::string AdmittedSplitSession::phaseWord() const {
    if (m_hasVerifiedAudio) return "verified";
    if (m_policy && m_policy->phase == AudioAdmissionPolicy::Phase::verifying) return "verifying";
    return "observing";
}

// Leaves a live, polled session or throws after cleaning up. It refuses to run inside another
// start or a reconnection, for instance from a callback.
void AdmittedSplitSession::start(const Source& source, bool enabled, std::optional<platform::audio::ObjectId> output) {
    if (m_changingConnection) throw LabError("音频连接正在切换");
    stop();
    if (!m_lastStopConfirmed) throw LabError("旧音频连接释放未确认，未建立新连接");
    m_changingConnection = true;
    const std::string lifecycle = support::uuidString();
    m_lifecycle = lifecycle;
    // Cleared after stop, which may just have filled it, so a measurement names a previous
    // generation only after a reconnection of this run.
    m_lastRetirement.reset();
    m_source = source;
    m_cognitive = enabled;
    m_outputOverride = output;
    // Stops only if this start still owns the lifecycle. An unconfirmed release replaces the
    // original error, because it is what blocks the next start.
    auto fail = [&](auto rethrow) {
        if (m_lifecycle == lifecycle) stop();
        m_changingConnection = false;
        if (!m_lastStopConfirmed) throw LabError(kReleaseUnconfirmedAtStart);
        rethrow();
    };
    try {
        connect(source, true, std::nullopt, lifecycle);
        if (m_lifecycle == lifecycle && m_session) {
            startPollTimer();
            publishMeasurement();
            // Publishing calls a listener that may stop the session, so ownership is tested again.
            if (m_lifecycle == lifecycle && m_session) {
                m_changingConnection = false;
                return;
            }
        }
        throw AdmissionError{AdmissionError::Kind::cancelled, std::nullopt};
    } catch (const AdmissionError& error) {
        fail([&] { throw LabError(error.textAtStart()); });
    } catch (...) {
        const auto exception = std::current_exception();
        fail([&] { std::rethrow_exception(exception); });
    }
}

bool AdmittedSplitSession::isCurrent(const std::string& lifecycle, const std::string& generation,
                                     const std::shared_ptr<AudioAdmissionSession>& split) const {
    return m_lifecycle == lifecycle && m_generation == generation && m_session == split;
}

// The session must be owned by a shared_ptr: otherwise weak_from_this is empty and the forwarders
// cannot reach it. Weak pointers also avoid a cycle, as the session owns the split and the split
// owns these functions.
void AdmittedSplitSession::installForwarders(const std::shared_ptr<AudioAdmissionSession>& split,
                                             const std::string& lifecycle, const std::string& generation) {
    const std::weak_ptr<LabAudioSession> weakSelf = weak_from_this();
    const std::weak_ptr<AudioAdmissionSession> weakSplit = split;
    // Each forwarder acts only for the connection it was made for.
    auto current = [weakSelf, weakSplit, lifecycle, generation]() -> std::shared_ptr<AdmittedSplitSession> {
        const auto self = std::static_pointer_cast<AdmittedSplitSession>(weakSelf.lock());
        const auto split = weakSplit.lock();
        if (!self || !split || !self->isCurrent(lifecycle, generation, split)) return nullptr;
        return self;
    };
    // Only a session that has a presentation hands one on: a forwarder that always exists but can
    // only refuse would make every full connection of a session without one fail.
    if (makePresentation) {
        split->makePresentation = [current](std::uint32_t frames, double rate) -> std::shared_ptr<AudioBufferPresentation> {
            const auto self = current();
            if (!self || !self->makePresentation) throw AdmissionError{AdmissionError::Kind::cancelled, std::nullopt};
            return self->makePresentation(frames, rate);
        };
    }
    // Outside a connection change the event ends the session at once. During one it is only
    // stored, so that connect or reconnect can finish its own cleanup; the first event is kept and
    // later ones are dropped.
    auto report = [current](Event event) {
        const auto self = current();
        if (!self) return;
        if (!self->m_changingConnection)
            self->endWith(event);
        else if (!self->m_deferredEvent)
            self->m_deferredEvent = std::move(event);
    };
    split->onFailure = [report](const std::string& text) { report(Event{Event::Kind::failed, text}); };
    split->onRouteChange = [report] { report(Event{Event::Kind::routeChanged, {}}); };
    split->onMeasurement = [current](const std::string& text) {
        const auto self = current();
        if (self && !self->m_changingConnection) self->publishMeasurement(text);
    };
}

// Builds one connection and accepts it once all checks pass. Without an action it creates the
// policy of a new run; with one it moves the existing policy to the new generation. On failure the
// split is stopped and the exception passed on.
void AdmittedSplitSession::connect(const Source& source, bool observe, std::optional<Action> action,
                                   const std::string& lifecycle) {
    using Kind = AdmissionError::Kind;
    if (m_lifecycle != lifecycle || !m_lastStopConfirmed) throw AdmissionError{Kind::cancelled, std::nullopt};
    auto split = makeSplitSession();
    const std::string generation = support::uuidString();
    // Generation and session are set before the split starts, so events raised inside its start
    // pass isCurrent and reach m_deferredEvent.
    m_generation = generation;
    m_session = split;
    m_deferredEvent.reset();
    split->observesOriginalAudio = observe;
    split->requiresAdmissionValidation = true;
    split->probeInput = probeInput;
    split->probeOutput = probeOutput;
    installForwarders(split, lifecycle, generation);
    try {
        split->start(source, m_cognitive, m_outputOverride);
        if (!isCurrent(lifecycle, generation, split)) throw AdmissionError{Kind::cancelled, std::nullopt};
        if (m_deferredEvent) throw AdmissionError{Kind::pending, m_deferredEvent};
        const auto binding = split->admissionBinding();
        const auto startedAt = split->connectionStartedAt();
        if (!binding || !startedAt || !std::isfinite(*startedAt)) throw AdmissionError{Kind::invalidConnection, std::nullopt};
        Source refreshed;
        try {
            refreshed = validateBinding(*binding);
        } catch (const LabError&) {
            throw AdmissionError{Kind::changedBinding, std::nullopt};
        }
        // The binding must lead back to the very process object this connection was made for, not
        // just to the same application.
        if (refreshed.id != source.id || !sameIdentity(refreshed, source))
            throw AdmissionError{Kind::changedBinding, std::nullopt};
        // Empty on a run's first connection, as stop cleared it. On a reconnection it holds the
        // last accepted binding, so a new device or format ends the run instead of being adopted.
        if (m_binding && (m_binding->output != binding->output || m_binding->uid != binding->uid ||
                          !formatsCompatible(m_binding->outputFormat, binding->outputFormat) ||
                          !formatsCompatible(m_binding->tapFormat, binding->tapFormat)))
            throw AdmissionError{Kind::changedBinding, std::nullopt};
        if (!isCurrent(lifecycle, generation, split)) throw AdmissionError{Kind::cancelled, std::nullopt};
        if (!action) {
            auto policy = AudioAdmissionPolicy::create(generation, *startedAt, configuration);
            if (!policy) throw AdmissionError{Kind::invalidPolicy, std::nullopt};
            m_policy = std::move(policy);
        } else {
            const bool applied = m_policy && (*action == Action::promoteToFull
                                                  ? m_policy->applyPromoteToFull(generation, *startedAt)
                                                  : m_policy->applyRenewObservation(generation, *startedAt));
            if (!applied) throw AdmissionError{Kind::invalidPolicy, std::nullopt};
        }
        m_binding = binding;
        m_source = refreshed;
    } catch (...) {
        // A split that is still current goes through retire. Otherwise m_session no longer holds
        // it, so it is silenced and stopped here, and its release result still counts.
        if (isCurrent(lifecycle, generation, split)) {
            retire();
        } else {
            split->onFailure = nullptr;
            split->onRouteChange = nullptr;
            split->onMeasurement = nullptr;
            split->stop();
            m_lastStopConfirmed = m_lastStopConfirmed && split->lastStopConfirmed();
        }
        throw;
    }
}

// One timer serves the whole run: reconnections keep the lifecycle, while a stop changes it and so
// silences a late tick.
void AdmittedSplitSession::startPollTimer() {
    const std::weak_ptr<LabAudioSession> weakSelf = weak_from_this();
    const std::string lifecycle = m_lifecycle;
    m_timer = m_env.timers(kSupervisionIntervalSeconds, [weakSelf, lifecycle] {
        const auto self = std::static_pointer_cast<AdmittedSplitSession>(weakSelf.lock());
        if (self && self->m_lifecycle == lifecycle) self->poll();
    });
}

void AdmittedSplitSession::poll() {
    if (m_changingConnection || !m_session || !m_policy || m_hasVerifiedAudio) return;
    // A missing sample is passed on as an empty one, not skipped, so the policy still sees time
    // pass and can reach its verification deadline.
    const auto sample = currentAdmissionSample(*m_session).value_or(AudioAdmissionPolicy::Sample{});
    const auto action = m_policy->observe(m_generation, sample, m_env.clock());
    if (!action) return;
    switch (*action) {
    case Action::markVerified:
        m_hasVerifiedAudio = true;
        m_timer.reset();
        publishMeasurement();
        break;
    case Action::releaseUnverified: endWith(Event{Event::Kind::failed, "未能确认本次声音处理，已归还原声。"}); break;
    case Action::renewObservation:
    case Action::promoteToFull: reconnect(*action); break;
    }
}

// Releases the old connection before making the new one, and verifies the source on both sides of
// that release.
void AdmittedSplitSession::reconnect(Action action) {
    using Kind = AdmissionError::Kind;
    if (!m_binding || !m_source || !m_session) {
        endWith(Event{Event::Kind::failed, "无法确认音频连接，已归还原声。"});
        return;
    }
    m_changingConnection = true;
    const std::string lifecycle = m_lifecycle;
    auto checkedRefresh = [&] {
        Source refreshed;
        try {
            refreshed = validateBinding(*m_binding);
        } catch (const LabError&) {
            throw AdmissionError{Kind::changedBinding, std::nullopt};
        }
        if (!sameIdentity(refreshed, *m_source)) throw AdmissionError{Kind::changedBinding, std::nullopt};
        return refreshed;
    };
    try {
        checkedRefresh();
        if (m_lifecycle != lifecycle) throw AdmissionError{Kind::cancelled, std::nullopt};
        retire();
        if (!m_lastStopConfirmed) throw ReconnectionFailed{};
        if (m_lifecycle != lifecycle) throw AdmissionError{Kind::cancelled, std::nullopt};
        // Read after the stop, as counters may move until then. One invalid block, one non-finite
        // sample or a processing failure bars the next connection. A promotion also needs a
        // nonzero block: 200 blocks of silence are not enough.
        const auto last = m_retired ? currentAdmissionSample(*m_retired) : std::nullopt;
        if (!last || last->raw.invalidBlocks != 0 || last->raw.nonFiniteSamples != 0 || last->processingFailed ||
            (action == Action::promoteToFull && last->raw.nonzeroBlocks == 0))
            throw ReconnectionFailed{};
        const Source refreshed = checkedRefresh();
        connect(refreshed, action == Action::renewObservation, action, lifecycle);
        if (m_lifecycle == lifecycle) publishMeasurement();
    } catch (const AdmissionError& error) {
        // A changed lifecycle means that stop already ran meanwhile, so no end event is reported
        // on top of it.
        if (m_lifecycle == lifecycle) {
            if (error.kind == Kind::pending)
                endWith(*error.event);
            else if (error.kind == Kind::changedBinding)
                endWith(Event{Event::Kind::routeChanged, {}});
            else
                endWith(Event{Event::Kind::failed, kIncompleteReconnection});
        }
    } catch (...) {
        if (m_lifecycle == lifecycle) endWith(Event{Event::Kind::failed, kIncompleteReconnection});
    }
    m_changingConnection = false;
}

// Does nothing without a connection. The generation changes and the callbacks are cleared before
// the split stops, so what it reports while stopping is ignored.
void AdmittedSplitSession::retire() {
    if (!m_session) return;
    const std::string phase = phaseWord();
    const std::string oldGeneration = m_generation;
    m_generation = support::uuidString();
    auto split = std::move(m_session);
    m_session.reset();
    split->onFailure = nullptr;
    split->onRouteChange = nullptr;
    split->onMeasurement = nullptr;
    split->stop();
    // One unconfirmed release keeps this false for good, while m_lastRetirement records the result
    // of this release alone.
    m_lastStopConfirmed = m_lastStopConfirmed && split->lastStopConfirmed();
    m_lastRetirement = std::pair{oldGeneration, split->lastStopConfirmed()};
    m_lastMeasurement = language::composeText("已结束该音频连接\nadmissionGeneration=%@ admissionPhase=%@\n%@",
                                              {oldGeneration, phase, split->lastMeasurement()});
    m_retired = std::move(split);
}

// May be called repeatedly: running is read before anything is cleared, so a second stop does not
// wrap the text again.
void AdmittedSplitSession::stop() {
    const bool running = m_session || m_policy || m_source || m_timer;
    m_lifecycle = support::uuidString();
    m_timer.reset();
    // Must come before the policy and the verified flag are cleared, because retire writes the
    // phase they describe into the closing text.
    retire();
    m_policy.reset();
    m_binding.reset();
    m_source.reset();
    m_deferredEvent.reset();
    m_hasVerifiedAudio = false;
    if (running)
        m_lastMeasurement = language::composeText(
            m_lastStopConfirmed ? "已停止声音处理；没有暂停或改变播放进度。\n%@" : "音频连接释放未确认；已停止进一步接入。\n%@",
            {m_lastMeasurement});
}

// The event must not refer to m_deferredEvent, which stop clears; connect therefore throws a copy.
// Listeners are called last, with the session already stopped, and an unconfirmed release is
// reported in place of the event.
void AdmittedSplitSession::endWith(const Event& event) {
    stop();
    if (event.kind == Event::Kind::failed) {
        m_lastMeasurement = language::composeText("%@\n接入结束：失败 admissionEndEvent=failed\n%@", {m_lastMeasurement, event.text});
        if (m_lastStopConfirmed) notify(onFailure, event.text);
    } else {
        m_lastMeasurement += "\nadmissionEndEvent=routeChanged";
        if (m_lastStopConfirmed) notify(onRouteChange);
    }
    if (!m_lastStopConfirmed) notify(onFailure, std::string(kReleaseUnconfirmedFurther));
}

// A detail handed in by the split wins over its lastMeasurement; with neither a detail nor a
// session the last line is empty.
void AdmittedSplitSession::publishMeasurement(const std::optional<std::string>& detail) {
    std::string previous;
    if (m_lastRetirement)
        previous = "\nadmissionPreviousGeneration=" + m_lastRetirement->first +
                   " admissionPreviousCleanupConfirmed=" + (m_lastRetirement->second ? "true" : "false");
    m_lastMeasurement = language::composeText(
        "%@\n接入状态 admissionGeneration=%@ admissionPhase=%@%@\n%@",
        {statusText(), m_generation, phaseWord(), previous,
         detail ? *detail : m_session ? m_session->lastMeasurement() : std::string()});
    notify(onMeasurement, m_lastMeasurement);
}

}  // namespace quorvin::sound
