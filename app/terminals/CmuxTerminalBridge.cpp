/*
 * Listens on a Unix socket for helpers that each speak for one terminal surface, and sends them
 * JSON lines that ask what is focused or tell them to focus. One thread owns the sockets, the
 * timer and the tables of connections, targets and deadlines; other threads hand their work to it,
 * so the tables need no lock. A helper must say hello before its surface can be asked, and then
 * handles one request at a time while others queue. A request ends with the helper's reply, or
 * with nullopt on timeout, cancellation or a closed connection.
 */
#include "app/terminals/CmuxTerminalBridge.h"

#include "app/support/AcceptBackoff.h"
#include "app/support/JsonNesting.h"
#include "app/support/Uuid.h"
#include "app/terminals/CallbackAwaiter.h"
#include "app/terminals/TerminalHost.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvin::terminals {

namespace {

constexpr int kListenBacklog = 128;

// The path in an AF_UNIX address with its NUL terminator; false (errno ENAMETOOLONG) when the path
// does not fit the address's path field.
bool makeAddress(const std::string& path, sockaddr_un& address) {
    // Zeroing first is what supplies the NUL terminator, since the copy below writes only the
    // path's own bytes.
    std::memset(&address, 0, sizeof address);
    // The extra byte is for the NUL: with Linux's 108-byte field a path of 107 bytes fits and one
    // of 108 is refused.
    if (path.size() + 1 > sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool bindSocket(int fd, const std::string& path) {
    sockaddr_un address{};
    if (!makeAddress(path, address)) return false;
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Non-blocking and close-on-exec. Linux has no per-socket SIGPIPE switch; every send passes
// MSG_NOSIGNAL instead.
bool configureDescriptor(int fd) {
    // The existing status flags are read first so that adding O_NONBLOCK keeps them.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// Accepts both 1 and 1.0, because JSON writers differ in how they print whole numbers; the text
// "1" and the value true are refused.
bool isProtocolVersionOne(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<long long>() == 1;
    if (value.is_number_float()) return value.get<double>() == 1.0;
    return false;
}

bool hasExactlyKeys(const nlohmann::json& object, std::initializer_list<const char*> keys) {
    // Equal counts plus the presence of each listed key rule out extra keys, provided the list
    // itself has no repeats.
    if (!object.is_object() || object.size() != keys.size()) return false;
    for (const char* key : keys) {
        if (!object.contains(key)) return false;
    }
    return true;
}

}  // namespace

// ---- Construction and the bridge thread -----------------------------------------------------------

std::string CmuxTerminalBridge::defaultSocketDirectory() {
    // The user id gives each user a separate directory, for example /tmp/velmoraine-cmux-1000 for
    // user 1000.
    return "/tmp/velmoraine-cmux-" + std::to_string(::getuid());
}

CmuxTerminalBridge& CmuxTerminalBridge::shared() {
    // The first caller creates the bridge and starts its thread; the socket is not opened until
    // start() is called.
    static CmuxTerminalBridge bridge(defaultSocketDirectory(), kSharedRequestTimeoutSeconds);
    return bridge;
}

CmuxTerminalBridge::CmuxTerminalBridge(std::string socketDirectory, double requestTimeoutSeconds)
    : m_socketDirectory(std::move(socketDirectory)),
      m_socketPath(m_socketDirectory + "/" + kSocketFileName),
      m_requestTimeoutSeconds(requestTimeoutSeconds) {
    m_thread.setObjectName(QStringLiteral("com.quorvin.cmux-bridge"));
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread.
    m_queue = new QObject();
    m_queue->moveToThread(&m_thread);
    m_thread.start();
    // A QTimer has to be created and started in the thread it lives in. Blocking here means
    // m_timer is set before any caller can schedule work.
    runSync([this]() {
        m_timer = new QTimer(m_queue);
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_queue, [this]() { runDueWork(); });
    });
}

CmuxTerminalBridge::~CmuxTerminalBridge() {
    // Sockets, notifiers and the timer are torn down on the bridge thread while its event loop
    // still runs, because Qt wants notifiers and timers handled in their own thread. Closing the
    // connections first also gives pending requests their nullopt.
    runSync([this]() {
        closeAllConnections();
        // The notifier goes before its descriptor is closed, so it never watches a closed or
        // reused number.
        delete m_listener;
        m_listener = nullptr;
        if (m_listenerFD >= 0) ::close(m_listenerFD);
        m_listenerFD = -1;
        m_deadlines.clear();
        delete m_timer;
        m_timer = nullptr;
    });
    m_thread.quit();
    m_thread.wait();
    // Deleted only after the wait, when no thread can still be delivering events to it.
    delete m_queue;
}

void CmuxTerminalBridge::runSync(const std::function<void()>& work) {
    // A blocking queued call from the bridge thread to itself would wait forever, so work already
    // on that thread runs directly.
    if (QThread::currentThread() == &m_thread) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_queue, work, Qt::BlockingQueuedConnection);
}

void CmuxTerminalBridge::runAsync(std::function<void()> work) {
    // Queued even when called from the bridge thread, so the work starts after the current handler
    // has returned and in the order it was posted.
    QMetaObject::invokeMethod(m_queue, std::move(work), Qt::QueuedConnection);
}

void CmuxTerminalBridge::schedule(double seconds, std::function<void()> work) {
    const auto when = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Bridge thread only, as the deadlines and the timer are unlocked. Entries cannot be
    // withdrawn, so the work must check on its own whether it still applies when it runs.
    m_deadlines.emplace(when, std::move(work));
    rearmTimer();
}

void CmuxTerminalBridge::rearmTimer() {
    // The timer is null once the destructor has deleted it.
    if (m_timer == nullptr) return;
    if (m_deadlines.empty()) {
        m_timer->stop();
        return;
    }
    const auto wait = m_deadlines.begin()->first - Clock::now();
    // Rounded up so the timer does not fire just before the deadline: 2.3 ms left becomes 3 ms. A
    // deadline already past gives a negative wait, which is raised to 0 below.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    m_timer->start(static_cast<int>(std::max<long long>(0, milliseconds)));
}

void CmuxTerminalBridge::runDueWork() {
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= Clock::now()) {
        // Moved out and erased before it runs, because the work may schedule more and so change
        // the container and its first entry.
        auto work = std::move(m_deadlines.begin()->second);
        m_deadlines.erase(m_deadlines.begin());
        work();
    }
    rearmTimer();
}

// ---- Listening ------------------------------------------------------------------------------------

bool CmuxTerminalBridge::start() {
    bool listening = false;
    runSync([&]() { listening = startOnQueue(); });
    return listening;
}

bool CmuxTerminalBridge::startOnQueue() {
    // Calling start() again while listening succeeds and changes nothing.
    if (m_listener != nullptr) return true;
    if (!prepareSocketDirectory() || !removeStaleSocket()) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    struct stat info {};
    // The order matters: a bound socket refuses connections until listen(), so the 0600 mode is in
    // place before the first helper can connect. The non-blocking flag lets the accept loop end
    // once the backlog is empty.
    const bool ready = configureDescriptor(fd) && bindSocket(fd, m_socketPath) && ::chmod(m_socketPath.c_str(), 0600) == 0 &&
                       ::listen(fd, kListenBacklog) == 0 && ::lstat(m_socketPath.c_str(), &info) == 0;
    if (!ready) {
        ::close(fd);
        return false;
    }
    m_listenerFD = fd;
    m_listener = new QSocketNotifier(fd, QSocketNotifier::Read, m_queue);
    QObject::connect(m_listener, &QSocketNotifier::activated, m_queue, [this]() { acceptConnections(); });
    return true;
}

bool CmuxTerminalBridge::prepareSocketDirectory() {
    // An existing entry is not an error here; the checks below decide whether it can be used.
    if (::mkdir(m_socketDirectory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails the directory test even when it points
    // to a suitable folder. An existing folder with another mode, such as 0755, is refused and not
    // repaired.
    if (::lstat(m_socketDirectory.c_str(), &info) != 0) return false;
    // A folder another user could enter or plant files in, or a link to one, is never used.
    return info.st_uid == ::getuid() && S_ISDIR(info.st_mode) && (info.st_mode & 0777) == 0700;
}

bool CmuxTerminalBridge::removeStaleSocket() {
    struct stat info {};
    // Nothing at the path means there is nothing to remove; any other lstat failure stops the
    // start.
    if (::lstat(m_socketPath.c_str(), &info) != 0) return errno == ENOENT;
    // Only a socket owned by this user may be deleted; a regular file or another user's socket
    // stays and start() fails.
    if (info.st_uid != ::getuid() || !S_ISSOCK(info.st_mode)) return false;
    // A socket file outlives the process that bound it, and bind() fails while it exists.
    // Connecting tells the two cases apart: an answer means a live server, a refusal means a
    // leftover.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (probe < 0) return false;
    sockaddr_un address{};
    int error = 0;
    if (!makeAddress(m_socketPath, address)) {
        error = errno;
    } else if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ::close(probe);  // another server answers there: it is not ours to replace
        return false;
    } else {
        error = errno;
    }
    // ECONNREFUSED is a file without a listener and ENOENT one that vanished since the lstat.
    // Other errors, including a path that is too long, prove nothing about the owner, so the file
    // stays.
    if (error != ECONNREFUSED && error != ENOENT) {
        ::close(probe);
        return false;
    }
    const bool removed = ::unlink(m_socketPath.c_str()) == 0 || errno == ENOENT;
    ::close(probe);
    return removed;
}

void CmuxTerminalBridge::acceptConnections() {
    // One notifier signal can stand for several waiting helpers, so this accepts until the call
    // fails.
    while (m_listenerFD >= 0) {
        const int fd = ::accept(m_listenerFD, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (support::isTransientAcceptError(errno)) {
                // The helper stays queued and the listener readable: listening again at once would spin.
                m_listener->setEnabled(false);
                // The listener is looked up again when the pause ends, as it may have been deleted
                // by then.
                schedule(std::chrono::duration<double>(support::kAcceptBackoff).count(), [this]() {
                    if (m_listener != nullptr) m_listener->setEnabled(true);
                });
            }
            return;
        }
        ucred credentials{};
        socklen_t length = sizeof credentials;
        // The kernel reports the user id of the connecting process, and a helper of another user
        // is dropped. The descriptor is configured here because accept() on Linux does not pass on
        // the listener's non-blocking flag.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::getuid() ||
            !configureDescriptor(fd)) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->id = support::uuidString();
        connection->fd = fd;
        // Handlers capture the id and not a pointer: the connection may be gone when they run, and
        // find() then returns null.
        const std::string id = connection->id;
        connection->source = new QSocketNotifier(fd, QSocketNotifier::Read, m_queue);
        QObject::connect(connection->source, &QSocketNotifier::activated, m_queue, [this, id]() { readAvailable(id); });
        m_connections.emplace(id, std::move(connection));
        // A helper that has not completed its hello within the request timeout is disconnected.
        // One that has registered has a target and is left alone.
        schedule(m_requestTimeoutSeconds, [this, id]() {
            const Connection* connection = find(id);
            if (connection != nullptr && !connection->target) closeConnection(id);
        });
    }
}

// ---- Connections ----------------------------------------------------------------------------------

CmuxTerminalBridge::Connection* CmuxTerminalBridge::find(const std::string& connectionID) {
    const auto found = m_connections.find(connectionID);
    return found == m_connections.end() ? nullptr : found->second.get();
}

// Unknown ids are ignored, so closing twice is harmless. Every request the connection still held
// is completed with nullopt.
void CmuxTerminalBridge::closeConnection(const std::string& connectionID) {
    const auto found = m_connections.find(connectionID);
    if (found == m_connections.end()) return;
    // Taken out of the table before any completion runs, so a completion that calls back into the
    // bridge no longer finds this connection. The local pointer keeps it alive until the end.
    std::unique_ptr<Connection> connection = std::move(found->second);
    m_connections.erase(found);
    if (connection->target) {
        // The surface is released only if it is still registered to this connection, which lets a
        // helper register it again later.
        const auto target = m_targets.find(*connection->target);
        if (target != m_targets.end() && target->second == connectionID) m_targets.erase(target);
    }
    if (connection->active) {
        auto request = std::move(*connection->active);
        connection->active.reset();
        request.completion(std::nullopt);
    }
    auto queued = std::move(connection->queued);
    connection->queued.clear();
    for (auto& request : queued) request.completion(std::nullopt);
    ::shutdown(connection->fd, SHUT_RDWR);
    // This may run inside the notifier's own signal: stop it now, free it once that has returned.
    connection->source->setEnabled(false);
    connection->source->deleteLater();
    connection->source = nullptr;
    ::close(connection->fd);
}

void CmuxTerminalBridge::closeAllConnections() {
    // The ids are copied first because closeConnection erases from the table being walked.
    std::vector<std::string> ids;
    for (const auto& [id, connection] : m_connections) ids.push_back(id);
    for (const auto& id : ids) closeConnection(id);
}

void CmuxTerminalBridge::disconnectAll() {
    runSync([this]() { closeAllConnections(); });
}

std::size_t CmuxTerminalBridge::connectionCount() {
    std::size_t count = 0;
    // Counts connections that have not said hello yet as well; registeredSurfaces lists only those
    // that have.
    runSync([&]() { count = m_connections.size(); });
    return count;
}

std::vector<CmuxTerminalIdentity> CmuxTerminalBridge::registeredSurfaces() {
    std::vector<CmuxTerminalIdentity> surfaces;
    runSync([&]() {
        for (const auto& [surface, id] : m_targets) surfaces.push_back(surface);
    });
    std::sort(surfaces.begin(), surfaces.end());
    return surfaces;
}

// ---- Lines ----------------------------------------------------------------------------------------

void CmuxTerminalBridge::readAvailable(const std::string& connectionID) {
    char buffer[kReceiveBufferBytes];
    // Looked up again on every round, since handling a line can close the connection and free it.
    while (Connection* connection = find(connectionID)) {
        const ssize_t received = ::recv(connection->fd, buffer, sizeof buffer, 0);
        if (received == 0) {
            closeConnection(connectionID);
            return;
        }
        if (received < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            closeConnection(connectionID);
            return;
        }
        connection->input.append(buffer, static_cast<std::size_t>(received));
        while (true) {
            // handleMessage can return true although sending the next request closed the
            // connection, so the pointer from the previous line cannot be reused.
            connection = find(connectionID);
            if (connection == nullptr) return;
            const auto lineFeed = connection->input.find('\n');
            if (lineFeed == std::string::npos) {
                // Without a line feed the input may grow only to the limit; a helper that sends an
                // endless line is cut off and not buffered further.
                if (connection->input.size() > kMaxLineBytes) {
                    closeConnection(connectionID);
                    return;
                }
                break;
            }
            // A complete line is measured without its line feed, so one of exactly kMaxLineBytes
            // is still accepted.
            if (lineFeed > kMaxLineBytes) {
                closeConnection(connectionID);
                return;
            }
            auto object = support::parseBoundedJson<nlohmann::json>(
                std::string_view(connection->input.data(), lineFeed));
            if (object.is_discarded() || !object.is_object()) {
                closeConnection(connectionID);
                return;
            }
            // Erased only after parsing, because the view points into this buffer, and before
            // handling, because that may free the connection. Bytes after the line feed stay for
            // the next round.
            connection->input.erase(0, lineFeed + 1);
            if (!handleMessage(object, connectionID)) return;
        }
    }
}

bool CmuxTerminalBridge::writeLine(const nlohmann::json& object, Connection& connection) {
    std::string text;
    try {
        // dump() throws on strings that are not valid UTF-8; this is reported like a failed send.
        text = object.dump();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    if (text.size() > kMaxLineBytes) return false;
    text.push_back('\n');
    std::size_t sent = 0;
    // send() may take only part of the text, so it continues from the first unsent byte. False can
    // therefore leave half a line on the wire, and callers close the connection after it.
    while (sent < text.size()) {
        const ssize_t count = ::send(connection.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count == 0) {
            return false;
        } else if (errno != EINTR) {
            return false;  // a full socket buffer too: a helper that does not read is not waited for
        }
    }
    return true;
}

// Treats the first message as the hello and later ones as replies. False means the connection is
// closed and the caller must stop reading from it.
bool CmuxTerminalBridge::handleMessage(const nlohmann::json& object, const std::string& connectionID) {
    Connection* connection = find(connectionID);
    if (connection == nullptr) return false;
    if (!connection->target) {
        const auto surface = parseHello(object);
        // The first helper for a surface keeps it: a second one is told ok false and disconnected.
        if (!surface || m_targets.contains(*surface)) {
            writeLine({{"ok", false}, {"protocol_version", 1}}, *connection);
            closeConnection(connectionID);
            return false;
        }
        connection->target = *surface;
        // Registered before the answer is written, so that a failed write goes through
        // closeConnection, which removes the entry again.
        m_targets[*surface] = connectionID;
        if (!writeLine({{"ok", true}, {"protocol_version", 1}}, *connection)) {
            closeConnection(connectionID);
            return false;
        }
        return true;
    }
    const auto reply = parseReply(object);
    // Only the active request may be answered. A reply with another id, or one that nobody asked
    // for, means the two sides are out of step, so the connection ends.
    if (!reply || !connection->active || reply->first != connection->active->cancellation->id()) {
        closeConnection(connectionID);
        return false;
    }
    // Taken out of the active slot before its completion runs, so closing the connection from
    // there cannot complete it twice.
    auto request = std::move(*connection->active);
    connection->active.reset();
    // A cancellation flagged but not yet processed still wins over the reply that arrived.
    request.completion(request.cancellation->isCancelled() ? std::nullopt : std::optional<Reply>(reply->second));
    if (reply->second.ok) {
        sendNext(connectionID);
        return true;
    }
    // The caller has received the reply with ok false; closing then fails the requests still
    // queued, and the helper must connect again.
    closeConnection(connectionID);
    return false;
}

// ---- Requests -------------------------------------------------------------------------------------

const char* CmuxTerminalBridge::toRaw(Operation operation) {
    return operation == Operation::identify ? "identify" : "focus";
}

std::shared_ptr<CmuxTerminalBridge::Cancellation> CmuxTerminalBridge::request(Operation operation,
                                                                               CmuxTerminalIdentity target,
                                                                               Completion completion) {
    // The cancellation doubles as the request's identity: its id is sent to the helper and matched
    // against the reply. The completion runs on the bridge thread.
    auto cancellation = std::make_shared<Cancellation>(support::uuidString());
    runAsync([this, operation, target, cancellation, completion = std::move(completion)]() mutable {
        enqueue(operation, target, cancellation, std::move(completion));
    });
    return cancellation;
}

void CmuxTerminalBridge::cancel(const std::shared_ptr<Cancellation>& cancellation) {
    // Marked at once and from the calling thread, so a request that is still on its way to
    // enqueue() is refused there even if the work below runs first.
    cancellation->markCancelled();
    runAsync([this, requestID = cancellation->id()]() {
        std::vector<std::string> ids;
        // The cancellation does not record its connection, so each one is asked to expire the id;
        // those without it do nothing.
        for (const auto& [id, connection] : m_connections) ids.push_back(id);
        for (const auto& id : ids) expireRequest(requestID, id);
    });
}

QCoro::Task<std::optional<CmuxTerminalBridge::Reply>> CmuxTerminalBridge::request(Operation operation,
                                                                                   CmuxTerminalIdentity target,
                                                                                   std::stop_token stop) {
    auto cancellation = std::make_shared<Cancellation>(support::uuidString());
    if (stop.stop_requested()) cancellation->markCancelled();
    // Stays registered while the coroutine is suspended, so a stop request during the wait cancels
    // the request, which completes it with nullopt and resumes the caller.
    std::stop_callback onStop(stop, [this, cancellation]() { cancel(cancellation); });
    CallbackAwaiter<std::optional<Reply>> reply([this, operation, target, cancellation](Completion complete) {
        runAsync([this, operation, target, cancellation, complete]() { enqueue(operation, target, cancellation, complete); });
    });
    // The awaiter is a local variable, so it lives in the coroutine frame until the result has
    // been stored in it.
    auto result = co_await reply;
    co_return result;
}

void CmuxTerminalBridge::enqueue(Operation operation, CmuxTerminalIdentity target,
                                 std::shared_ptr<Cancellation> cancellation, Completion completion) {
    const auto registered = m_targets.find(target);
    Connection* connection = registered == m_targets.end() ? nullptr : find(registered->second);
    // An unregistered surface fails immediately; nothing waits for a helper to appear.
    if (connection == nullptr || cancellation->isCancelled()) {
        completion(std::nullopt);
        return;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(m_requestTimeoutSeconds));
    // Both ids are copied because the cancellation is moved into the request and sendNext may free
    // the connection.
    const std::string connectionID = connection->id;
    const std::string requestID = cancellation->id();
    connection->queued.push_back(Request{operation, std::move(cancellation), deadline, std::move(completion)});
    sendNext(connectionID);
    // The deadline covers the wait in the queue as well as the helper's answer.
    schedule(m_requestTimeoutSeconds, [this, connectionID, requestID]() {
        if (find(connectionID) != nullptr) expireRequest(requestID, connectionID);
    });
}

void CmuxTerminalBridge::sendNext(const std::string& connectionID) {
    while (true) {
        Connection* connection = find(connectionID);
        // Nothing is sent while a request is active. The reply handler calls this again after a
        // successful answer.
        if (connection == nullptr || connection->active || connection->queued.empty()) return;
        Request request = std::move(connection->queued.front());
        connection->queued.erase(connection->queued.begin());
        // Requests that ended while queued are completed without being sent, and the loop moves on
        // to the next one.
        if (request.cancellation->isCancelled() || Clock::now() >= request.deadline) {
            request.completion(std::nullopt);
            continue;
        }
        const nlohmann::json line = {{"id", request.cancellation->id()}, {"op", toRaw(request.operation)}};
        // Made active before writing, so that if the write fails closeConnection completes this
        // request along with the queued ones.
        connection->active = std::move(request);
        if (!writeLine(line, *connection)) closeConnection(connectionID);
        return;
    }
}

void CmuxTerminalBridge::expireRequest(const std::string& requestID, const std::string& connectionID) {
    Connection* connection = find(connectionID);
    if (connection == nullptr) return;
    if (connection->active && connection->active->cancellation->id() == requestID) {
        // The helper did not answer in time or the caller gave up: it has to say hello again.
        closeConnection(connectionID);
        return;
    }
    // A request that was never sent can be dropped alone; the helper knows nothing of it, so the
    // connection stays open.
    for (auto it = connection->queued.begin(); it != connection->queued.end(); ++it) {
        if (it->cancellation->id() == requestID) {
            Request request = std::move(*it);
            connection->queued.erase(it);
            request.completion(std::nullopt);
            return;
        }
    }
}

void CmuxTerminalBridge::focusedSurface(std::function<void(std::optional<CmuxTerminalIdentity>)> completion) {
    runAsync([this, completion = std::move(completion)]() {
        // Copied because enqueue may close a connection on a failed write, which erases from
        // m_targets during the walk.
        std::vector<CmuxTerminalIdentity> surfaces;
        for (const auto& [surface, id] : m_targets) surfaces.push_back(surface);
        if (surfaces.empty()) {
            completion(std::nullopt);
            return;
        }
        struct Gathering {
            std::size_t remaining;
            std::vector<std::optional<Reply>> replies;
            std::function<void(std::optional<CmuxTerminalIdentity>)> completion;
        };
        // The count starts at the full number of surfaces. Some enqueue calls complete at once,
        // and counting up as they go would reach zero before the rest had been asked.
        auto gathering = std::make_shared<Gathering>(Gathering{surfaces.size(), {}, completion});
        for (const auto& surface : surfaces) {
            // Every completion runs on the bridge thread, so the gathering needs no lock.
            enqueue(Operation::identify, surface, std::make_shared<Cancellation>(support::uuidString()),
                    [gathering](std::optional<Reply> reply) {
                        gathering->replies.push_back(std::move(reply));
                        // Failed and timed-out requests count down too, so the caller gets exactly
                        // one answer, after the last helper has replied or expired.
                        if (--gathering->remaining == 0) gathering->completion(agreedFocusedSurface(gathering->replies));
                    });
        }
    });
}

QCoro::Task<std::optional<CmuxTerminalIdentity>> CmuxTerminalBridge::focusedSurface() {
    CallbackAwaiter<std::optional<CmuxTerminalIdentity>> surface(
        [this](std::function<void(std::optional<CmuxTerminalIdentity>)> complete) { focusedSurface(std::move(complete)); });
    auto result = co_await surface;
    co_return result;
}

QCoro::Task<bool> CmuxTerminalBridge::focus(CmuxTerminalIdentity identity) {
    const auto reply = co_await request(Operation::focus, identity);
    // No reply at all, through timeout or a missing helper, gives false just like a refusal.
    co_return reply && reply->ok;
}

// ---- Pure parts of the protocol -------------------------------------------------------------------

std::optional<CmuxTerminalIdentity> CmuxTerminalBridge::parseHello(const nlohmann::json& object) {
    if (!hasExactlyKeys(object, {"protocol_version", "terminal_application_id", "terminal_surface_id"})) return std::nullopt;
    if (!isProtocolVersionOne(object["protocol_version"])) return std::nullopt;
    const auto& application = object["terminal_application_id"];
    // The hello must name the one expected application; the surface text is then left to fromText,
    // whose failure also rejects the hello.
    if (!application.is_string() || application.get<std::string>() != kCmuxApplicationID) return std::nullopt;
    const auto& surface = object["terminal_surface_id"];
    if (!surface.is_string()) return std::nullopt;
    return CmuxTerminalIdentity::fromText(surface.get<std::string>());
}

std::optional<std::pair<std::string, CmuxTerminalBridge::Reply>> CmuxTerminalBridge::parseReply(
    const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    for (const auto& [key, value] : object.items()) {
        // Unknown keys make the whole reply invalid, and handleMessage then closes the connection.
        if (key != "id" && key != "ok" && key != "focused") return std::nullopt;
    }
    if (!object.contains("id") || !object.contains("ok")) return std::nullopt;
    const auto& id = object["id"];
    if (!id.is_string() || !parseUuidText(id.get<std::string>())) return std::nullopt;
    const auto& ok = object["ok"];
    if (!ok.is_boolean()) return std::nullopt;
    Reply reply{ok.get<bool>(), std::nullopt};
    // A null "focused" counts the same as a missing one: the reply is valid but names no surface.
    if (object.contains("focused") && !object["focused"].is_null()) {
        const auto& focused = object["focused"];
        if (!hasExactlyKeys(focused, {"workspace_id", "surface_id", "surface_type"})) return std::nullopt;
        for (const char* key : {"workspace_id", "surface_id", "surface_type"}) {
            if (!focused[key].is_string()) return std::nullopt;
        }
        const auto identity = CmuxTerminalIdentity::fromUuidTexts(focused["workspace_id"].get<std::string>(),
                                                                  focused["surface_id"].get<std::string>());
        if (!identity) return std::nullopt;
        // The details are validated in any case but kept only for a terminal in a successful
        // reply. If another kind of surface has the focus, the reply stays valid with no focused
        // terminal.
        if (focused["surface_type"].get<std::string>() == "terminal" && reply.ok) reply.focused = identity;
    }
    return std::make_pair(id.get<std::string>(), reply);
}

std::optional<CmuxTerminalIdentity> CmuxTerminalBridge::agreedFocusedSurface(
    const std::vector<std::optional<Reply>>& replies) {
    std::set<CmuxTerminalIdentity> surfaces;
    bool anyKept = false;
    for (const auto& reply : replies) {
        // Helpers that failed or did not answer have no say in the result.
        if (!reply || !reply->ok) continue;
        anyKept = true;
        if (!reply->focused) return std::nullopt;  // a helper that knows of no focused terminal vetoes
        surfaces.insert(*reply->focused);
    }
    // The set merges equal answers: A, nullopt, A gives A, while A and B disagree and give
    // nullopt. With no usable reply there is no answer either.
    if (!anyKept || surfaces.size() != 1) return std::nullopt;
    return *surfaces.begin();
}

}  // namespace quorvin::terminals
