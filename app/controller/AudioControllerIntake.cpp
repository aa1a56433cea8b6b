// Hook-event intake: the three roads by which Claude Code sessions arrive (live hook events, tool
// decisions from telemetry, the replay of the event spool), the one handler they share, the
// session ledger that brings waiting sessions back after a restart, and the expiry of those.
#include "app/controller/AudioController.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <filesystem>

#include "app/activity/ClaudeSessionLedger.h"
#include "app/activity/ClaudeSessionLedgerStore.h"
#include "app/activity/CodexEventBridge.h"
#include "app/activity/EventSpool.h"
#include "app/connections/claude-code/ClaudeTelemetryBridge.h"
#include "app/connections/common/MoveItemsAside.h"
#include "app/controller/SerialWorker.h"
#include "app/controller/SoundDecision.h"
#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/support/AtomicFile.h"
#include "app/support/XdgPaths.h"

namespace quorvin::controller {
namespace {

using activity::CodexHookEvent;
using activity::WorkflowState;

// Counted from the latest event: with events at 0, 0.2 and 0.4 seconds, one save happens at about
// 0.75 seconds.
constexpr double kLedgerSaveDelaySeconds = 0.35;
constexpr double kJournalIntervalSeconds = 5;
constexpr double kRecoveryIntervalSeconds = 30;
// Without its token the telemetry receiver would accept no one; the token file could not be had
// (an unwritable data folder, or a path that is not a plain file of ours).
constexpr const char* kTelemetryTokenUnavailable = "授权闭环不可用：无法安全读取或创建授权密钥文件。";

// The state published for an event whose session the registry no longer holds.
WorkflowState stateWithoutSession(CodexHookEvent event) {
    switch (event) {
    case CodexHookEvent::sessionStart: return WorkflowState::awaitingHumanInput;
    case CodexHookEvent::userPromptSubmit: return WorkflowState::aiWorking;
    case CodexHookEvent::permissionRequest: return WorkflowState::needsPermission;
    case CodexHookEvent::stop: return WorkflowState::handoffToHuman;
    case CodexHookEvent::sessionEnd: return WorkflowState::unknown;
    case CodexHookEvent::postToolUse:
    case CodexHookEvent::postToolUseFailure:
    case CodexHookEvent::toolDecision: return WorkflowState::aiWorking;
    case CodexHookEvent::preToolUse: return WorkflowState::needsAnswer;
    }
    return WorkflowState::unknown;
}

std::set<std::string> orEmpty(const std::optional<std::set<std::string>>& ids) { return ids.value_or(std::set<std::string>{}); }

// Compares members, not sizes: going from {a} to {b} counts as a gain, while going from {a, b} to
// {a} does not. Callers use it to sound a cue for a newly pending item and stay quiet when one is
// resolved.
bool gainedAnId(const std::set<std::string>& before, const std::set<std::string>& after) {
    for (const auto& id : after) {
        if (!before.contains(id)) return true;
    }
    return false;
}

// 64 lower-case hexadecimal digits from two fresh UUIDs.
std::string freshEventId() {
    auto text = (QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128)).toLower();
    return text.toStdString();
}

// Runs `work` on the global thread pool; the caller resumes on its own thread.
template <typename T>
QFuture<T> offMainThread(std::function<T()> work) {
    // A QPromise cannot be copied, so the pool's task and this function share it through a
    // pointer, which also keeps it alive until the work has finished.
    auto promise = std::make_shared<QPromise<T>>();
    auto future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

}  // namespace

// ---- Receivers --------------------------------------------------------------------------------

void AudioController::startEventBridge() {
    // Without a token the receiver is not created at all, and the published state says that
    // nothing is listening.
    const auto token = m_deps.receiverToken ? m_deps.receiverToken() : std::nullopt;
    if (!token) {
        publish(m_bridgeIsListening, false, &AudioController::bridgeIsListeningChanged);
        log("External", "hook-event receiver not started: no receiver token");
        return;
    }
    auto bridge = std::make_unique<activity::CodexEventBridge>(
        [this](bool listening) { receiveBridgeState(listening); },
        [this](activity::CodexEventEnvelope envelope) { receiveHookEnvelope(std::move(envelope)); },
        activity::CodexEventBridge::Configuration{.token = *token, .port = m_deps.eventBridgePort});
    // The bridge becomes a member after a successful start. On failure the local pointer destroys
    // it, so eventBridgePort goes on reporting 0.
    if (const auto started = bridge->start(); !started) {
        publish(m_bridgeIsListening, false, &AudioController::bridgeIsListeningChanged);
        log("External", "hook-event receiver not started: " + started.error);
        return;
    }
    m_eventBridge = std::move(bridge);
}

void AudioController::startClaudeTelemetryBridge() {
    // Claude Code sends this token to whatever its export endpoint names: a secret of its own.
    const auto token = m_deps.telemetryToken ? m_deps.telemetryToken() : std::nullopt;
    if (!token) {
        publish(m_claudeCodeIntegrationStatus, QString::fromUtf8(kTelemetryTokenUnavailable),
                &AudioController::claudeCodeIntegrationStatusChanged);
        return;
    }
    auto bridge = std::make_unique<connections::ClaudeTelemetryBridge>(
        [this](const connections::ClaudeToolDecision& decision) { receiveToolDecision(decision); }, *token,
        connections::ClaudeTelemetryBridge::Options{m_deps.telemetryPort, connections::ClaudeTelemetryBridge::kReadDeadline});
    // Set before start, so health reported while starting is not lost.
    bridge->onHealth = [this](const std::string& health) { receiveClaudeHealth(health); };
    // This receiver reports a failed start by throwing, unlike the hook-event receiver with its
    // returned error. The failed bridge is destroyed on return and the reason goes into the
    // integration status.
    try {
        bridge->start();
    } catch (const std::exception& error) {
        publish(m_claudeCodeIntegrationStatus, QString::fromStdString(language::composeText("授权闭环不可用：%@", {language::describeFailure(error, "ClaudeCode")})),
                &AudioController::claudeCodeIntegrationStatusChanged);
        return;
    }
    m_claudeTelemetryBridge = std::move(bridge);
}

// Zero means that no receiver is running, the same convention as telemetryBridgePort.
std::uint16_t AudioController::eventBridgePort() const { return m_eventBridge ? m_eventBridge->port() : 0; }

std::uint16_t AudioController::telemetryBridgePort() const {
    return m_claudeTelemetryBridge ? m_claudeTelemetryBridge->port() : 0;
}

// The receivers' callbacks pass through onMainThread, so published properties and session state
// are changed on one thread without locks.
void AudioController::receiveBridgeState(bool listening) {
    onMainThread([listening](AudioController& self) {
        self.publish(self.m_bridgeIsListening, listening, &AudioController::bridgeIsListeningChanged);
    });
}

// The envelope is moved into the posted task, which then owns it independently of the receiver.
// Events of other agent kinds are dropped here.
void AudioController::receiveHookEnvelope(activity::CodexEventEnvelope envelope) {
    onMainThread([envelope = std::move(envelope)](AudioController& self) {
        if (envelope.agentKind == activity::AgentKind::claudeCode) self.handleHookEvent(envelope, false);
    });
}

void AudioController::receiveToolDecision(connections::ClaudeToolDecision decision) {
    onMainThread([decision = std::move(decision)](AudioController& self) { self.handleToolDecision(decision); });
}

void AudioController::receiveClaudeHealth(std::string health) {
    onMainThread([health = std::move(health)](AudioController& self) {
        self.publish(self.m_claudeHealth, QString::fromStdString(health), &AudioController::claudeHealthChanged);
    });
}

// ---- Tool decisions ---------------------------------------------------------------------------

void AudioController::handleToolDecision(const connections::ClaudeToolDecision& decision) {
    // Turns a telemetry decision into an ordinary hook event, so it goes through the same ordering
    // gate, registry, ledger and cues as a live one.
    if (!m_claudeCodeIntegrationEnabled) return;
    const double now = wallNow();
    // A decision the filter turns down changes nothing: no health text, no spool entry and no
    // event.
    if (!m_claudeDecisionFilter.accept(decision, now)) return;
    // A text saying the receiver is unavailable is kept, so an arriving decision does not hide a
    // reported fault.
    if (!m_claudeHealth.contains(QString::fromUtf8("不可用"))) {
        publish(m_claudeHealth, QString::fromUtf8("授权接收器就绪 · 已收到决定"), &AudioController::claudeHealthChanged);
    }
    activity::CodexEventEnvelope envelope;
    envelope.hookEventName = CodexHookEvent::toolDecision;
    envelope.sessionId = decision.sessionId;
    envelope.agentKind = activity::AgentKind::claudeCode;
    envelope.toolUseId = decision.toolUseId;
    // The spool copy and the live event share this id. Once the gate has seen it live, the journal
    // passes it along as already seen when it reads the spool.
    envelope.eventId = freshEventId();
    envelope.observedAt = now;
    if (const auto spool = claudeSpoolDirectory()) {
        // Written on the ledger's worker to keep file access off the main thread. The result is
        // dropped on purpose: the live handling below does not depend on the copy, which serves a
        // later replay.
        m_ledgerQueue->submit([envelope, spool = *spool] { (void)activity::writeSpooledEvent(envelope, spool); });
    }
    handleHookEvent(envelope, false);
}

// ---- The one handler --------------------------------------------------------------------------

void AudioController::handleHookEvent(const activity::CodexEventEnvelope& received, bool replayed) {
    // Applies one event to the registry, the ledger and the published state. A replayed event goes
    // through the same state changes but makes no sound and sends no session signal.
    if (received.agentKind == activity::AgentKind::claudeCode) {
        if (!m_claudeCodeIntegrationEnabled) return;
        // The gate comes before anything else, so a rejected event touches neither the registry
        // nor the ledger.
        if (!m_claudeEventOrder.admit(received, wallNow())) return;
    }
    // A permission request paired with its announced tool call is no mere hint.
    const auto envelope = m_sessionRegistry.withAnnouncedToolUse(received);
    // A reference to the registry's own map, which apply changes. Whatever is needed from the
    // earlier state is therefore copied out first, and the session is looked up again afterwards.
    const auto& sessions = m_sessionRegistry.sessions();
    const auto before = sessions.find(envelope.sessionId);
    const bool hadSession = before != sessions.end();
    const auto questionsBefore = hadSession ? orEmpty(before->second.pendingQuestions) : std::set<std::string>{};
    // Kept to tell entering the permission state from staying in it when the cues are chosen.
    const bool wasBlocked = hadSession && before->second.workflowState == WorkflowState::needsPermission;
    const auto toolsBefore = hadSession ? orEmpty(before->second.pendingClaudeTools) : std::set<std::string>{};

    // The gate has already taken note of the event even if the registry does not apply it, so a
    // save is still scheduled, without naming a session.
    if (!m_sessionRegistry.apply(envelope)) {
        recordLedgerEvent(std::nullopt, std::nullopt);
        return;
    }
    // A live event confirms a restored session and takes it off the expiry list. A replayed one
    // puts it back below, because history does not show that the session is still running.
    m_restoredSessionIDs.erase(envelope.sessionId);
    recordLedgerEvent(envelope.sessionId, envelope.observedAt);
    if (replayed) {
        m_restoredSessionIDs.insert(envelope.sessionId);
    } else {
        publish(m_claudeCodeIntegrationStatus, QString::fromUtf8("已收到实时事件"),
                &AudioController::claudeCodeIntegrationStatusChanged);
        markToolVerified(terminals::AgentConnectionTool::claudeCLI);
    }
    publish(m_blockedSessionCount, static_cast<int>(m_sessionRegistry.sessionIdsAwaitingPermission().size()),
            &AudioController::blockedSessionCountChanged);
    const std::string agentName = envelope.agentKind == activity::AgentKind::claudeCode ? "Claude Code" : "Codex";
    publish(m_lastCodexEventDescription,
            QString::fromStdString(agentName + " · " + std::string(activity::toRaw(envelope.hookEventName)) + " · …" +
                                   lastSix(envelope.sessionId)),
            &AudioController::lastCodexEventDescriptionChanged);
    const auto after = sessions.find(envelope.sessionId);
    const bool hasSession = after != sessions.end();
    publish(m_workflowState, hasSession ? after->second.workflowState : stateWithoutSession(envelope.hookEventName),
            &AudioController::workflowStateChanged);
    // Replay stops here. The journal refreshes the foreground state once after the whole batch
    // instead of after every old event.
    if (replayed) return;
    emit hookSessionsChanged();

    const auto questionsAfter = hasSession ? orEmpty(after->second.pendingQuestions) : std::set<std::string>{};
    const auto toolsAfter = hasSession ? orEmpty(after->second.pendingClaudeTools) : std::set<std::string>{};
    // Sounds on entering the permission state, or when another tool joins while already blocked:
    // {a} becoming {a, b} sounds again, {a, b} becoming {a} stays quiet.
    if (m_workflowState == WorkflowState::needsPermission && (!wasBlocked || gainedAnId(toolsBefore, toolsAfter)) &&
        m_assistanceEnabled) {
        requestCue(Earcon::permission, false);
    }
    if (gainedAnId(questionsBefore, questionsAfter)) requestCue(Earcon::question, true);
    if (envelope.hookEventName == CodexHookEvent::stop) requestCue(Earcon::completion, false);
    // No tool id after the pairing step means the request cannot be tied to one tool call. The
    // health text says so and an event cue is used. Questions to the user are excluded, as they
    // have a cue of their own.
    if (envelope.hookEventName == CodexHookEvent::permissionRequest && !envelope.toolUseId &&
        envelope.toolName.value_or("") != activity::CodexSessionRegistry::kAskUserQuestionTool) {
        publish(m_claudeHealth, QString::fromUtf8("授权仅提示 · 无法唯一配对工具调用"), &AudioController::claudeHealthChanged);
        if (m_assistanceEnabled) requestCue(Earcon::permission, true);
    }
    // An empty identifier means that no terminal surface has the focus, and is passed on as no
    // value instead of an empty string.
    refreshForegroundState(m_focusedTerminalSurfaceID.isEmpty()
                               ? std::nullopt
                               : std::optional<std::string>(m_focusedTerminalSurfaceID.toStdString()));
}

// The hook in the dependencies is told first, whichever way the sound is then played. An event cue
// takes precedence over the kind of earcon, so a completion goes to playCue just when it is not
// one.
void AudioController::requestCue(Earcon earcon, bool eventCue) {
    if (m_deps.cueRequested) m_deps.cueRequested(earcon, eventCue);
    if (eventCue) {
        playEventCue(earcon);
    } else if (earcon == Earcon::completion) {
        playCue(earcon);
    } else {
        playEarcon(earcon);
    }
}

// ---- Ledger -----------------------------------------------------------------------------------

void AudioController::recordLedgerEvent(const std::optional<std::string>& sessionId, std::optional<double> time) {
    // Updates the ledger in memory at once and delays the file. An event without a time of its own
    // is recorded at the current wall time.
    m_claudeLedger.record(m_sessionRegistry.sessions(), sessionId, time.value_or(wallNow()));
    // Every event takes a new number and starts its own timer. A timer that wakes to find a newer
    // number does nothing, so a burst of events ends in one write.
    const auto generation = ++m_ledgerSaveGeneration;
    m_pendingLedgerSave = generation;
    runLedgerSave(generation);
}

QCoro::Task<> AudioController::runLedgerSave(std::uint64_t generation) {
    QPointer<AudioController> self(this);
    const auto sleep = m_deps.sleep;
    co_await sleep(kLedgerSaveDelaySeconds);
    if (!self || self->m_ledgerSaveGeneration != generation) co_return;
    self->saveLedger();
}

void AudioController::saveLedger() {
    // Zero marks that no save is waiting any more; from here the queued job holds its own copy of
    // the ledger.
    m_pendingLedgerSave = 0;
    // The gate and the resolved tools join the ledger when it is saved, not at every event.
    m_claudeLedger.eventOrder = m_claudeEventOrder;
    m_claudeLedger.resolvedTools = m_sessionRegistry.resolvedClaudeTools();
    // A full ledger (a thousand remembered event ids) takes a millisecond or two to encode: the
    // worker encodes a copy and skips it when it holds the bytes of the last write started.
    m_ledgerQueue->submit([this, self = QPointer<AudioController>(this), ledger = m_claudeLedger] {
        auto bytes = activity::encodeLedgerFile(ledger);
        // Compared and changed on the worker, whose jobs run one after another. The job uses
        // members directly, so the queue has to be finished with before the controller goes.
        if (m_lastLedgerData == bytes) return;
        // Remembered before the write is tried. If the write fails the memory is cleared again,
        // otherwise an identical later save would be skipped with nothing on disk.
        m_lastLedgerData = bytes;
        if (writeLedgerData(bytes, m_ledgerPath)) return;
        m_lastLedgerData.reset();  // the next save writes again
        // The status is a published property, so the failure is sent back to the controller's
        // thread, where the guarded pointer is tested before use.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (!self) return;
                self->publish(self->m_sessionRecoveryStatus, QString::fromUtf8("状态保存失败 · 重启恢复不可用"),
                              &AudioController::sessionRecoveryStatusChanged);
            },
            Qt::QueuedConnection);
    });
}

bool AudioController::writeLedgerData(const std::string& bytes, const std::string& path) {
    std::error_code error;
    // The return value is false for a folder that already exists, so the error code decides. Mode
    // 0600 leaves the session records readable by their owner alone.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    return !error && support::writeFileAtomically(path, bytes, {.mode = 0600});
}

void AudioController::waitForLedgerWrites() {
    // An empty job queued behind the earlier ones: when it has run, they are done. A save still
    // waiting out its delay has not been queued yet and is not covered.
    m_ledgerQueue->sync([] {});
}

// Brings back sessions, gate and resolved tools before new events are handled. A missing file
// passes silently as a first run, an unreadable one is shown, and neither starts the expiry loop.
void AudioController::loadClaudeLedger() {
    if (!m_claudeCodeIntegrationEnabled) return;
    // One small read at start, before any receiver runs: bounded, never through a link, and never
    // waiting on what is not a regular file (a FIFO), since it runs on the main thread.
    auto loaded = activity::ClaudeSessionLedgerStore(m_ledgerPath).load();
    if (loaded.status == activity::ClaudeSessionLedgerStore::LoadStatus::missing) return;
    if (loaded.status == activity::ClaudeSessionLedgerStore::LoadStatus::unreadable) {
        publish(m_sessionRecoveryStatus, QString::fromUtf8("状态记录不可读取 · 等待新事件"),
                &AudioController::sessionRecoveryStatusChanged);
        return;
    }
    m_claudeLedger = std::move(loaded.ledger);
    // The remembered event ids come back with the gate, so the journal can leave out spooled
    // events that were handled before the restart. A ledger without a gate begins with an empty
    // one.
    m_claudeEventOrder = m_claudeLedger.eventOrder.value_or(activity::ClaudeEventOrderGate{});
    m_sessionRegistry.restoreResolvedClaudeTools(
        m_claudeLedger.resolvedTools.value_or(activity::CodexSessionRegistry::ResolvedTools{}));
    const auto recent = m_claudeLedger.recentSessions(wallNow());
    m_sessionRegistry.restore(recent);
    m_restoredSessionIDs.clear();
    // Each recent session is marked as unconfirmed until a live event arrives for it or it
    // expires.
    for (const auto& session : recent) m_restoredSessionIDs.insert(session.sessionId);
    publish(m_sessionRecoveryStatus,
            QString::fromStdString(language::composeText("恢复 %lld 个近期会话 · 待新事件确认", {std::to_string(recent.size())})),
            &AudioController::sessionRecoveryStatusChanged);
    publish(m_blockedSessionCount, static_cast<int>(m_sessionRegistry.sessionIdsAwaitingPermission().size()),
            &AudioController::blockedSessionCountChanged);
    // The number has to be stored before the loop is called, because the loop ends as soon as it
    // finds a different one.
    m_recoveryExpiryGeneration = ++m_taskGenerations;
    runRecoveryExpiry(m_recoveryExpiryGeneration);
}

// ---- Journal replay ---------------------------------------------------------------------------

std::optional<std::string> AudioController::claudeSpoolDirectory() const {
    // No support folder means no spool, so decisions are not written for replay and the journal
    // does not start.
    if (!m_claudeSupportDirectory) return std::nullopt;
    return (std::filesystem::path(*m_claudeSupportDirectory) / "events").string();
}

void AudioController::startClaudeJournal() {
    const auto spool = claudeSpoolDirectory();
    if (!spool) return;
    const auto generation = m_claudeJournalGeneration = ++m_taskGenerations;
    // The first pass starts from the event loop, never inside the call that started the journal: a
    // read the pool finished before it is awaited resumes at once, so whether the pass (and the
    // expiry of restored sessions it brings) came before that call returned would hang on the
    // pool's speed. A controller gone before then starts no pass at all.
    QTimer::singleShot(0, this, [this, generation, spool = *spool] {
        // Asked again when the timer fires, since the journal may have been stopped or started
        // anew in the meantime.
        if (m_claudeJournalGeneration == generation) runClaudeJournal(generation, spool);
    });
}

// Zero matches no running pass. A sleeping loop ends when it wakes, and a batch still being read
// is thrown away when the read returns.
void AudioController::stopClaudeJournal() { m_claudeJournalGeneration = 0; }

// Reads the spool every few seconds and feeds what it finds through the shared handler. The path
// is taken by value because the loop outlives the call that started it.
QCoro::Task<> AudioController::runClaudeJournal(std::uint64_t generation, std::string spool) {
    QPointer<AudioController> self(this);
    const auto sleep = m_deps.sleep;
    for (;;) {
        if (!self || self->m_claudeJournalGeneration != generation) co_return;
        // With the integration off the loop keeps waiting without reading, so switching it on
        // again needs no new journal.
        if (self->m_claudeCodeIntegrationEnabled) {
            // The ids and the time are copied on the main thread, so the read on the pool thread
            // does not touch the gate while events change it.
            std::set<std::string> seen;
            for (const auto& [id, time] : self->m_claudeEventOrder.seen()) seen.insert(id);
            const double now = self->wallNow();
            // Named, not a temporary of the co_await expression: GCC 12 destroys captured
            // temporaries there twice.
            std::function<std::vector<activity::CodexEventEnvelope>()> read = [spool, now, seen] {
                return activity::readSpooledEvents(spool, now, seen);
            };
            auto future = offMainThread(std::move(read));
            const auto envelopes = co_await future;
            if (!self || self->m_claudeJournalGeneration != generation) co_return;
            const auto focused = [&self] {
                return self->m_focusedTerminalSurfaceID.isEmpty()
                           ? std::nullopt
                           : std::optional<std::string>(self->m_focusedTerminalSurfaceID.toStdString());
            };
            // The integration is tested again, because it may have been switched off while the
            // coroutine waited for the read.
            if (!envelopes.empty() && self->m_claudeCodeIntegrationEnabled) {
                // Marked as replayed, so old permission requests and completions update the state
                // without sounding their cues again.
                for (const auto& envelope : envelopes) self->handleHookEvent(envelope, true);
                self->publish(self->m_sessionRecoveryStatus, QString::fromUtf8("已核对本地事件记录 · 历史提示不重播"),
                              &AudioController::sessionRecoveryStatusChanged);
                self->refreshForegroundState(focused());
            }
            // Runs even when nothing new was found, so restored sessions are re-examined on every
            // pass instead of waiting for an event.
            if (!self->m_restoredSessionIDs.empty()) self->refreshForegroundState(focused());
        }
        co_await sleep(kJournalIntervalSeconds);
    }
}

// ---- Restored sessions ------------------------------------------------------------------------

void AudioController::expireRestoredSessions() {
    const double now = wallNow();
    // Expired ids are collected first, because erasing from the set while the loop walks it would
    // invalidate the iterator in use.
    std::set<std::string> expired;
    for (const auto& id : m_restoredSessionIDs) {
        if (m_claudeLedger.isExpired(id, now)) expired.insert(id);
    }
    if (!expired.empty()) {
        // The registry drops the sessions before the blocked count is published, so the count no
        // longer includes permissions that expired sessions were waiting for.
        m_sessionRegistry.expireClaudeSessions(expired);
        for (const auto& id : expired) m_restoredSessionIDs.erase(id);
        publish(m_sessionRecoveryStatus, QString::fromUtf8("历史状态已过期 · 等待新事件确认"),
                &AudioController::sessionRecoveryStatusChanged);
        publish(m_blockedSessionCount, static_cast<int>(m_sessionRegistry.sessionIdsAwaitingPermission().size()),
                &AudioController::blockedSessionCountChanged);
    }
    // With no restored session left the recovery loop has nothing to watch, and zero makes it end
    // at its next wake.
    if (m_restoredSessionIDs.empty()) m_recoveryExpiryGeneration = 0;
}

QCoro::Task<> AudioController::runRecoveryExpiry(std::uint64_t generation) {
    QPointer<AudioController> self(this);
    const auto sleep = m_deps.sleep;
    for (;;) {
        // The wait comes first because the sessions have just been loaded as recent. The
        // conditions after it end the loop if the ledger was loaded again or all restored sessions
        // were confirmed or expired.
        co_await sleep(kRecoveryIntervalSeconds);
        if (!self || self->m_recoveryExpiryGeneration != generation || self->m_restoredSessionIDs.empty()) co_return;
        self->refreshForegroundState(self->m_focusedTerminalSurfaceID.isEmpty()
                                         ? std::nullopt
                                         : std::optional<std::string>(self->m_focusedTerminalSurfaceID.toStdString()));
    }
}

// ---- Moving the records aside -----------------------------------------------------------------

std::optional<std::string> AudioController::moveClaudeRecordsAside(const std::string& claudeSupportDirectory) {
    const std::filesystem::path support(claudeSupportDirectory);
    // Stays empty when nothing was moved, so the caller gets a backup folder just when there is
    // one.
    std::optional<std::string> folder;
    // Run on the ledger's worker so no ledger or spool write from this controller overlaps the
    // move. The call waits for the job, which is why capturing locals by reference is sound.
    m_ledgerQueue->sync([&] {
        // The ledger file and the event spool are moved together, so a later start cannot rebuild
        // sessions from one after the other has been put away.
        const auto moved = connections::moveItemsAside({std::filesystem::path(m_ledgerPath), support / "events"},
                                                       support / "Backups");
        if (moved) folder = moved->string();
    });
    return folder;
}

}  // namespace quorvin::controller
