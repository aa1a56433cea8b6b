#pragma once
// The Unix-socket server that cmux bridge helpers (one per cmux surface running an agent) connect
// to. A helper announces its surface with a hello; afterwards the bridge asks it, one request at a
// time, which surface is focused ("identify") or to bring its own surface forward ("focus").
//
// Socket: "<directory>/bridge.sock", the directory owned by this user with mode exactly 0700, the
// socket 0600, peers of the same user only (SO_PEERCRED), a stale socket replaced only when nobody
// answers on it. Wire format: one JSON object per line, at most 8192 bytes before the line feed.
//
// All state lives on one worker thread named "com.quorvin.cmux-bridge"; the public operations may be
// called from any other thread. Completions run on the bridge thread; the coroutine forms resume on
// the caller's thread.
#include "app/terminals/CmuxTerminalIdentity.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QThread>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QObject;
class QTimer;
class QSocketNotifier;

namespace quorvin::terminals {

class CmuxTerminalBridge {
public:
    enum class Operation { identify, focus };

    struct Reply {
        bool ok = false;
        std::optional<CmuxTerminalIdentity> focused;  // always absent when ok is false
        friend bool operator==(const Reply&, const Reply&) = default;
    };

    // Shared by a waiting caller and the bridge thread; `id` is also the request's wire id.
    class Cancellation {
    public:
        explicit Cancellation(std::string id) : m_id(std::move(id)) {}
        const std::string& id() const { return m_id; }
        bool isCancelled() const {
            std::lock_guard guard(m_lock);
            return m_cancelled;
        }
        void markCancelled() {
            std::lock_guard guard(m_lock);
            m_cancelled = true;
        }
    private:
        std::string m_id;
        mutable std::mutex m_lock;
        bool m_cancelled = false;
    };

    using Completion = std::function<void(std::optional<Reply>)>;

    static constexpr std::size_t kMaxLineBytes = 8192;
    static constexpr std::size_t kReceiveBufferBytes = 4096;
    static constexpr double kSharedRequestTimeoutSeconds = 2.0;
    static constexpr const char* kSocketFileName = "bridge.sock";

    // "/tmp/velmoraine-cmux-" followed by the real user id.
    static std::string defaultSocketDirectory();
    // The process-wide bridge on the default directory with a 2-second request timeout.
    static CmuxTerminalBridge& shared();

    // Touches nothing on disk; the socket lives at "<socketDirectory>/bridge.sock".
    CmuxTerminalBridge(std::string socketDirectory, double requestTimeoutSeconds);
    ~CmuxTerminalBridge();
    CmuxTerminalBridge(const CmuxTerminalBridge&) = delete;
    CmuxTerminalBridge& operator=(const CmuxTerminalBridge&) = delete;

    const std::string& socketPath() const { return m_socketPath; }

    // Starts listening (a second call on a listening bridge answers true). Never call it from the
    // bridge thread.
    bool start();
    // Closes every helper connection; their pending requests end without a reply.
    void disconnectAll();

    // Sends one operation to the helper registered for `target`; `completion` runs once on the
    // bridge thread with the reply, or nullopt (no such helper, timeout, cancellation, closed).
    std::shared_ptr<Cancellation> request(Operation operation, CmuxTerminalIdentity target, Completion completion);
    void cancel(const std::shared_ptr<Cancellation>& cancellation);
    QCoro::Task<std::optional<Reply>> request(Operation operation, CmuxTerminalIdentity target,
                                              std::stop_token stop = {});

    // The one surface every answering helper reports as focused, or nullopt.
    void focusedSurface(std::function<void(std::optional<CmuxTerminalIdentity>)> completion);
    QCoro::Task<std::optional<CmuxTerminalIdentity>> focusedSurface();

    // True only on a reply with ok true.
    QCoro::Task<bool> focus(CmuxTerminalIdentity identity);

    // Snapshots, for diagnostics and tests.
    std::size_t connectionCount();
    std::vector<CmuxTerminalIdentity> registeredSurfaces();

    // ---- Pure parts of the protocol ---------------------------------------------------------------
    static std::optional<CmuxTerminalIdentity> parseHello(const nlohmann::json& object);
    static std::optional<std::pair<std::string, Reply>> parseReply(const nlohmann::json& object);
    static std::optional<CmuxTerminalIdentity> agreedFocusedSurface(const std::vector<std::optional<Reply>>& replies);
    static const char* toRaw(Operation operation);

private:
    using Clock = std::chrono::steady_clock;
    struct Request {
        Operation operation;
        std::shared_ptr<Cancellation> cancellation;
        Clock::time_point deadline;
        Completion completion;
    };
    struct Connection {
        std::string id;
        int fd = -1;
        QSocketNotifier* source = nullptr;
        std::string input;
        std::optional<CmuxTerminalIdentity> target;
        std::optional<Request> active;
        std::vector<Request> queued;  // oldest first
    };

    void runSync(const std::function<void()>& work);
    void runAsync(std::function<void()> work);
    void schedule(double seconds, std::function<void()> work);
    void rearmTimer();
    void runDueWork();

    bool startOnQueue();
    bool prepareSocketDirectory();
    bool removeStaleSocket();
    void acceptConnections();
    Connection* find(const std::string& connectionID);
    void closeConnection(const std::string& connectionID);
    void closeAllConnections();
    void readAvailable(const std::string& connectionID);
    bool handleMessage(const nlohmann::json& object, const std::string& connectionID);
    bool writeLine(const nlohmann::json& object, Connection& connection);
    void enqueue(Operation operation, CmuxTerminalIdentity target, std::shared_ptr<Cancellation> cancellation,
                 Completion completion);
    void sendNext(const std::string& connectionID);
    void expireRequest(const std::string& requestID, const std::string& connectionID);

    const std::string m_socketDirectory;
    const std::string m_socketPath;
    const double m_requestTimeoutSeconds;

    QThread m_thread;
    QObject* m_queue = nullptr;
    // Everything below is used on the bridge thread only.
    QTimer* m_timer = nullptr;
    std::multimap<Clock::time_point, std::function<void()>> m_deadlines;
    QSocketNotifier* m_listener = nullptr;
    int m_listenerFD = -1;
    std::map<std::string, std::unique_ptr<Connection>> m_connections;
    std::unordered_map<CmuxTerminalIdentity, std::string> m_targets;
};

}  // namespace quorvin::terminals
