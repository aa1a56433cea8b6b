/*
 * Runs a poll loop on one thread that accepts TCP connections, collects a request from each and
 * passes decoded events to the event closure. start() creates the listener and a wake descriptor,
 * and Loop then owns both along with the accepted connections. Only the loop's thread touches the
 * connections until it is joined, so they need no lock. A connection ends when the peer closes, on
 * a network error, or when its closeAt time passes.
 */
#include "app/activity/CodexEventBridge.h"

#include "app/activity/HookRequest.h"
#include "app/support/AcceptBackoff.h"
#include "app/support/SocketOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvin::activity {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kListeningAddress = "127.0.0.1";
// After the reply the connection stays a moment to take (and drop) whatever the peer still sends,
// so closing it does not reset the connection before the peer has read the reply.
constexpr std::chrono::milliseconds kLingerAfterReply{1000};
using support::kAcceptBackoff;

// Reads errno, so it must run before a cleanup call such as close() can overwrite it.
std::string systemError(const char* step) {
    return std::string(step) + ": " + std::strerror(errno);
}

struct Connection {
    int fd = -1;
    std::string received;
    Clock::time_point closeAt;  // the request deadline, then the end of lingering
    bool replied = false;
};

}  // namespace

class CodexEventBridge::Loop {
public:
    Loop(CodexEventBridge& bridge, int listener, int wake)
        : m_bridge(bridge), m_listener(listener), m_wake(wake) {}

    // The order matters: the eventfd write makes poll() return, the join ends the thread's use of
    // the descriptors, and only then are they closed. Closing earlier could leave the thread using
    // a descriptor number that was already reused. The bridge must not be destroyed from one of
    // its own closures, because the thread would then try to join itself.
    ~Loop() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        if (m_thread.joinable()) m_thread.join();
        for (auto& connection : m_connections) ::close(connection.fd);
        if (m_listener >= 0) ::close(m_listener);
        ::close(m_wake);
    }

    void run() {
        m_thread = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "codex-bridge");
            // Called from the new thread, so it may run before or after start() returns.
            m_bridge.m_onState(true);
            serve();
        });
    }

    std::uint16_t port = 0;

private:
    void serve() {
        std::vector<pollfd> polled;
        while (true) {
            const auto now = Clock::now();
            polled.clear();
            polled.push_back({m_wake, POLLIN, 0});
            const bool acceptNow = m_listener >= 0 && now >= m_acceptPausedUntil;
            // poll() ignores a negative descriptor and reports no events for it. The slot
            // therefore stays in place, and connection i is found at index i + 2 even while
            // accepting is paused.
            polled.push_back({acceptNow ? m_listener : -1, POLLIN, 0});
            for (const auto& connection : m_connections) polled.push_back({connection.fd, POLLIN, 0});

            if (::poll(polled.data(), polled.size(), timeoutMilliseconds(now)) < 0) {
                if (errno == EINTR) continue;
                m_bridge.m_onState(false);  // the receiver can no longer wait for anything
                return;
            }
            if (polled[0].revents != 0) return;
            // Connections first (their indices match `polled` only before new ones are added).
            for (std::size_t i = m_connections.size(); i-- > 0;) {
                // Going from high to low lets connections be closed along the way:
                // closeConnection(i) moves the last one into slot i, and that one has already been
                // handled.
                if (polled[i + 2].revents != 0 && !receive(m_connections[i])) closeConnection(i);
            }
            if (polled[1].revents != 0) accept();
            expire(Clock::now());
        }
    }

    int timeoutMilliseconds(Clock::time_point now) const {
        auto next = Clock::time_point::max();
        for (const auto& connection : m_connections) next = std::min(next, connection.closeAt);
        if (m_listener >= 0 && m_acceptPausedUntil > now) next = std::min(next, m_acceptPausedUntil);
        if (next == Clock::time_point::max()) return -1;
        // Rounded up, because with 0.4 ms left a truncated wait of 0 would make the loop spin
        // until the deadline. The cap of 60 seconds only causes an early wake-up, after which the
        // wait is computed again.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
    }

    void accept() {
        while (true) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                // These errors concern one call or one failed connection, so the listener can
                // still be used.
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                if (support::isTransientAcceptError(errno)) {
                    // A waiting connection keeps the listener readable, so polling it again at
                    // once would spin. serve() leaves it out until this time, and
                    // timeoutMilliseconds() wakes the loop for it.
                    m_acceptPausedUntil = Clock::now() + kAcceptBackoff;
                    return;
                }
                // The listener itself has failed: no further connections arrive.
                ::close(m_listener);
                // The value -1 disables the poll slot and keeps ~Loop() from closing the
                // descriptor twice. Connections already open are still served.
                m_listener = -1;
                m_bridge.m_onState(false);
                return;
            }
            // Another user's socket is closed before it can take one of the places: only the
            // user's own programs post hook events.
            if (m_connections.size() >= m_bridge.m_configuration.maximumConnections ||
                !support::tcpPeerIsOwnUser(fd)) {
                ::close(fd);
                continue;
            }
            m_connections.push_back({fd, {}, Clock::now() + m_bridge.m_configuration.requestDeadline, false});
        }
    }

    // Reads what has arrived and answers once the request is decided. false: close the connection.
    bool receive(Connection& connection) {
        char chunk[kBytesPerReceive];
        bool finished = false;
        while (true) {
            const ssize_t count = ::recv(connection.fd, chunk, sizeof chunk, 0);
            if (count > 0) {
                if (connection.replied) continue;  // lingering: drop what still arrives
                connection.received.append(chunk, static_cast<std::size_t>(count));
                // Stops collecting once the limit is passed and lets evaluate() judge the
                // oversized data.
                if (connection.received.size() > HookRequest::kLargestRequestBytes) break;
                continue;
            }
            if (count == 0) {
                finished = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;  // a network error: closed without a reply
        }
        // An answered connection must not be evaluated again, or its event could be delivered
        // twice. It closes now if the peer has finished, else it waits for expire().
        if (connection.replied) return !finished;

        const auto outcome =
            HookRequest::evaluate(connection.received, finished, m_bridge.m_configuration.token);
        if (!outcome.reply) return true;
        // Runs before the reply is sent and on the loop's thread, so a slow closure delays this
        // reply and the other connections too.
        if (outcome.envelope) m_bridge.m_onEvent(*outcome.envelope);
        const auto reply = HookRequest::reply(*outcome.reply);
        // MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE, which by default ends
        // the process.
        [[maybe_unused]] const auto sent =
            ::send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(connection.fd, SHUT_WR);
        connection.replied = true;
        // Swapping with a temporary releases the buffer; clear() would normally keep its capacity
        // while the connection lingers.
        std::string().swap(connection.received);
        // Lingering can only shorten the time left: with 300 ms until the request deadline, the
        // connection closes after 300 ms, not 1000.
        connection.closeAt = std::min(connection.closeAt, Clock::now() + kLingerAfterReply);
        return !finished;
    }

    void expire(Clock::time_point now) {
        for (std::size_t i = m_connections.size(); i-- > 0;) {
            if (m_connections[i].closeAt <= now) closeConnection(i);
        }
    }

    void closeConnection(std::size_t index) {
        ::close(m_connections[index].fd);
        // Fills the gap with the last connection, so the order changes and a loop that closes
        // connections must run from high to low.
        m_connections[index] = std::move(m_connections.back());
        m_connections.pop_back();
    }

    CodexEventBridge& m_bridge;
    int m_listener;
    int m_wake;
    std::vector<Connection> m_connections;
    Clock::time_point m_acceptPausedUntil{};
    std::thread m_thread;
};

CodexEventBridge::CodexEventBridge(StateHandler onState, EventHandler onEvent, Configuration configuration)
    : m_onState(std::move(onState)),
      m_onEvent(std::move(onEvent)),
      m_configuration(std::move(configuration)) {}

// Defined here because Loop is incomplete in the header and unique_ptr needs the full type to
// delete it. m_loop is declared last and so destroyed first, which joins the thread while the
// closures and configuration it uses still exist.
CodexEventBridge::~CodexEventBridge() = default;

CodexEventBridge::StartResult CodexEventBridge::start() {
    if (m_loop) return {false, "already started"};
    if (m_configuration.token.empty()) return {false, "no receiver token"};
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) return {false, systemError("socket")};
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_configuration.port);
    ::inet_pton(AF_INET, kListeningAddress, &address.sin_addr);
    socklen_t length = sizeof address;
    // getsockname() overwrites address with the bound one, which is how a requested port 0 becomes
    // the real port stored below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string error =
            "127.0.0.1:" + std::to_string(m_configuration.port) + ": " + std::strerror(errno);
        ::close(listener);
        return {false, error};
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const auto error = systemError("eventfd");
        ::close(listener);
        return {false, error};
    }
    m_loop = std::make_unique<Loop>(*this, listener, wake);
    // Set before run() starts the thread, so a closure that calls port() already sees the bound
    // value.
    m_loop->port = ntohs(address.sin_port);
    m_loop->run();
    return {true, {}};
}

std::uint16_t CodexEventBridge::port() const {
    return m_loop ? m_loop->port : 0;
}

}  // namespace quorvin::activity
