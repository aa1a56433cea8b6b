/*
 * Keeps one connection per terminal and reports through four callbacks what the Codex thread in
 * that terminal is doing. Lasting facts sit in tables keyed by terminal ID, questions still
 * waiting for a reply mostly in tables keyed by request ID; a reply handler that is given only the
 * request ID finds its terminal and thread through the latter. Many steps also take the task they
 * belong to, so that work begun on an earlier connection can be told from the terminal's present
 * one. The tables carry no lock and rely on all work running on the observer's own thread.
 */
#pragma once
// The application's client of the Codex app servers that managed launchers registered: one
// WebSocket per terminal surface, the initialize handshake, the choice of the thread the user works
// in, its status and turn outcomes, reconnection with back-off, and a diagnostic text per terminal.
//
// Everything runs on the thread the observer lives on, with non-blocking I/O; the transport, the
// clock and the delayed work are injected so that tests drive the state machine deterministically.
#include "app/connections/codex/AppServerLifecycleEvent.h"
#include "app/connections/codex/AppServerMessageMetadata.h"
#include "app/connections/codex/AppServerStatusDeliveryGate.h"
#include "app/connections/codex/AppServerThreadStatus.h"
#include "app/connections/codex/CodexAppServerTransport.h"
#include "app/connections/common/DelayedWorkScheduler.h"
#include "app/connections/codex/ManagedCodexRegistration.h"

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quorvin::connections {

class CodexAppServerObserver : public QObject {
    Q_OBJECT
public:
    using OnStatus = std::function<void(const std::string& terminalID, const std::string& threadID, AppServerThreadStatus)>;
    using OnLifecycleEvent = std::function<void(const std::string& terminalID, const AppServerLifecycleEvent&)>;
    using OnThreadIdentified = std::function<void(const std::string& terminalID, const std::string& threadID)>;
    using OnDiagnostic = std::function<void(const std::string& terminalID, const std::string& text)>;

    // A member left unset selects the default named beside it, so callers can pass {} and a test
    // fills in what it wants to steer. A test that replaces both the clock and the scheduler has
    // to advance them together, because delays are armed with one and request times are taken from
    // the other.
    struct Dependencies {
        CodexAppServerTransportFactory transportFactory;       // default: QWebSocket
        std::function<double()> uptime;                         // default: monotonic seconds
        std::shared_ptr<DelayedWorkScheduler> scheduler;        // default: timers on this thread
    };

    // 32 MiB (32 * 1024 * 1024), in the signed 64-bit type that the transport factory takes for
    // its message limit.
    static constexpr std::int64_t kMaximumMessageBytes = 33554432;
    // Starting value of m_nextRequestID; numbers below 100 are thereby left free for messages that
    // do not draw from the counter.
    static constexpr std::int64_t kFirstRequestID = 100;
    static constexpr int kMaximumRetryCount = 5;
    // Upper bound in seconds for the back-off, so that a growing retry count cannot stretch the
    // wait without end.
    static constexpr double kMaximumReconnectDelaySeconds = 30.0;
    static constexpr double kDiscoveryIntervalSeconds = 2.0;
    static constexpr double kLoadedListMinimumSpacingSeconds = 0.5;
    static constexpr double kOutstandingRequestPatienceSeconds = 5.0;
    static constexpr double kBusyPollSeconds = 1.0;
    static constexpr double kQuietPollSeconds = 5.0;
    static constexpr double kIdleObservationPatienceSeconds = 5.0;
    static constexpr double kBackgroundRecheckSeconds = 1.0;
    // The WebSocket protocol's standard close codes: 1000 for a connection that has served its
    // purpose, 1001 for an endpoint that is going away. They are handed to the transport's cancel.
    static constexpr int kCloseNormal = 1000;
    static constexpr int kCloseGoingAway = 1001;
    // Bounds of our own so that no table grows without end.
    static constexpr std::size_t kMaximumTerminals = 64;
    // The limit for m_deliveredTurnIDs; m_deliveredTurnOrder tells which ID is the oldest and so
    // the first to go when it is reached.
    static constexpr std::size_t kMaximumDeliveredTurnIDs = 4096;

    CodexAppServerObserver(OnStatus onStatus, OnLifecycleEvent onLifecycleEvent, OnThreadIdentified onThreadIdentified,
                           OnDiagnostic onDiagnostic, Dependencies dependencies = {}, QObject* parent = nullptr);
    ~CodexAppServerObserver() override;

    // Both return at once; the work runs later on the observer's thread.
    void connect(const ManagedCodexRegistration& registration);
    // This name and connect hide the QObject functions of the same names, so signal wiring inside
    // this class has to be written QObject::connect.
    void disconnect(const std::string& terminalID);
    // Runs now: closes every connection (close code 1001) and empties every table.
    void cancelAll();

    // Only ws:// to 127.0.0.1, ::1 or localhost with an explicit port is ever opened.
    static bool isAcceptedEndpoint(const std::string& endpoint);

private:
    using Task = std::shared_ptr<CodexAppServerTransport>;
    using WeakTask = std::weak_ptr<CodexAppServerTransport>;
    using WorkItem = std::shared_ptr<DelayedWorkScheduler::WorkItem>;

    // Names a thread together with the terminal it was asked for. Equality compares both fields,
    // so the same thread ID under two terminals makes two different pairs.
    struct TerminalThread {
        std::string terminalID;
        std::string threadID;
        friend bool operator==(const TerminalThread&, const TerminalThread&) = default;
    };
    // Snapshot of one idle check, stored with the requests it sends. When a reply arrives, its
    // generation can be compared with the terminal's entry in m_idleObservationGenerations, which
    // tells a check that was cancelled or replaced from the one still wanted.
    struct IdleObservationContext {
        std::string terminalID;
        std::string threadID;
        // A default-constructed QUuid is null, so a context that was never given a generation
        // cannot equal a freshly created one.
        QUuid generation;
        double requestedAt = 0;
    };
    // Carries the idle check along with the background count found earlier, because the outcome
    // reply arrives as a separate message and has to be judged against both.
    struct TurnMetadataRequest {
        IdleObservationContext observation;
        std::int64_t backgroundCount = 0;
        // Time of the outcome request itself, kept apart from observation.requestedAt so that the
        // two waits can be measured separately.
        double requestedAt = 0;
    };

    // Connections and reconnection.
    void openConnection(const ManagedCodexRegistration& registration);
    // The transport hands over one message per receive call, so receiving has to be armed again
    // after each message or the connection falls silent.
    void armReceive(const std::string& terminalID, const Task& task);
    void handleMessage(const CodexAppServerTransport::ReceiveResult& result, const std::string& terminalID, const Task& task);
    void failConnection(const std::string& terminalID, const std::string& reason);
    void resetConnectionState(const std::string& terminalID);
    void scheduleReconnect(const std::string& terminalID);
    void closeConnection(const std::string& terminalID);
    void emitDiagnostic(const std::string& text, const std::string& terminalID);
    // Compares against the terminal's entry in m_tasks. Completions arrive later than the call
    // that asked for them, so by then the terminal may have another connection or none.
    bool isCurrentTask(const std::string& terminalID, const Task& task) const;
    // Numbers come from one counter for all terminals. The request tables are keyed by the bare
    // number, so two terminals using the same one would overwrite each other's entries.
    std::int64_t takeRequestID();
    void send(const Task& task, const std::string& text);

    // Thread resolution.
    void discoveryTick(const std::string& terminalID, const Task& task);
    void requestLoadedThreads(const std::string& terminalID, const Task& task);
    void handleLoadedThreads(const std::string& message, const std::string& terminalID, const Task& task);
    // Gets no terminal ID; the request ID has to lead to the terminal and thread through
    // m_candidateRequests. handleResumeResponse works the same way with m_resumeRequests.
    void handleCandidateRead(const std::string& message, std::int64_t requestID, const Task& task);
    void handleResumeResponse(const std::string& message, std::int64_t requestID, const Task& task);
    void evaluateCandidates(const std::string& terminalID, const Task& task);
    void confirmMainThread(const std::string& threadID, const std::string& terminalID, const Task& task);
    void requestResume(const std::string& threadID, const std::string& terminalID, const Task& task);
    void reverifyMainThread(const std::string& terminalID, const Task& task, const std::string& reason);
    void retrySubscription(const std::string& threadID, const std::string& terminalID, const Task& task);
    void endCandidateSweep(const std::string& terminalID);

    // Status, idle confirmation and turn outcomes.
    void pollStatus(const std::string& threadID, const std::string& terminalID, const Task& task);
    void requestStatusRead(const std::string& threadID, const std::string& terminalID, const Task& task);
    bool handleStatusRead(const std::string& message, const AppServerMessageMetadata& metadata, std::int64_t requestID,
                          const TerminalThread& pair, const Task& task);
    bool handleStatusNotification(const std::string& message, const AppServerMessageMetadata& metadata,
                                  const std::string& terminalID, const Task& task);
    void handleTurnStarted(const std::string& message, const std::string& terminalID, const Task& task);
    void applyConfirmedThreadStatus(const std::string& terminalID, const std::string& threadID,
                                    AppServerThreadStatus status, const Task& task);
    void beginIdleObservation(const Task& task, const std::string& terminalID, const std::string& threadID);
    void cancelIdleObservation(const std::string& terminalID);
    bool isObservationCurrent(const IdleObservationContext& observation, const Task& task) const;
    void handleBackgroundTerminals(const std::string& message, const std::string& terminalID, const Task& task);
    void requestTurnOutcome(const Task& task, const IdleObservationContext& observation, std::int64_t backgroundCount);
    void handleTurnOutcome(const std::string& message, const AppServerMessageMetadata& metadata,
                           const std::string& terminalID, const Task& task);
    // A background-terminal or outcome request whose send fails is forgotten.
    void sendDroppingOnFailure(const Task& task, const std::string& text, std::int64_t requestID,
                               const std::string& terminalID);
    // Removes the bookkeeping of a request that did not go out; left in place, the entry would
    // wait for a reply that cannot come.
    void dropFailedRequest(std::int64_t requestID, const std::string& terminalID, const Task& task);
    void deliverStatus(const std::string& terminalID, const std::string& threadID, AppServerThreadStatus status,
                       bool awaitsOutcome);
    // Has to add the ID to both m_deliveredTurnIDs and m_deliveredTurnOrder: the set answers
    // lookups, the queue holds the order for trimming, and an ID in only one of them would break
    // the bound.
    void rememberDeliveredTurn(const std::string& turnID);
    void removeStatusReads(const std::string& terminalID);

    // Takes the table as an argument so that one body serves the four tables of WorkItem: status
    // polls, background polls, reconnects and discoveries. The body has to be visible wherever it
    // is instantiated.
    template <typename Map>
    static void cancelWork(Map& items, const std::string& terminalID);

    OnStatus m_onStatus;
    OnLifecycleEvent m_onLifecycleEvent;
    OnThreadIdentified m_onThreadIdentified;
    OnDiagnostic m_onDiagnostic;
    CodexAppServerTransportFactory m_transportFactory;
    std::function<double()> m_uptime;
    // Declared before the tables of work items. Members are destroyed in reverse order, so those
    // tables go before the observer lets go of its scheduler.
    std::shared_ptr<DelayedWorkScheduler> m_scheduler;

    std::map<std::string, Task> m_tasks;
    std::set<std::string> m_initializedTerminalIDs;
    std::map<std::string, std::string> m_monitoredThreadIDs;
    std::map<std::string, WorkItem> m_statusPolls;
    std::int64_t m_nextRequestID = kFirstRequestID;
    std::map<std::int64_t, IdleObservationContext> m_backgroundRequests;
    std::map<std::int64_t, TerminalThread> m_resumeRequests;
    std::map<std::string, std::string> m_subscribedThreadIDs;
    std::map<std::int64_t, TurnMetadataRequest> m_outcomeRequests;
    std::map<std::string, QUuid> m_idleObservationGenerations;
    std::map<std::string, AppServerThreadStatus> m_observedThreadStatuses;
    std::map<std::string, WorkItem> m_backgroundPolls;
    AppServerStatusDeliveryGate m_statusDeliveryGate;
    std::set<std::string> m_terminalIDsAwaitingTurnOutcome;
    std::set<std::string> m_deliveredTurnIDs;
    std::deque<std::string> m_deliveredTurnOrder;  // oldest first, to bound the set
    std::map<std::string, AppServerThreadStatus> m_latestStatuses;
    std::map<std::string, AppServerMessageMetadata> m_lastMessages;
    // Kept beyond the opening of the connection because scheduleReconnect is given only a terminal
    // ID and the registration is needed to open again.
    std::map<std::string, ManagedCodexRegistration> m_registrations;
    std::map<std::string, WorkItem> m_reconnects;
    std::map<std::string, int> m_retryCounts;
    std::map<std::string, WorkItem> m_discoveries;
    std::map<std::string, std::string> m_confirmedThreadIDs;
    std::map<std::int64_t, TerminalThread> m_candidateRequests;
    std::map<std::string, std::map<std::string, AppServerThreadStatus>> m_eligibleCandidates;
    std::map<std::string, std::set<std::string>> m_previouslyLoadedRoots;
    std::map<std::string, std::set<std::string>> m_previouslyBusyRoots;
    // Maps the other way round from the other request tables, terminal to request ID, so a
    // terminal has room for a single loaded-list request at a time.
    std::map<std::string, std::int64_t> m_discoveryRequests;
    std::map<std::string, double> m_discoveryStartedAt;
    std::set<std::string> m_unresolvedCandidates;
    std::map<std::string, std::string> m_subscriptionFailures;
    std::map<std::int64_t, TerminalThread> m_statusReadRequests;
};

}  // namespace quorvin::connections
