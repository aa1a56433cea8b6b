/*
 * Watches the Codex threads behind terminals over one connection each and reports status, turn
 * events and diagnostics through callbacks. After the handshake, a repeating discovery lists the
 * loaded threads, reads them and picks a main thread, which is then polled and subscribed to.
 * handleMessage matches responses to the request maps by id and arms the next receive. An idle
 * status is reported only after background terminals have been checked. Callbacks that return to a
 * connection hold weak references and test isCurrentTask, so events of a replaced connection have
 * no effect.
 */
#include "app/connections/codex/CodexAppServerObserver.h"

#include "app/connections/codex/AppServerMessages.h"
#include "app/connections/common/QtDelayedWorkScheduler.h"
#include "app/connections/codex/WebSocketAppServerTransport.h"

#include "app/language/Localize.h"
#include "app/platform/Logging.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace quorvin::connections {
namespace {

const QLoggingCategory& lcCodexAppServer() { return platform::logCategory("CodexAppServer"); }

// A monotonic clock keeps waiting times right when the system time is changed. Only differences
// between two readings mean anything.
double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <typename Map, typename Predicate>
void eraseWhere(Map& map, Predicate predicate) {
    // erase returns the next valid iterator; advancing the erased one would be undefined
    // behaviour.
    for (auto it = map.begin(); it != map.end();) {
        if (predicate(it->second)) it = map.erase(it);
        else ++it;
    }
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return std::string_view(text).substr(0, prefix.size()) == prefix;
}

// The last `count` characters (code points) of UTF-8 text, all of it when shorter.
std::string lastCharacters(const std::string& text, std::size_t count) {
    std::size_t start = text.size();
    std::size_t taken = 0;
    while (start > 0 && taken < count) {
        --start;
        // Only bytes that begin a character are counted; UTF-8 continuation bytes have the form
        // 10xxxxxx and give 0x80 under this mask. For "aé" and a count of 1, the first step meets
        // the continuation byte 0xA9, the second meets 0xC3 and counts it, so the result is the
        // whole "é".
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++taken;
    }
    return text.substr(start);
}

std::string statusText(AppServerThreadStatus status) {
    switch (status) {
    case AppServerThreadStatus::idle: return "等待人类输入";
    case AppServerThreadStatus::active: return "AI 工作中";
    case AppServerThreadStatus::waitingOnApproval: return "需要权限";
    case AppServerThreadStatus::waitingOnUserInput: return "等待回答（取消后保持认知空间）";
    // deliverStatus words the unknown state itself and does not ask for a text here.
    case AppServerThreadStatus::unknown: break;
    }
    return "";
}

// Why a connection ended, as the user reads it. The socket's own words are Qt's English (or
// whatever language Qt was built with), so they go to the log and the user reads a sentence of ours.
std::string connectionFailureReason(const std::string& terminalID, const CodexAppServerTransport::Error& error) {
    qCWarning(lcCodexAppServer, "terminal=%s connection ended: %s %lld %s", terminalID.c_str(), error.domain.c_str(),
              static_cast<long long>(error.code), error.description.c_str());
    // The code may be read as a SocketError only in Qt's own domain; in another domain the same
    // number could mean something else.
    if (error.domain == "QAbstractSocket") {
        switch (static_cast<QAbstractSocket::SocketError>(error.code)) {
        case QAbstractSocket::ConnectionRefusedError: return "服务器拒绝连接";
        case QAbstractSocket::RemoteHostClosedError: return "服务器关闭了连接";
        case QAbstractSocket::SocketTimeoutError: return "连接超时";
        default: return "连接出错，详情已写入日志";
        }
    }
    return "服务器关闭了连接";
}

}  // namespace

CodexAppServerObserver::CodexAppServerObserver(OnStatus onStatus, OnLifecycleEvent onLifecycleEvent,
                                               OnThreadIdentified onThreadIdentified, OnDiagnostic onDiagnostic,
                                               Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_onStatus(std::move(onStatus)),
      m_onLifecycleEvent(std::move(onLifecycleEvent)),
      m_onThreadIdentified(std::move(onThreadIdentified)),
      m_onDiagnostic(std::move(onDiagnostic)),
      m_transportFactory(std::move(dependencies.transportFactory)),
      m_uptime(std::move(dependencies.uptime)),
      m_scheduler(std::move(dependencies.scheduler)) {
    // An empty dependency falls back to the WebSocket transport, the monotonic clock or a Qt
    // scheduler, so the rest of the code calls all three without checking.
    if (!m_transportFactory) m_transportFactory = WebSocketAppServerTransport::factory();
    if (!m_uptime) m_uptime = monotonicSeconds;
    if (!m_scheduler) m_scheduler = std::make_shared<QtDelayedWorkScheduler>(this);
}

CodexAppServerObserver::~CodexAppServerObserver() = default;

bool CodexAppServerObserver::isAcceptedEndpoint(const std::string& endpoint) {
    const QUrl url(QString::fromStdString(endpoint), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("ws") || url.port() <= 0) return false;
    if (!url.userInfo().isEmpty()) return false;
    const QString host = url.host();
    if (host == QLatin1String("localhost")) return true;
    // A host that is not an IP literal leaves the address null, which equals neither loopback
    // address. No name lookup takes place.
    const QHostAddress address(host);
    return address == QHostAddress(QHostAddress::LocalHost) || address == QHostAddress(QHostAddress::LocalHostIPv6);
}

// The work is deferred to the event loop, so a caller inside one of the observer's callbacks
// cannot change the maps while a handler is still using them. The registration is copied, and the
// call lapses if the observer is destroyed first.
void CodexAppServerObserver::connect(const ManagedCodexRegistration& registration) {
    QTimer::singleShot(0, this, [this, registration] { openConnection(registration); });
}

void CodexAppServerObserver::disconnect(const std::string& terminalID) {
    QTimer::singleShot(0, this, [this, terminalID] { closeConnection(terminalID); });
}

// Compares the transport object and not just the terminal, because the terminal may have been
// reconnected since. A null task never counts as current. Handlers test this on entry, so a late
// event of an old connection does nothing.
bool CodexAppServerObserver::isCurrentTask(const std::string& terminalID, const Task& task) const {
    const auto it = m_tasks.find(terminalID);
    return task && it != m_tasks.end() && it->second == task;
}

// One counter serves all terminals and kinds of request and is not reset on reconnect, so an id
// names one pending request across all maps and a late answer cannot match a newer request.
std::int64_t CodexAppServerObserver::takeRequestID() { return m_nextRequestID++; }

void CodexAppServerObserver::send(const Task& task, const std::string& text) {
    // Send errors are dropped here. Thread lists and status reads are asked for again by their
    // timers, whereas the idle check uses sendDroppingOnFailure, because its pending entry holds
    // up the next check.
    task->send(text, [](std::optional<CodexAppServerTransport::Error>) {});
}

// Must run before an entry is replaced, or the handle needed to cancel the older work would be
// lost. A missing terminal or a null item is tolerated.
template <typename Map>
void CodexAppServerObserver::cancelWork(Map& items, const std::string& terminalID) {
    const auto it = items.find(terminalID);
    if (it == items.end()) return;
    if (it->second) it->second->cancel();
    items.erase(it);
}

void CodexAppServerObserver::emitDiagnostic(const std::string& text, const std::string& terminalID) {
    qCInfo(lcCodexAppServer, "terminal=%s %s", terminalID.c_str(), text.c_str());
    if (m_onDiagnostic) m_onDiagnostic(terminalID, text);
}

// ---- Connections and reconnection -------------------------------------------------------------

void CodexAppServerObserver::openConnection(const ManagedCodexRegistration& registration) {
    if (registration.action != ManagedCodexRegistration::Action::connect) return;
    const std::string& t = registration.terminalSurfaceID;
    // An open connection is kept and the new registration ignored, so a repeated connect does not
    // restart the session. To change the endpoint, the terminal has to be disconnected first.
    if (m_tasks.count(t)) return;
    if (!registration.endpoint || !isAcceptedEndpoint(*registration.endpoint)) return;
    // The limit counts registrations and not open connections, so a terminal waiting to reconnect
    // keeps its place and is let in even when the table is full.
    if (!m_registrations.count(t) && m_registrations.size() >= kMaximumTerminals) {
        qCWarning(lcCodexAppServer, "terminal=%s ignored: too many observed terminals", t.c_str());
        return;
    }

    // scheduleReconnect looks here to decide whether to retry, so the registration has to be
    // stored before the connection can fail.
    m_registrations[t] = registration;
    cancelWork(m_reconnects, t);
    m_lastMessages.erase(t);

    const QUrl url(QString::fromStdString(*registration.endpoint), QUrl::StrictMode);
    Task task = m_transportFactory(url, registration.appServerToken, kMaximumMessageBytes);
    if (!task) return;
    // The task must be in the map before anything is sent or received, because armReceive and the
    // handlers act only on the terminal's current task.
    m_tasks[t] = task;
    // The monitored thread survives a reconnect and takes precedence over the registration's
    // thread, which may no longer be the main one.
    if (!m_monitoredThreadIDs.count(t) && registration.threadID) m_monitoredThreadIDs[t] = *registration.threadID;
    task->resume();
    emitDiagnostic(language::composeText("连接中 · %@", {*registration.endpoint}), t);
    send(task, appserver::initializeRequest(appserver::kInitializeRequestID));
    armReceive(t, task);
}

void CodexAppServerObserver::armReceive(const std::string& terminalID, const Task& task) {
    // Asks for a single message. Each handler path that keeps the connection has to arm again, or
    // the terminal falls silent.
    if (!isCurrentTask(terminalID, task)) return;
    QPointer<CodexAppServerObserver> self(this);
    // The callback is handed to the task itself, so a strong pointer in it could keep the task
    // alive through its own callback.
    WeakTask weakTask = task;
    task->receive([self, weakTask, terminalID](CodexAppServerTransport::ReceiveResult result) {
        const Task k = weakTask.lock();
        if (!self || !k) return;
        self->handleMessage(result, terminalID, k);
    });
}

void CodexAppServerObserver::handleMessage(const CodexAppServerTransport::ReceiveResult& result,
                                           const std::string& t, const Task& k) {
    // Tries the message first as an answer to a pending request, then as a notification. Candidate
    // and resume answers end here early; the other answers run on through the later handlers,
    // which ignore ids they do not know.
    if (!isCurrentTask(t, k)) return;
    if (result.error) {
        failConnection(t, connectionFailureReason(t, *result.error));
        return;
    }
    const std::string& message = result.message.value_or(std::string());
    const auto metadata = AppServerMessageMetadata::fromMessage(message);
    // Recorded before anything can fail below, so that the disconnect text can name the last
    // message received.
    m_lastMessages[t] = metadata;

    const bool initializeResult = appserver::isInitializeResult(message);
    // Only the handshake uses this id, so an answer without a result is a refusal. The connection
    // is given up and retried later.
    if (metadata.responseID == appserver::kInitializeRequestID && !initializeResult) {
        failConnection(t, "初始化被服务器拒绝");
        return;
    }
    // The terminal is marked as initialized at once, but discovery starts only from the send
    // callback of the initialized notification, so no thread request goes out ahead of it. A
    // second initialize result changes nothing.
    if (initializeResult && !m_initializedTerminalIDs.count(t)) {
        m_initializedTerminalIDs.insert(t);
        emitDiagnostic("服务器已连接 · 正在恢复会话", t);
        QPointer<CodexAppServerObserver> self(this);
        WeakTask weakTask = k;
        k->send(appserver::initializedNotification(), [self, weakTask, t](std::optional<CodexAppServerTransport::Error>) {
            const Task task = weakTask.lock();
            if (self && task) self->discoveryTick(t, task);
        });
    }

    if (const auto n = metadata.responseID) {
        const auto discovery = m_discoveryRequests.find(t);
        // Only the latest list request counts; the answer to an abandoned one is ignored.
        if (discovery != m_discoveryRequests.end() && discovery->second == *n) {
            m_discoveryRequests.erase(discovery);
            handleLoadedThreads(message, t, k);
        }
        if (m_candidateRequests.count(*n)) {
            handleCandidateRead(message, *n, k);
            armReceive(t, k);
            return;
        }
        if (m_resumeRequests.count(*n)) {
            handleResumeResponse(message, *n, k);
            armReceive(t, k);
            return;
        }
        const auto statusRead = m_statusReadRequests.find(*n);
        if (statusRead != m_statusReadRequests.end()) {
            // Copied because the erase destroys the entry, while the handler still needs the
            // terminal and thread.
            const TerminalThread pair = statusRead->second;
            m_statusReadRequests.erase(statusRead);
            // False means that the handler has already armed the next receive; going on to the end
            // would arm a second one for the same message.
            if (!handleStatusRead(message, metadata, *n, pair, k)) return;
        }
    }

    // These handlers recognise their own messages and pass over the rest. Only a status change of
    // a thread other than the confirmed one ends the chain early, having armed the next receive
    // itself.
    handleTurnOutcome(message, metadata, t, k);
    if (!handleStatusNotification(message, metadata, t, k)) return;
    handleTurnStarted(message, t, k);
    handleBackgroundTerminals(message, t, k);
    armReceive(t, k);
}

// Reports the break, clears the connection's state and plans a new attempt. The monitored thread
// and the registration survive the reset: the first names the thread whose status becomes unknown,
// the second lets scheduleReconnect proceed.
void CodexAppServerObserver::failConnection(const std::string& t, const std::string& reason) {
    const auto last = m_lastMessages.find(t);
    emitDiagnostic(last == m_lastMessages.end()
                       ? language::composeText("已断线 · %@ · 将自动重试", {reason})
                       : language::composeText("已断线 · %@；最后消息 %@ · %lld B · 将自动重试",
                                               {reason, last->second.kind, std::to_string(last->second.byteCount)}),
                   t);
    resetConnectionState(t);
    const auto monitored = m_monitoredThreadIDs.find(t);
    if (monitored != m_monitoredThreadIDs.end() && m_onStatus) {
        // Sent past the delivery gate, whose entry the reset has removed. The first status after a
        // reconnect is therefore reported even if it equals the last one before the break.
        m_onStatus(t, monitored->second, AppServerThreadStatus::unknown);
    }
    scheduleReconnect(t);
}

// Clears what holds for one connection only. The registration, retry count, monitored thread and
// last message stay for the reconnect, and the delivered turn ids stay so that a turn finished
// before the break is not announced twice. A terminal without entries is fine, since erasing a
// missing key does nothing.
void CodexAppServerObserver::resetConnectionState(const std::string& t) {
    m_discoveryRequests.erase(t);
    m_eligibleCandidates.erase(t);
    m_unresolvedCandidates.erase(t);
    m_previouslyLoadedRoots.erase(t);
    m_previouslyBusyRoots.erase(t);
    m_discoveryStartedAt.erase(t);
    m_confirmedThreadIDs.erase(t);
    m_subscriptionFailures.erase(t);
    m_initializedTerminalIDs.erase(t);
    m_subscribedThreadIDs.erase(t);
    m_idleObservationGenerations.erase(t);
    m_observedThreadStatuses.erase(t);
    m_statusDeliveryGate.remove(t);
    m_latestStatuses.erase(t);
    m_terminalIDsAwaitingTurnOutcome.erase(t);
    const auto ofTerminal = [&t](const TerminalThread& pair) { return pair.terminalID == t; };
    eraseWhere(m_candidateRequests, ofTerminal);
    eraseWhere(m_statusReadRequests, ofTerminal);
    eraseWhere(m_resumeRequests, ofTerminal);
    eraseWhere(m_backgroundRequests, [&t](const IdleObservationContext& o) { return o.terminalID == t; });
    eraseWhere(m_outcomeRequests, [&t](const TurnMetadataRequest& q) { return q.observation.terminalID == t; });
    const auto task = m_tasks.find(t);
    if (task != m_tasks.end()) {
        // The local copy keeps the task alive while it leaves the map. Erasing before cancelling
        // matters: a closing event raised by the cancel finds the task no longer current and
        // cannot trigger another reconnect.
        const Task k = task->second;
        m_tasks.erase(task);
        k->cancel(kCloseGoingAway);
    }
    cancelWork(m_statusPolls, t);
    cancelWork(m_backgroundPolls, t);
    cancelWork(m_discoveries, t);
}

void CodexAppServerObserver::scheduleReconnect(const std::string& t) {
    const auto registration = m_registrations.find(t);
    if (registration == m_registrations.end()) return;
    // The count rises before the delay is computed, so the first failure waits 2^1 = 2 s, the
    // second 4 s and the third 8 s, as far as the attempt limit and the maximum delay allow.
    // deliverStatus clears the count once a status gets through.
    const int previous = m_retryCounts.count(t) ? m_retryCounts[t] : 0;
    const int attempt = std::min(previous + 1, kMaximumRetryCount);
    m_retryCounts[t] = attempt;
    const double delay = std::min(std::pow(2.0, attempt), kMaximumReconnectDelaySeconds);
    cancelWork(m_reconnects, t);
    QPointer<CodexAppServerObserver> self(this);
    m_reconnects[t] = m_scheduler->schedule(delay, [self, t, stored = registration->second] {
        // A terminal disconnected during the wait has no registration any more and must not be
        // reopened.
        if (!self || !self->m_registrations.count(t)) return;
        self->openConnection(stored);
    });
}

void CodexAppServerObserver::closeConnection(const std::string& t) {
    // Removing the registration and the waiting reconnect makes this end final, unlike
    // failConnection.
    m_registrations.erase(t);
    m_retryCounts.erase(t);
    m_monitoredThreadIDs.erase(t);
    m_lastMessages.erase(t);
    cancelWork(m_reconnects, t);
    // Everything a failure resets, with a normal closure instead of "going away".
    const auto task = m_tasks.find(t);
    // Taken out of the map here, so that resetConnectionState finds no task and does not cancel it
    // again with the other close code.
    if (task != m_tasks.end()) {
        const Task k = task->second;
        m_tasks.erase(task);
        k->cancel(kCloseNormal);
    }
    resetConnectionState(t);
}

void CodexAppServerObserver::cancelAll() {
    // Stops work for all terminals without calling a listener, and unlike a single disconnect also
    // forgets the delivered turns.
    m_registrations.clear();
    for (auto& [terminal, item] : m_reconnects) if (item) item->cancel();
    m_reconnects.clear();
    m_retryCounts.clear();
    for (auto& [terminal, item] : m_discoveries) if (item) item->cancel();
    m_discoveries.clear();
    // The map is emptied before the tasks are cancelled, so an event raised by a cancel finds no
    // current task. The clear is needed because a moved-from map has no guaranteed content.
    const auto tasks = std::move(m_tasks);
    m_tasks.clear();
    for (const auto& [terminal, task] : tasks) task->cancel(kCloseGoingAway);
    m_initializedTerminalIDs.clear();
    m_monitoredThreadIDs.clear();
    for (auto& [terminal, item] : m_statusPolls) if (item) item->cancel();
    m_statusPolls.clear();
    for (auto& [terminal, item] : m_backgroundPolls) if (item) item->cancel();
    m_backgroundPolls.clear();
    m_backgroundRequests.clear();
    m_resumeRequests.clear();
    m_subscribedThreadIDs.clear();
    m_outcomeRequests.clear();
    m_idleObservationGenerations.clear();
    m_observedThreadStatuses.clear();
    m_statusDeliveryGate.deliveredByTerminalID.clear();
    m_terminalIDsAwaitingTurnOutcome.clear();
    m_deliveredTurnIDs.clear();
    m_deliveredTurnOrder.clear();
    m_latestStatuses.clear();
    m_lastMessages.clear();
    m_confirmedThreadIDs.clear();
    m_candidateRequests.clear();
    m_eligibleCandidates.clear();
    m_previouslyLoadedRoots.clear();
    m_previouslyBusyRoots.clear();
    m_discoveryRequests.clear();
    m_discoveryStartedAt.clear();
    m_unresolvedCandidates.clear();
    m_subscriptionFailures.clear();
    m_statusReadRequests.clear();
}

// ---- Thread resolution -------------------------------------------------------------------------

void CodexAppServerObserver::discoveryTick(const std::string& t, const Task& k) {
    if (!isCurrentTask(t, k)) return;
    // Discovery goes on after a main thread is confirmed, so a thread loaded later in the same
    // terminal is noticed. Calls from elsewhere replace the waiting timer, which keeps a single
    // chain of ticks per terminal.
    requestLoadedThreads(t, k);
    cancelWork(m_discoveries, t);
    QPointer<CodexAppServerObserver> self(this);
    WeakTask weakTask = k;
    m_discoveries[t] = m_scheduler->schedule(kDiscoveryIntervalSeconds, [self, weakTask, t] {
        const Task task = weakTask.lock();
        if (self && task) self->discoveryTick(t, task);
    });
}

void CodexAppServerObserver::requestLoadedThreads(const std::string& t, const Task& k) {
    if (!isCurrentTask(t, k)) return;
    const double now = m_uptime();
    const auto started = m_discoveryStartedAt.find(t);
    // Without an earlier request the elapsed time is infinite, so the first list is asked for at
    // once.
    const double elapsed = started == m_discoveryStartedAt.end() ? INFINITY : now - started->second;
    const bool candidateOutstanding =
        std::any_of(m_candidateRequests.begin(), m_candidateRequests.end(),
                    [&t](const auto& entry) { return entry.second.terminalID == t; });
    // While the list or one of its reads is unanswered, the sweep gets a set time before it is
    // abandoned. Otherwise a minimum spacing applies, because notifications about other threads
    // also lead here and may come in bursts.
    const double required = (m_discoveryRequests.count(t) || candidateOutstanding) ? kOutstandingRequestPatienceSeconds
                                                                                   : kLoadedListMinimumSpacingSeconds;
    if (elapsed < required) return;
    // Answers to the abandoned sweep no longer find their ids and fall through without effect.
    endCandidateSweep(t);
    m_discoveryStartedAt[t] = now;
    const std::int64_t n = takeRequestID();
    m_discoveryRequests[t] = n;
    send(k, appserver::loadedThreadsRequest(n));
}

// Leaves the start time and the sets remembered from the last complete sweep alone, so neither the
// request spacing nor the comparison between sweeps is lost.
void CodexAppServerObserver::endCandidateSweep(const std::string& t) {
    m_discoveryRequests.erase(t);
    eraseWhere(m_candidateRequests, [&t](const TerminalThread& pair) { return pair.terminalID == t; });
    m_eligibleCandidates.erase(t);
    m_unresolvedCandidates.erase(t);
}

void CodexAppServerObserver::handleLoadedThreads(const std::string& message, const std::string& t, const Task& k) {
    endCandidateSweep(t);
    const auto ids = appserver::loadedThreadIDs(message);
    // Without a full list nothing is decided: the confirmed thread stays as it is, and the next
    // tick asks again.
    if (!ids || ids->empty()) {
        emitDiagnostic("服务器已连接 · 等待完整的可确认会话列表", t);
        return;
    }
    // This entry marks a running sweep even while it is empty; evaluateCandidates does nothing
    // without it.
    auto& eligible = m_eligibleCandidates[t];
    eligible.clear();
    const auto confirmed = m_confirmedThreadIDs.find(t);
    for (const auto& id : *ids) {
        // The confirmed thread is not read again here. It has its own polling, so its latest
        // status is used.
        if (confirmed != m_confirmedThreadIDs.end() && confirmed->second == id) {
            const auto latest = m_latestStatuses.find(t);
            eligible[id] = latest == m_latestStatuses.end() ? AppServerThreadStatus::unknown : latest->second;
            continue;
        }
        const std::int64_t n = takeRequestID();
        m_candidateRequests[n] = {t, id};
        send(k, appserver::threadReadRequest(id, n, false));
    }
    // If the list held only the confirmed thread, no read is pending and no answer would ever
    // settle the sweep, so it is settled here.
    evaluateCandidates(t, k);
}

void CodexAppServerObserver::handleCandidateRead(const std::string& message, std::int64_t n, const Task& k) {
    const auto request = m_candidateRequests.find(n);
    if (request == m_candidateRequests.end()) return;
    const TerminalThread pair = request->second;
    m_candidateRequests.erase(request);
    const auto eligibleID = appserver::eligibleRootThreadID(message);
    const auto read = appserver::threadReadResult(message, n);
    // The thread must be eligible, be the one asked for and have a readable status. A failure that
    // is not a clear exclusion marks the sweep as unresolved, which keeps evaluateCandidates from
    // choosing on partial knowledge.
    if (eligibleID && *eligibleID == pair.threadID && read) {
        m_eligibleCandidates[pair.terminalID][pair.threadID] = read->status;
    } else if (!appserver::isExcludedThread(message)) {
        m_unresolvedCandidates.insert(pair.terminalID);
    }
    evaluateCandidates(pair.terminalID, k);
}

// Settles a sweep after its last read and chooses at most one main thread. With a monitored thread
// among the candidates, a single newly loaded thread takes over, or, if none is new, a single
// newly busy one; otherwise the monitored thread stays. Without a monitored candidate, the only
// busy thread is taken, or else the only candidate.
void CodexAppServerObserver::evaluateCandidates(const std::string& t, const Task& k) {
    const bool readOutstanding = std::any_of(m_candidateRequests.begin(), m_candidateRequests.end(),
                                             [&t](const auto& entry) { return entry.second.terminalID == t; });
    if (readOutstanding) return;
    const auto sweep = m_eligibleCandidates.find(t);
    if (sweep == m_eligibleCandidates.end()) return;
    // Moved out and erased at once, so another call finds no running sweep and cannot decide the
    // same one twice.
    auto candidates = std::move(sweep->second);
    m_eligibleCandidates.erase(sweep);

    const auto confirmed = m_confirmedThreadIDs.find(t);
    if (confirmed != m_confirmedThreadIDs.end() && candidates.count(confirmed->second)) {
        // Notifications may have changed the confirmed thread's status since the list arrived, so
        // the value is refreshed before the busy test.
        const auto latest = m_latestStatuses.find(t);
        candidates[confirmed->second] = latest == m_latestStatuses.end() ? AppServerThreadStatus::unknown : latest->second;
    }
    // erase returns the number of elements removed, which reads and clears the mark in one step.
    const bool unresolved = m_unresolvedCandidates.erase(t) > 0;

    const auto loaded = m_previouslyLoadedRoots.find(t);
    const auto busyBefore = m_previouslyBusyRoots.find(t);
    std::optional<std::string> monitored;
    const auto monitoredEntry = m_monitoredThreadIDs.find(t);
    // A monitored thread that is no longer a candidate gives up its preference, so another thread
    // can be chosen.
    if (monitoredEntry != m_monitoredThreadIDs.end() && candidates.count(monitoredEntry->second)) {
        monitored = monitoredEntry->second;
    }

    std::optional<std::string> choice;
    // With a gap in the knowledge, only staying with the monitored thread is allowed. The
    // remembered sets are not replaced either, so a thread that could not be read can still count
    // as new in the next sweep.
    if (unresolved) {
        choice = monitored;
    } else {
        bool decided = false;
        // The first complete sweep has nothing to compare with and skips this test. If A and B
        // were loaded before, A is monitored and the list is now A, B, C, then C is chosen; with
        // A, B, C, D there are two new threads, which is ambiguous, so A stays.
        if (loaded != m_previouslyLoadedRoots.end() && monitored) {
            std::vector<std::string> fresh;
            for (const auto& [id, status] : candidates) if (!loaded->second.count(id)) fresh.push_back(id);
            if (fresh.size() == 1) {
                choice = fresh.front();
                decided = true;
            } else if (fresh.size() > 1) {
                choice = monitored;
                decided = true;
            }
        }
        std::set<std::string> busy;
        for (const auto& [id, status] : candidates) if (isBusy(status)) busy.insert(id);
        if (!decided) {
            if (busy.size() == 1) {
                const std::string& b = *busy.begin();
                if (!monitored) choice = b;
                else if (busyBefore != m_previouslyBusyRoots.end() && !busyBefore->second.count(b)) choice = b;
                else choice = monitored;
            } else if (monitored) {
                choice = monitored;
            } else if (candidates.size() == 1) {
                choice = candidates.begin()->first;
            }
        }
        std::set<std::string> ids;
        for (const auto& [id, status] : candidates) ids.insert(id);
        // Replaced only after the decision, since the tests above still read the old sets through
        // their iterators.
        m_previouslyLoadedRoots[t] = std::move(ids);
        m_previouslyBusyRoots[t] = std::move(busy);
    }

    if (choice) confirmMainThread(*choice, t, k);
    else emitDiagnostic("服务器已连接 · 等待可确认的主会话（暂无或多个候选）", t);
}

// Makes a thread the terminal's main one, then announces it, polls it and subscribes to it.
// Confirming the same thread again returns at once, so each sweep may call this without disturbing
// checks under way.
void CodexAppServerObserver::confirmMainThread(const std::string& x, const std::string& t, const Task& k) {
    const auto confirmed = m_confirmedThreadIDs.find(t);
    if (confirmed != m_confirmedThreadIDs.end() && confirmed->second == x) return;

    // Answers still under way were asked for under the previous choice; removing their ids keeps
    // them from acting on the new one.
    endCandidateSweep(t);
    cancelIdleObservation(t);
    m_observedThreadStatuses.erase(t);
    removeStatusReads(t);

    const auto monitored = m_monitoredThreadIDs.find(t);
    // If the thread was already monitored, as after a reconnect, its latest status and awaited
    // turn are kept. A real change ends the old thread with an unknown status, so the listener
    // does not hold on to its last one.
    if (monitored == m_monitoredThreadIDs.end() || monitored->second != x) {
        if (confirmed != m_confirmedThreadIDs.end() && m_onStatus) {
            m_onStatus(t, confirmed->second, AppServerThreadStatus::unknown);
        }
        m_terminalIDsAwaitingTurnOutcome.erase(t);
        cancelIdleObservation(t);
        m_latestStatuses.erase(t);
    }
    m_subscriptionFailures.erase(t);
    // Written only after the old thread has been reported, because the iterator above points at
    // this same entry.
    m_confirmedThreadIDs[t] = x;
    m_monitoredThreadIDs[t] = x;
    // A thread confirmed through thread/started was not in the last sweep; without this entry the
    // next sweep would count it as new.
    m_previouslyLoadedRoots[t].insert(x);
    if (m_onThreadIdentified) m_onThreadIdentified(t, x);
    if (m_initializedTerminalIDs.count(t)) {
        pollStatus(x, t, k);
        requestResume(x, t, k);
    }
}

void CodexAppServerObserver::requestResume(const std::string& x, const std::string& t, const Task& k) {
    // The thread is entered as subscribed when the request goes out, not when it is granted, so
    // repeated calls send nothing. To ask again after a refusal, the entry has to be removed
    // first.
    if (!isCurrentTask(t, k) || !m_initializedTerminalIDs.count(t)) return;
    const auto subscribed = m_subscribedThreadIDs.find(t);
    if (subscribed != m_subscribedThreadIDs.end() && subscribed->second == x) return;
    const TerminalThread pair{t, x};
    // Stops a second request while the first is unanswered, even if the subscribed entry has been
    // removed meanwhile.
    if (std::any_of(m_resumeRequests.begin(), m_resumeRequests.end(),
                    [&pair](const auto& entry) { return entry.second == pair; })) {
        return;
    }
    const std::int64_t n = takeRequestID();
    m_resumeRequests[n] = pair;
    m_subscribedThreadIDs[t] = x;
    send(k, appserver::threadResumeRequest(x, n));
}

void CodexAppServerObserver::handleResumeResponse(const std::string& message, std::int64_t n, const Task& k) {
    const auto request = m_resumeRequests.find(n);
    if (request == m_resumeRequests.end()) return;
    const TerminalThread pair = request->second;
    m_resumeRequests.erase(request);
    const auto monitored = m_monitoredThreadIDs.find(pair.terminalID);
    // The main thread may have changed while the answer was under way; the answer then says
    // nothing about the current one.
    if (monitored == m_monitoredThreadIDs.end() || monitored->second != pair.threadID) return;
    const auto read = appserver::threadReadResult(message, n);
    if (read && read->threadID == pair.threadID) {
        m_subscriptionFailures.erase(pair.terminalID);
        requestStatusRead(pair.threadID, pair.terminalID, k);
        return;
    }
    const std::string text = appserver::serverErrorDescription(message);
    // A refusal leaves the connection usable: status keeps coming from polling. The entry has to
    // be set before pollStatus runs, which picks the busy interval while it exists.
    m_subscriptionFailures[pair.terminalID] = text;
    emitDiagnostic(language::composeText("服务器已连接 · 订阅降级：%@ · 继续读取主会话状态", {text}), pair.terminalID);
    pollStatus(pair.threadID, pair.terminalID, k);
}

// Withdraws the confirmation and searches again when the main thread has become doubtful. The
// monitored id stays, so the next sweep still prefers that thread if it is a candidate.
void CodexAppServerObserver::reverifyMainThread(const std::string& t, const Task& k, const std::string& reason) {
    const auto confirmed = m_confirmedThreadIDs.find(t);
    if (confirmed == m_confirmedThreadIDs.end()) return;
    // Copied because the entry is erased next, while the id is still needed to report the unknown
    // status.
    const std::string c = confirmed->second;
    m_confirmedThreadIDs.erase(confirmed);
    cancelWork(m_statusPolls, t);
    cancelIdleObservation(t);
    // Otherwise a later confirmation of the same thread would find it already subscribed and send
    // no resume request.
    m_subscribedThreadIDs.erase(t);
    eraseWhere(m_resumeRequests, [&t](const TerminalThread& pair) { return pair.terminalID == t; });
    eraseWhere(m_outcomeRequests, [&t](const TurnMetadataRequest& q) { return q.observation.terminalID == t; });
    m_observedThreadStatuses.erase(t);
    m_terminalIDsAwaitingTurnOutcome.erase(t);
    deliverStatus(t, c, AppServerThreadStatus::unknown, false);
    emitDiagnostic(language::composeText("服务器已连接 · %@ · 重新核验主会话", {reason}), t);
    // If the spacing rule holds the list request back, the timer set by this tick brings it later.
    discoveryTick(t, k);
}

// ---- Status, idle confirmation and turn outcomes -----------------------------------------------

void CodexAppServerObserver::removeStatusReads(const std::string& t) {
    eraseWhere(m_statusReadRequests, [&t](const TerminalThread& pair) { return pair.terminalID == t; });
}

void CodexAppServerObserver::pollStatus(const std::string& x, const std::string& t, const Task& k) {
    const auto monitored = m_monitoredThreadIDs.find(t);
    // The polling chain ends by itself here once the connection is replaced or another thread is
    // monitored.
    if (!isCurrentTask(t, k) || monitored == m_monitoredThreadIDs.end() || monitored->second != x) return;
    requestStatusRead(x, t, k);
    cancelWork(m_statusPolls, t);
    const auto latest = m_latestStatuses.find(t);
    // An active thread or a failed subscription is polled at the busy interval. Idle and waiting
    // threads use the quiet one, since the subscription also brings their changes.
    const bool quick = m_subscriptionFailures.count(t) ||
                       (latest != m_latestStatuses.end() && latest->second == AppServerThreadStatus::active);
    QPointer<CodexAppServerObserver> self(this);
    WeakTask weakTask = k;
    m_statusPolls[t] = m_scheduler->schedule(quick ? kBusyPollSeconds : kQuietPollSeconds, [self, weakTask, x, t] {
        const Task task = weakTask.lock();
        if (self && task) self->pollStatus(x, t, task);
    });
}

void CodexAppServerObserver::requestStatusRead(const std::string& x, const std::string& t, const Task& k) {
    if (!isCurrentTask(t, k)) return;
    // At most one read per terminal is pending. The answer to a displaced read matches no id and
    // is ignored.
    removeStatusReads(t);
    const std::int64_t n = takeRequestID();
    m_statusReadRequests[n] = {t, x};
    send(k, appserver::threadReadRequest(x, n, false));
}

// Returns true when the caller should go on and arm the next receive, false when that has been
// done here.
bool CodexAppServerObserver::handleStatusRead(const std::string& message, const AppServerMessageMetadata& metadata,
                                              std::int64_t n, const TerminalThread& pair, const Task& k) {
    const std::string& t = pair.terminalID;
    const auto confirmed = m_confirmedThreadIDs.find(t);
    // An answer about a thread that is no longer the confirmed one is dropped.
    if (confirmed == m_confirmedThreadIDs.end() || confirmed->second != pair.threadID) return true;
    const auto read = appserver::threadReadResult(message, n);
    if (read && read->threadID == pair.threadID) {
        applyConfirmedThreadStatus(t, pair.threadID, read->status, k);
        return true;
    }
    // Only an explicit error starts a new search. An answer that is merely unreadable is passed
    // over, and the next poll asks again.
    if (startsWith(metadata.kind, "error response")) {
        reverifyMainThread(t, k, appserver::serverErrorDescription(message));
    }
    armReceive(t, k);
    return false;
}

// Follows the same rule as handleStatusRead: false tells the caller that the next receive is
// already armed.
bool CodexAppServerObserver::handleStatusNotification(const std::string& message,
                                                      const AppServerMessageMetadata& metadata,
                                                      const std::string& t, const Task& k) {
    const auto update = appserver::threadStatusNotification(message);
    if (!update) return true;
    const std::string& y = update->threadID;
    // A new eligible thread becomes the main one without waiting for a sweep. While a resume of
    // that thread is pending, the notification may only be a reaction to it, so it is no reason to
    // confirm.
    if (metadata.kind == "notification thread/started") {
        const auto root = appserver::eligibleRootThreadID(message);
        const TerminalThread pair{t, y};
        const bool resuming = std::any_of(m_resumeRequests.begin(), m_resumeRequests.end(),
                                          [&pair](const auto& entry) { return entry.second == pair; });
        if (root && *root == y && !resuming) confirmMainThread(y, t, k);
    }
    const auto confirmed = m_confirmedThreadIDs.find(t);
    if (confirmed != m_confirmedThreadIDs.end() && confirmed->second == y) {
        // A pushed status is newer than a read still under way, whose answer could undo it. Both
        // steps must come before the status is applied, as that may begin a new idle check.
        removeStatusReads(t);
        cancelIdleObservation(t);
        applyConfirmedThreadStatus(t, y, update->status, k);
        return true;
    }
    // Activity in another thread may mean that the main thread has changed, so the list is asked
    // for again, subject to the spacing rule.
    requestLoadedThreads(t, k);
    armReceive(t, k);
    return false;
}

// Takes each status of the confirmed thread, whether read or pushed. Idle is not reported yet but
// starts the check for background work, unknown starts a new search, and the busy states are
// reported straight away.
void CodexAppServerObserver::applyConfirmedThreadStatus(const std::string& t, const std::string& y,
                                                        AppServerThreadStatus s, const Task& k) {
    const auto previous = m_observedThreadStatuses.find(t);
    // Must be worked out before the new status is stored. The subscription is retried only on the
    // step from not busy to busy; otherwise each poll of a working thread would send another
    // resume.
    const bool wasBusy = previous != m_observedThreadStatuses.end() && isBusy(previous->second);
    m_observedThreadStatuses[t] = s;
    if (s == AppServerThreadStatus::idle) {
        beginIdleObservation(k, t, y);
    } else if (s == AppServerThreadStatus::unknown) {
        reverifyMainThread(t, k, "会话已卸载或状态未知");
    } else {
        cancelIdleObservation(t);
        deliverStatus(t, y, s, true);
        if (!wasBusy && m_subscriptionFailures.count(t)) retrySubscription(y, t, k);
    }
}

void CodexAppServerObserver::retrySubscription(const std::string& x, const std::string& t, const Task& k) {
    // A new thread cannot be resumed until its first turn has been recorded, so a refusal at
    // confirmation is not final: each time the thread starts working, the subscription is asked for
    // again, and the session leaves one-second polling once it is granted.
    const auto subscribed = m_subscribedThreadIDs.find(t);
    if (subscribed != m_subscribedThreadIDs.end() && subscribed->second == x) m_subscribedThreadIDs.erase(subscribed);
    requestResume(x, t, k);
}

void CodexAppServerObserver::handleTurnStarted(const std::string& message, const std::string& t, const Task& k) {
    const auto event = appserver::lifecycleEvent(message);
    if (!event || event->kind != AppServerLifecycleEvent::Kind::turnStarted || !event->threadID) return;
    const std::string& z = *event->threadID;
    const auto confirmed = m_confirmedThreadIDs.find(t);
    // The event is not passed on for a thread other than the confirmed one; it only prompts a new
    // list.
    if (confirmed == m_confirmedThreadIDs.end() || confirmed->second != z) {
        requestLoadedThreads(t, k);
        return;
    }
    removeStatusReads(t);
    cancelIdleObservation(t);
    // Stored without delivering a status, which comes with the next notification or read. The mark
    // set below makes the turn's result be asked for once the thread is idle.
    m_observedThreadStatuses[t] = AppServerThreadStatus::active;
    m_terminalIDsAwaitingTurnOutcome.insert(t);
    if (m_onLifecycleEvent) m_onLifecycleEvent(t, AppServerLifecycleEvent::turnStarted(z));
}

// First step of confirming that an idle thread has really finished: it asks for the thread's
// background terminals, and handleBackgroundTerminals continues. The idle state has to be stored
// as observed before the call, or nothing happens.
void CodexAppServerObserver::beginIdleObservation(const Task& k, const std::string& t, const std::string& y) {
    const auto confirmed = m_confirmedThreadIDs.find(t);
    const auto observed = m_observedThreadStatuses.find(t);
    if (!isCurrentTask(t, k) || confirmed == m_confirmedThreadIDs.end() || confirmed->second != y ||
        observed == m_observedThreadStatuses.end() || observed->second != AppServerThreadStatus::idle) {
        return;
    }
    const double now = m_uptime();
    // A check under way can be at either of its two steps, so both tables are searched for its
    // start time.
    std::optional<double> pendingSince;
    for (const auto& [id, context] : m_backgroundRequests) {
        if (context.terminalID == t) {
            pendingSince = context.requestedAt;
            break;
        }
    }
    if (!pendingSince) {
        for (const auto& [id, request] : m_outcomeRequests) {
            if (request.observation.terminalID == t) {
                pendingSince = request.requestedAt;
                break;
            }
        }
    }
    if (pendingSince) {
        // Repeated idle polls leave a waiting check alone. Only one that has been pending too long
        // is dropped and started anew.
        if (now - *pendingSince < kIdleObservationPatienceSeconds) return;
        cancelIdleObservation(t);
    }
    cancelWork(m_backgroundPolls, t);
    const std::int64_t n = takeRequestID();
    // A fresh generation outdates the contexts of earlier checks, including copies held by timers.
    const QUuid generation = QUuid::createUuid();
    m_idleObservationGenerations[t] = generation;
    m_backgroundRequests[n] = IdleObservationContext{t, y, generation, now};
    sendDroppingOnFailure(k, appserver::backgroundTerminalsRequest(y, n), n, t);
}

// Removing the generation also disarms copies of the context that a delayed callback may still
// carry, since isObservationCurrent then fails for them.
void CodexAppServerObserver::cancelIdleObservation(const std::string& t) {
    cancelWork(m_backgroundPolls, t);
    eraseWhere(m_backgroundRequests, [&t](const IdleObservationContext& o) { return o.terminalID == t; });
    eraseWhere(m_outcomeRequests, [&t](const TurnMetadataRequest& q) { return q.observation.terminalID == t; });
    m_idleObservationGenerations.erase(t);
}

// An answer counts only on the same connection, for the same confirmed thread, while it is still
// idle and within the same check. Without the generation, a thread that went from idle to active
// and back would look unchanged, and an old answer would be accepted.
bool CodexAppServerObserver::isObservationCurrent(const IdleObservationContext& o, const Task& k) const {
    const auto confirmed = m_confirmedThreadIDs.find(o.terminalID);
    const auto observed = m_observedThreadStatuses.find(o.terminalID);
    const auto generation = m_idleObservationGenerations.find(o.terminalID);
    return isCurrentTask(o.terminalID, k) && confirmed != m_confirmedThreadIDs.end() &&
           confirmed->second == o.threadID && observed != m_observedThreadStatuses.end() &&
           observed->second == AppServerThreadStatus::idle && generation != m_idleObservationGenerations.end() &&
           generation->second == o.generation;
}

void CodexAppServerObserver::handleBackgroundTerminals(const std::string& message, const std::string& t, const Task& k) {
    const auto n = appserver::responseID(message);
    if (!n) return;
    const auto request = m_backgroundRequests.find(*n);
    if (request == m_backgroundRequests.end()) return;
    const IdleObservationContext o = request->second;
    m_backgroundRequests.erase(request);
    if (!isObservationCurrent(o, k)) return;
    const auto count = appserver::backgroundTerminalCount(message, *n);
    // An unreadable answer ends this check without a report. Its entry is gone, so the next idle
    // reading can start another.
    if (!count) return;
    // With no background terminals idle is certain and reported at once. The turn's result is
    // fetched only if a turn is awaited.
    if (*count == 0) {
        deliverStatus(o.terminalID, o.threadID, AppServerThreadStatus::idle, true);
        if (m_terminalIDsAwaitingTurnOutcome.count(o.terminalID)) requestTurnOutcome(k, o, 0);
        return;
    }
    // Background terminals are still there, so idle is held back until the latest turn shows
    // whether the work has ended.
    requestTurnOutcome(k, o, static_cast<std::int64_t>(*count));
}

void CodexAppServerObserver::requestTurnOutcome(const Task& k, const IdleObservationContext& o,
                                                std::int64_t backgroundCount) {
    if (!isObservationCurrent(o, k)) return;
    // One outcome request per terminal is enough; a second answer would only repeat the same
    // decision.
    if (std::any_of(m_outcomeRequests.begin(), m_outcomeRequests.end(),
                    [&o](const auto& entry) { return entry.second.observation.terminalID == o.terminalID; })) {
        return;
    }
    const std::int64_t n = takeRequestID();
    m_outcomeRequests[n] = TurnMetadataRequest{o, backgroundCount, m_uptime()};
    sendDroppingOnFailure(k, appserver::latestTurnRequest(o.threadID, n), n, o.terminalID);
}

// Second step of the idle check: it settles the status, announces a finished turn and, if work
// goes on, plans another check.
void CodexAppServerObserver::handleTurnOutcome(const std::string& message, const AppServerMessageMetadata& metadata,
                                               const std::string& t, const Task& k) {
    const auto n = appserver::responseID(message);
    if (!n) return;
    const auto request = m_outcomeRequests.find(*n);
    if (request == m_outcomeRequests.end()) return;
    const TurnMetadataRequest q = request->second;
    m_outcomeRequests.erase(request);
    const IdleObservationContext& o = q.observation;
    if (!isObservationCurrent(o, k)) return;
    const std::string& u = o.terminalID;
    const auto turn = appserver::latestTurn(message);
    // Background terminals alone do not mean work. With two of them, a turn in progress or an
    // unreadable turn gives active, while a completed turn gives idle. With none, the answer is
    // idle whatever the turn says.
    const bool stillWorking =
        q.backgroundCount > 0 && (!turn || turn->second == AppServerTurnStatus::inProgress);
    deliverStatus(u, o.threadID, stillWorking ? AppServerThreadStatus::active : AppServerThreadStatus::idle,
                  turn && turn->second == AppServerTurnStatus::inProgress);
    if (turn) {
        const auto& [turnID, status] = *turn;
        if (status == AppServerTurnStatus::completed || status == AppServerTurnStatus::failed) {
            // A completion is announced once: the terminal must be awaiting one and the turn must
            // be new. Both records are updated before the listener is called. Without the id test,
            // a later check could announce the same turn again.
            if (m_terminalIDsAwaitingTurnOutcome.count(u) && !m_deliveredTurnIDs.count(turnID)) {
                rememberDeliveredTurn(turnID);
                m_terminalIDsAwaitingTurnOutcome.erase(u);
                if (m_onLifecycleEvent) {
                    m_onLifecycleEvent(u, AppServerLifecycleEvent::turnCompleted(
                                              o.threadID, status == AppServerTurnStatus::failed));
                }
            }
        } else if (status == AppServerTurnStatus::interrupted) {
            // An interrupted turn ends the wait without an event. A turn still in progress leaves
            // the mark in place for a later check.
            m_terminalIDsAwaitingTurnOutcome.erase(u);
        }
    }
    if (startsWith(metadata.kind, "error response")) {
        emitDiagnostic("已就绪 · 会话状态正常，完成结果读取失败；不补读历史", u);
    }
    if (stillWorking) {
        cancelWork(m_backgroundPolls, u);
        QPointer<CodexAppServerObserver> self(this);
        WeakTask weakTask = k;
        m_backgroundPolls[u] = m_scheduler->schedule(kBackgroundRecheckSeconds, [self, weakTask, o] {
            const Task task = weakTask.lock();
            // The recheck starts only if nothing has changed during the wait. A new status of the
            // thread brings its own check and outdates this context.
            if (!self || !task || !self->isObservationCurrent(o, task)) return;
            self->beginIdleObservation(task, o.terminalID, o.threadID);
        });
    }
}

void CodexAppServerObserver::sendDroppingOnFailure(const Task& k, const std::string& text, std::int64_t n,
                                                   const std::string& t) {
    QPointer<CodexAppServerObserver> self(this);
    WeakTask weakTask = k;
    k->send(text, [self, weakTask, n, t](std::optional<CodexAppServerTransport::Error> error) {
        const Task task = weakTask.lock();
        // No answer will come to a request that was not sent. If its entry stayed, the check would
        // count as pending until its patience ran out.
        if (error && self && task) self->dropFailedRequest(n, t, task);
    });
}

void CodexAppServerObserver::dropFailedRequest(std::int64_t n, const std::string& t, const Task& k) {
    if (!isCurrentTask(t, k)) return;
    // The id stands in at most one of the two tables, and erasing a missing key does nothing.
    m_backgroundRequests.erase(n);
    m_outcomeRequests.erase(n);
}

// Keeps a bounded memory of announced turns: the set answers whether an id is known, the queue
// knows which is oldest. With a limit of 3, a fourth id pushes out the first. Both must hold the
// same ids, so the caller first checks that the id is new; a duplicate would stand twice in the
// queue.
void CodexAppServerObserver::rememberDeliveredTurn(const std::string& turnID) {
    m_deliveredTurnIDs.insert(turnID);
    m_deliveredTurnOrder.push_back(turnID);
    while (m_deliveredTurnOrder.size() > kMaximumDeliveredTurnIDs) {
        m_deliveredTurnIDs.erase(m_deliveredTurnOrder.front());
        m_deliveredTurnOrder.pop_front();
    }
}

void CodexAppServerObserver::deliverStatus(const std::string& t, const std::string& x, AppServerThreadStatus s,
                                           bool awaitsOutcome) {
    // These two records are updated before the gate, because the choice of main thread and of
    // polling interval needs the latest status even when it is a repeat that is not reported.
    if (s == AppServerThreadStatus::active && awaitsOutcome) m_terminalIDsAwaitingTurnOutcome.insert(t);
    m_latestStatuses[t] = s;
    if (!m_statusDeliveryGate.shouldDeliver(t, x, s)) return;
    // A newly reported status starts the backoff afresh, so the next failure waits only the
    // shortest delay.
    m_retryCounts.erase(t);
    std::string text;
    if (s == AppServerThreadStatus::unknown) {
        text = "服务器已连接 · 会话状态未知";
    } else {
        const auto failure = m_subscriptionFailures.find(t);
        text = failure == m_subscriptionFailures.end()
                   ? language::composeText("已就绪 · 会话 …%@ · %@", {lastCharacters(x, 6), statusText(s)})
                   : language::composeText("已就绪 · 会话 …%@ · %@ · 订阅降级：%@，状态读取正常",
                                           {lastCharacters(x, 6), statusText(s), failure->second});
    }
    emitDiagnostic(text, t);
    if (m_onStatus) m_onStatus(t, x, s);
}

}  // namespace quorvin::connections
