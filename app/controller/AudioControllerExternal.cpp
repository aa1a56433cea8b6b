// The external sound session: taking over the media application's sound, its failures and
// reconnection, and the release that must be confirmed before another take-over.
#include "app/controller/AudioController.h"

#include "app/language/Localize.h"
#include "app/sound/LabError.h"

#include <algorithm>
#include <coroutine>
#include <utility>

namespace quorvin::controller {
namespace {

using Phase = ExternalAudioConnectionStatus::Phase;

constexpr const char* kStoppedDetail = "已停止声音处理；没有暂停或改变播放进度。";
constexpr const char* kSourceGoneDetail = "原音源已退出，未改选其他应用。";
constexpr const char* kFollowingDeviceChangeDetail = "播放设备已变化，等待音源恢复后重新连接…";
constexpr const char* kFixedDeviceChangeDetail = "播放设备已变化，正在恢复原音源…";
constexpr const char* kReconnectRetryDetail = "等待新播放设备就绪，暂时保留原声…";
constexpr const char* kReconnectFailedDetail = "自动恢复未成功，当前为原声；可在媒体卡片重试。";
constexpr const char* kFollowingReadyStatus = "自动跟随系统媒体应用。";
// Attempt n first waits n times the configured delay, so with a delay of 2 seconds the three waits
// are 2, 4 and 6 seconds, with the time of the starts on top.
constexpr int kReconnectTries = 3;
const std::optional<sound::Source> kNoSource;

// Two missing start times count as equal, while a missing one and a known one do not, so a source
// listed without a start time can still be matched with itself.
bool sameStartTime(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) { return a == b; }

// Awaits the answer of a start: at once when it is already in, else resumed by the answer itself,
// which comes on the main thread.
class ExternalStartAnswer {
public:
    // The callback holds the state by shared pointer, so it may be called after the awaiting frame
    // and this object are gone.
    std::function<void(bool)> receiver() {
        return [state = m_state](bool running) {
            // The result is stored before the waiter is resumed, because await_resume reads it as
            // soon as the coroutine continues.
            state->running = running;
            // Taking the handle out first means a further call cannot resume the same coroutine
            // twice. An empty handle means the answer came before anyone awaited it, and
            // await_ready then skips the suspension.
            if (const auto waiter = std::exchange(state->waiter, {})) waiter.resume();
        };
    }
    bool await_ready() const noexcept { return m_state->running.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) { m_state->waiter = waiter; }
    // The dereference relies on the answer being in, which holds both when await_ready returned
    // true and when the receiver did the resuming.
    bool await_resume() const { return *m_state->running; }

private:
    struct State {
        std::optional<bool> running;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace

// The start time tells a reused pid from the process that failed earlier: pid 412 started at 9000
// gives "412:9000", and without a start time "412:0". Failures, starts and health must be recorded
// under the same key that canAttempt is asked with.
std::string AudioController::recoveryKey(std::int32_t pid, const std::optional<std::uint64_t>& startTime) {
    return std::to_string(pid) + ":" + std::to_string(startTime.value_or(0));
}

// Writes both the connection status and the following status, so neither keeps an older text while
// take-overs are refused.
void AudioController::showReleaseBlocked() {
    setExternalStatus(Phase::releaseBlocked, kReleaseBlockedMessage);
    publish(m_automaticSourceStatus, QString::fromUtf8(kReleaseBlockedMessage), &AudioController::automaticSourceStatusChanged);
}

// Session callbacks carry the generation they were made under and return when it differs from the
// current one. Changing it is therefore how a connection's late reports are cut off, and the
// binding check result belonging to it is cleared along with it.
void AudioController::newExternalGeneration() {
    m_externalGeneration = QUuid::createUuid();
    publish(m_audioBindingCheckResult, QString(), &AudioController::audioBindingCheckResultChanged);
}

// Returns false when the start is refused or has already failed, and true when it runs or is still
// awaiting its answer. A refusal by the first two checks does not call `answered`, so a caller
// must not wait for an answer after false.
bool AudioController::startExternalSession(const sound::Source& source, std::function<void(bool)> answered) {
    if (m_externalAudioSuspended) return false;
    if (m_externalReleaseBlocked) {
        showReleaseBlocked();
        return false;
    }
    // Callers stop the running session first; a start still under way is given up the same way.
    releaseStartingExternalSession();
    // The generation changes before the session is built, so the callbacks below capture the new
    // value and those of the previous connection are already stale.
    newExternalGeneration();
    const QUuid generation = m_externalGeneration;
    const auto session = m_deps.makeExternalSession();
    logExternal(language::composeText("开始接入 pid=%@ · %@", {std::to_string(source.pid), m_lastMediaEvidence}));
    const QPointer<AudioController> self(this);
    // These callbacks are stored in the session itself. A strong pointer in them would make the
    // session own itself, so they hold a weak one and pass on null once it is gone.
    const std::weak_ptr<sound::LabAudioSession> weakSession = session;
    // The session expects a presentation back, so a cancelled connection is reported by throwing
    // instead of returning nothing.
    session->makePresentation = [self, generation](std::uint32_t, double sampleRate) {
        if (!self) throw sound::LabError("接入已取消");
        return self->makeExternalPresentation(generation, sampleRate);
    };
    session->onFailure = [self, weakSession, generation, source](const std::string& text) {
        if (self) self->handleExternalFailure(text, generation, source, weakSession.lock());
    };
    session->onMeasurement = [self, weakSession, generation, source](const std::string& text) {
        if (self) self->handleExternalMeasurement(text, generation, source, weakSession.lock());
    };
    session->onRouteChange = [self, weakSession, generation, source] {
        if (self) self->handleExternalRouteChange(generation, source, weakSession.lock());
    };
    // Must be set before requestStart, since the answer may come inside that call and
    // finishExternalStart recognises the start by this entry.
    m_externalStarting = StartingExternalSession{session, source};
    // Shared between this call and the answer: it is filled on return if the answer came at once,
    // and still empty if it is to come later, which the return below reports as true.
    const auto outcome = std::make_shared<std::optional<bool>>();
    // The answer holds the session strongly, so it lives until the start is answered. With the
    // controller gone the outcome becomes false and `answered` still runs, so a coroutine waiting
    // on it is resumed and can end.
    session->requestStart(source, false, std::nullopt,
                          [self, session, generation, source, outcome, answered = std::move(answered)](std::exception_ptr failure) {
                              *outcome = self && self->finishExternalStart(session, source, generation, failure);
                              if (answered) answered(**outcome);
                          });
    return outcome->value_or(true);
}

// Turns the answer of a start into an installed session or a release. True means that
// m_externalSession now holds this session; each false path leaves it uninstalled with its release
// requested, here or when the start was given up.
bool AudioController::finishExternalStart(const std::shared_ptr<sound::LabAudioSession>& session,
                                          const sound::Source& source, const QUuid& generation,
                                          std::exception_ptr failure) {
    // Given up while it started: its release was asked for then.
    if (!m_externalStarting || m_externalStarting->session != session) return false;
    m_externalStarting.reset();
    if (failure) {
        std::string text;
        // An exception_ptr gives no direct access to its message, so it is rethrown to read the
        // text for the log and the status.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            text = error.what();
        }
        const QPointer<AudioController> self(this);
        // The failure is recorded and shown once the release has been answered, because an
        // unconfirmed release has to be shown as blocked instead of as an ordinary failed start.
        confirmExternalRelease(session, [self, session, generation, source, text] {
            if (!self) return;
            // Another start or a stop may have happened while the release was pending. The failure
            // then belongs to an older connection and must not overwrite the newer status or its
            // presentation.
            if (self->m_externalGeneration == generation) {
                self->newExternalGeneration();
                self->m_externalPresentation.reset();
                self->m_automaticRecovery.recordFailure(recoveryKey(source.pid, source.startTime), self->clockNow());
                self->logExternal(language::composeText("启动失败 pid=%@ · %@ · %@\n%@",
                                                        {std::to_string(source.pid), text, self->m_lastMediaEvidence,
                                                         session->lastMeasurement()}));
                if (self->m_externalReleaseBlocked)
                    self->showReleaseBlocked();
                else
                    self->setExternalStatus(Phase::failed, language::composeText("未接管，保留原声：%@", {text}));
            }
            self->refreshHasVerifiedExternalAudio();
        });
        return false;
    }
    // A release found unconfirmed while this one started blocks it too.
    if (m_externalGeneration != generation || !m_assistanceEnabled || m_externalReleaseBlocked) {
        confirmExternalRelease(session);
        refreshHasVerifiedExternalAudio();
        return false;
    }
    // From here the session counts as installed: measurements refresh the status, and a stop
    // releases it through m_externalSession instead of m_externalStarting.
    m_externalSession = session;
    publish(m_externalSource, std::optional<sound::Source>(source), &AudioController::externalSourceChanged);
    // A successful start does not imply verified audio. Without it the log says that the original
    // sound is being observed, and the status becomes waiting until a later measurement finds the
    // audio verified.
    const bool verified = session->hasVerifiedAudio();
    m_automaticRecovery.recordStart(recoveryKey(source.pid, source.startTime), verified, clockNow());
    const auto timing = session->routeTiming();
    if (timing.is_object() && timing.contains("sourceOutputRoute") && timing["sourceOutputRoute"].is_string())
        logExternal(language::composeText(verified ? "接入成功 pid=%@ · %@\n%@" : "原声观察已建立 pid=%@ · %@\n%@",
                                          {std::to_string(source.pid), session->formatSummary(),
                                           timing["sourceOutputRoute"].get<std::string>()}));
    else
        logExternal(language::composeText(verified ? "接入成功 pid=%@ · %@" : "原声观察已建立 pid=%@ · %@",
                                          {std::to_string(source.pid), session->formatSummary()}));
    // Forced, so the following status is published even when the connection phase happens to be
    // the same as before this start.
    refreshExternalStatus(*session, source, true);
    return true;
}

void AudioController::releaseStartingExternalSession() {
    if (!m_externalStarting) return;
    // The entry is emptied before the stop is requested, so a start answer arriving during or
    // after the release no longer matches in finishExternalStart and cannot install the session.
    const auto session = std::move(m_externalStarting->session);
    m_externalStarting.reset();
    confirmExternalRelease(session);
}

std::shared_ptr<sound::AudioBufferPresentation> AudioController::makeExternalPresentation(const QUuid& generation,
                                                                                           double sampleRate) {
    // A session asking late, after a stop or a newer start, must not replace the presentation of
    // the current connection.
    if (m_externalGeneration != generation) throw sound::LabError("接入已取消");
    auto presentation = std::make_shared<sound::NativeAudioPresentation>(currentAudioParameters(), sampleRate);
    // The controller and the session share the presentation; the controller drops its own
    // reference when the connection ends.
    m_externalPresentation = presentation;
    return presentation;
}

void AudioController::refreshExternalStatus(sound::LabAudioSession& session, const sound::Source& source, bool force) {
    if (m_externalReleaseBlocked) {
        showReleaseBlocked();
        return;
    }
    const bool verified = session.hasVerifiedAudio();
    // Read before setExternalStatus changes it, since the comparison below decides whether the
    // following status is published again. Repeated measurements in the same phase thus leave that
    // text alone.
    const Phase before = m_externalConnectionStatus.phase;
    m_automaticRecovery.recordHealth(recoveryKey(source.pid, source.startTime), verified, clockNow());
    if (verified)
        setExternalStatus(Phase::ready, language::composeText("已连接 · %@", {session.formatSummary()}));
    else
        setExternalStatus(Phase::waiting, kWaitingMessage);
    if (m_automaticSourceEnabled && (force || m_externalConnectionStatus.phase != before))
        publish(m_automaticSourceStatus, QString::fromUtf8(verified ? kFollowingReadyStatus : kWaitingMessage),
                &AudioController::automaticSourceStatusChanged);
    refreshHasVerifiedExternalAudio();
}

// Requests the stop and returns whether take-overs are still allowed at this moment. The answer
// may come later, so true is no proof of a confirmed release; work that depends on the outcome
// belongs in `then`.
bool AudioController::confirmExternalRelease(const std::shared_ptr<sound::LabAudioSession>& session,
                                            std::function<void()> then) {
    const QPointer<AudioController> self(this);
    // The callback keeps the session alive until its stop is answered. `then` runs for confirmed
    // and unconfirmed releases alike, but not once the controller is gone.
    session->requestStop([self, session, then = std::move(then)] {
        if (!self) return;
        if (!session->lastStopConfirmed()) {
            if (!self->m_externalReleaseBlocked)
                self->logExternal("声音连接释放未确认，禁止本次应用运行中的后续接入。");
            // Raised before `then` runs, so callbacks can test it. While it is set
            // startExternalSession refuses, and zeroing the two numbers below ends the following
            // loop and a reconnection at their next check.
            self->m_externalReleaseBlocked = true;
            self->m_automaticSourceGeneration = 0;  // ends the following loop
            self->invalidateMediaReader();
            self->m_externalReconnectTask = 0;
        }
        if (self->m_externalReleaseBlocked) self->showReleaseBlocked();
        if (then) then();
    });
    return !m_externalReleaseBlocked;
}

// Ends both a start under way and an installed session. A false result means a release is
// unconfirmed, and a caller must then not go on to another start. With keepFailure an earlier
// failure text survives, provided no session is installed.
bool AudioController::stopExternalSession(bool keepFailure) {
    // Worked out first, because the session pointer and the status it looks at are changed further
    // down.
    const bool keepFailed = keepFailure && !m_externalSession && m_externalConnectionStatus.phase == Phase::failed;
    // Changed before the release is requested, so failures and route changes the session reports
    // while stopping are ignored.
    newExternalGeneration();
    m_externalReconnectTask = 0;
    releaseStartingExternalSession();
    if (m_externalSession) {
        const auto session = m_externalSession;
        const QPointer<AudioController> self(this);
        const auto pid = std::to_string(m_externalSource ? m_externalSource->pid : 0);
        // The pid and the media evidence are copied now, since the source is cleared below and the
        // next reading replaces the evidence. The measurement is read when the stop is answered,
        // so the log shows the session's last one.
        confirmExternalRelease(session, [self, session, pid, evidence = m_lastMediaEvidence] {
            if (self)
                self->logExternal(
                language::composeText("结束音源处理 pid=%@ · %@\n%@", {pid, evidence, session->lastMeasurement()}));
        });
    }
    m_externalSession.reset();
    m_externalPresentation.reset();
    publish(m_externalSource, kNoSource, &AudioController::externalSourceChanged);
    m_externalMeasurement.clear();
    if (m_externalReleaseBlocked)
        showReleaseBlocked();
    else if (!keepFailed)
        setExternalStatus(Phase::idle, kStoppedDetail);
    refreshHasVerifiedExternalAudio();
    return !m_externalReleaseBlocked;
}

void AudioController::handleExternalFailure(const std::string& text, const QUuid& generation, const sound::Source& source,
                                            const std::shared_ptr<sound::LabAudioSession>& session) {
    if (m_externalGeneration != generation) return;
    // A second failure report from the same session now returns at the check above. If the failure
    // came during a start, the start's own answer also finds a different generation, so the
    // session is not installed.
    newExternalGeneration();
    const auto logFailure = [this, text, source, session, evidence = m_lastMediaEvidence] {
        logExternal(language::composeText("运行失败 pid=%@ · %@ · %@\n%@",
                                          {std::to_string(source.pid), text, evidence,
                                           session ? session->lastMeasurement() : m_externalMeasurement}));
    };
    if (session) {
        const QPointer<AudioController> self(this);
        confirmExternalRelease(session, [self, logFailure] {
            if (self) logFailure();
        });
    } else {
        logFailure();
    }
    m_automaticRecovery.recordFailure(recoveryKey(source.pid, source.startTime), clockNow());
    // The following policy starts over, so the owner has to be decided from new readings before
    // the source is taken again; the recorded failure additionally goes through canAttempt.
    m_automaticPolicy = {};
    m_externalReconnectTask = 0;
    m_externalSession.reset();
    m_externalPresentation.reset();
    publish(m_externalSource, kNoSource, &AudioController::externalSourceChanged);
    if (m_externalReleaseBlocked)
        showReleaseBlocked();
    else
        setExternalStatus(Phase::failed, text);
    refreshHasVerifiedExternalAudio();
}

void AudioController::handleExternalMeasurement(const std::string& text, const QUuid& generation,
                                                const sound::Source& source,
                                                const std::shared_ptr<sound::LabAudioSession>& session) {
    if (m_externalGeneration != generation) return;
    m_externalMeasurement = text;
    if (m_deps.externalMeasurementTrace) {
        // The trace is keyed by the session's tap identifier when it has a binding request. Until
        // then the generation, in upper case and without braces, stands in for it.
        std::string connection = generation.toString(QUuid::WithoutBraces).toUpper().toStdString();
        if (session)
            if (const auto request = session->bindingDiagnosticRequest()) connection = request->tapUUID;
        m_deps.externalMeasurementTrace->record(connection, source.pid, text, clockNow());
    }
    // A session that is still starting has its measurements stored and traced but not shown,
    // because finishExternalStart sets the first status.
    if (session && session == m_externalSession) refreshExternalStatus(*session, source, false);
}

void AudioController::handleExternalRouteChange(const QUuid& generation, const sound::Source& source,
                                                const std::shared_ptr<sound::LabAudioSession>& session) {
    if (m_externalGeneration != generation) return;
    logExternal(language::composeText("输出路由变化 pid=%@\n%@",
                                      {std::to_string(source.pid), session ? session->lastMeasurement() : std::string()}));
    handleOutputDeviceChange();
}

// With following on, the session is stopped and the loop is left to find the source again. With a
// fixed source, m_externalSource stays published while a timed reconnection tries to take over the
// same process.
void AudioController::handleOutputDeviceChange() {
    if (m_externalReleaseBlocked) {
        showReleaseBlocked();
        return;
    }
    if (!m_assistanceEnabled || !m_externalSource) return;
    // Copied because stopping or a failed release clears the member, while the reconnection still
    // needs to know which process to look for.
    const sound::Source source = *m_externalSource;
    if (m_automaticSourceEnabled) {
        if (!stopExternalSession(false)) return;
        m_automaticPolicy = {};
        // Comes after the stop, which would otherwise leave its own idle text showing.
        setExternalStatus(Phase::waiting, kFollowingDeviceChangeDetail);
        return;
    }
    // Makes the answer of a start still under way from an earlier reconnection stale, so that
    // session is released instead of installed.
    newExternalGeneration();
    bool released = !m_externalReleaseBlocked;
    // The member is emptied before the stop is requested, so nothing called during the release
    // sees the old session as installed.
    if (const auto session = std::exchange(m_externalSession, nullptr)) {
        // A release found unconfirmed only later gives the source up then.
        const QPointer<AudioController> self(this);
        released = confirmExternalRelease(session, [self] {
            if (!self || !self->m_externalReleaseBlocked) return;
            self->publish(self->m_externalSource, kNoSource, &AudioController::externalSourceChanged);
            self->refreshHasVerifiedExternalAudio();
        });
    }
    m_externalPresentation.reset();
    m_externalMeasurement.clear();
    m_externalReconnectTask = 0;
    if (released) {
        setExternalStatus(Phase::waiting, kFixedDeviceChangeDetail);
        // The number must be stored before the coroutine is called. An older loop still sleeping
        // finds a different number when it wakes and ends, so one reconnection goes on.
        m_externalReconnectTask = ++m_externalReconnectCounter;
        reconnectExternalSource(source, m_externalReconnectTask);
    } else {
        publish(m_externalSource, kNoSource, &AudioController::externalSourceChanged);
    }
    refreshHasVerifiedExternalAudio();
}

// The source is taken by value because the coroutine goes on after handleOutputDeviceChange has
// returned and its local copy is gone.
QCoro::Task<> AudioController::reconnectExternalSource(sound::Source source, std::uint64_t task) {
    const QPointer<AudioController> self(this);
    const double delay = m_deps.externalReconnectDelaySeconds;
    // A copy of the function in the coroutine's frame, so waiting does not depend on the
    // controller's member staying alive.
    const auto sleep = m_deps.sleep;
    for (int attempt = 1; attempt <= kReconnectTries; ++attempt) {
        co_await sleep(attempt * delay);
        // Everything may have changed during the wait, the controller's existence included, so the
        // pointer is tested first and the conditions are read anew on each attempt.
        if (!self || self->m_externalReconnectTask != task || !self->m_assistanceEnabled || self->m_externalReleaseBlocked)
            co_return;
        const auto& current = self->m_externalSource;
        if (!current || current->id != source.id || current->pid != source.pid) co_return;
        std::vector<sound::Source> listed;
        try {
            // A listing that throws leaves the list empty and takes the same way out as a source
            // that is no longer listed.
            listed = self->m_deps.listExternalSources();
        } catch (...) {
        }
        // Id and pid alone could match a new process that was given the old pid, so the start time
        // has to agree as well.
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const sound::Source& candidate) {
            return candidate.id == source.id && candidate.pid == source.pid &&
                   sameStartTime(candidate.startTime, source.startTime);
        });
        if (found == listed.end()) {
            self->publish(self->m_externalSource, kNoSource, &AudioController::externalSourceChanged);
            self->setExternalStatus(Phase::idle, kSourceGoneDetail);
            self->m_externalReconnectTask = 0;
            co_return;
        }
        ExternalStartAnswer answer;
        bool running = false;
        // Awaits just when the start was accepted. An answer that is already in does not suspend,
        // and a refused start, which gives no answer, is not waited for.
        if (self->startExternalSession(*found, answer.receiver())) running = co_await answer;
        if (!self) co_return;
        if (running) {
            self->m_externalReconnectTask = 0;
            co_return;
        }
        // Tested before the task number, since an unconfirmed release has already zeroed that
        // number and the check below would end the loop with the source still published.
        if (self->m_externalReleaseBlocked) {
            self->publish(self->m_externalSource, kNoSource, &AudioController::externalSourceChanged);
            self->m_externalReconnectTask = 0;
            co_return;
        }
        if (self->m_externalReconnectTask != task) co_return;  // stopped or replaced while it started
        // The first two failed attempts keep the source published and show that another try
        // follows. The third gives the source up, so the media card no longer names one that is
        // not connected.
        if (attempt < kReconnectTries) {
            self->setExternalStatus(Phase::waiting, kReconnectRetryDetail);
        } else {
            self->setExternalStatus(Phase::failed, kReconnectFailedDetail);
            self->publish(self->m_externalSource, kNoSource, &AudioController::externalSourceChanged);
            self->m_automaticPolicy = {};
            self->m_externalReconnectTask = 0;
        }
    }
}

bool AudioController::hasVerifiedExternalAudio() const {
    return !m_externalAudioSuspended && !m_externalReleaseBlocked && m_externalSession &&
           m_externalSession->hasVerifiedAudio();
}

// The value is computed from several members, so this has to be called after any of them changes.
// The last reported value is kept to emit the signal on real changes, and is stored first so a
// slot that calls back finds it settled.
void AudioController::refreshHasVerifiedExternalAudio() {
    const bool verified = hasVerifiedExternalAudio();
    if (verified == m_lastHasVerifiedExternalAudio) return;
    m_lastHasVerifiedExternalAudio = verified;
    emit hasVerifiedExternalAudioChanged();
}

}  // namespace quorvin::controller
