/*
 * Serves HTTP on one thread with a poll() loop over a wakeup descriptor, the listening socket and
 * the open connections. start() sets up the sockets and launches run(), which gathers each
 * connection's bytes, has them parsed afresh as more arrive, checks the token and passes decisions
 * to the handler before answering. An answered connection is kept for a short while only to be
 * drained, then closed. The destructor wakes the loop through the eventfd and joins the thread
 * before it closes the shared descriptors.
 */
#include "app/connections/claude-code/ClaudeTelemetryBridge.h"

#include "app/language/FailureText.h"
#include "app/language/Localize.h"
#include "app/support/AcceptBackoff.h"
#include "app/support/ConstantTime.h"
#include "app/support/HttpRequestReader.h"
#include "app/support/SocketOwner.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <list>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quorvin::connections {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kResponseBody = R"({"partialSuccess":{}})";
// After the answer, the peer gets this long to finish before the socket is closed, so that
// unread request bytes do not reset the connection before it has read the answer.
constexpr std::chrono::milliseconds kClosingGrace{1'000};
constexpr int kListenBacklog = 64;

std::string response(std::string_view status) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(kResponseBody.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kResponseBody);
}

// `deadline` has two uses: from accept on it limits the whole request, and arriving bytes do not
// extend it; once `answered` is set it limits the wait for the peer to close.
struct Connection {
    int fd;
    std::string buffer;
    Clock::time_point deadline;
    bool answered = false;
};

}  // namespace

ClaudeTelemetryBridge::ClaudeTelemetryBridge(DecisionHandler onDecision, std::string telemetryToken, Options options)
    : m_onDecision(std::move(onDecision)), m_token(std::move(telemetryToken)), m_options(options) {}

ClaudeTelemetryBridge::~ClaudeTelemetryBridge() {
    // No thread exists when start() was not called or threw, and then there are just descriptors
    // to close. Otherwise the join must come before the closes, because run() goes on polling both
    // descriptors until it sees the wakeup.
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeup, &one, sizeof one);
        m_thread.join();
    }
    if (m_listener >= 0) ::close(m_listener);
    if (m_wakeup >= 0) ::close(m_wakeup);
}

void ClaudeTelemetryBridge::start() {
    const auto fail = [this](const char* step) {
        // Saved first, since the health callback may change errno before the throw.
        const int error = errno;
        if (onHealth) {
            // The system's own words go to the log; the row says in the interface's words what failed.
            const auto reason = language::describeFailure(std::string(step) + ": " + std::strerror(error),
                                                          std::error_code(error, std::generic_category()), "ClaudeTelemetry");
            onHealth(language::composeText(kUnavailableFormat, {reason}));
        }
        throw std::system_error(error, std::generic_category(), step);
    };
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listener < 0) fail("socket");
    const int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (::listen(m_listener, kListenBacklog) != 0) fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    // With port 0 the system picks a port, so port() has to report what getsockname() returned and
    // not the option.
    m_boundPort = ntohs(address.sin_port);
    m_wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeup < 0) fail("eventfd");
    // Started last, so the thread finds the members it uses already set, and a throw from an
    // earlier step leaves no thread behind.
    m_thread = std::thread([this] { run(); });
}

void ClaudeTelemetryBridge::run() {
    ::pthread_setname_np(::pthread_self(), "claude-otlp");
    if (onHealth) onHealth(std::string(kReadyText));
    std::list<Connection> connections;

    const auto answer = [&](Connection& connection, std::string_view status) {
        const std::string text = response(status);
        // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a SIGPIPE, which
        // by default ends the process. Shutting down just the write side then lets the loop go on
        // reading what the peer still sends.
        [[maybe_unused]] const auto sent = ::send(connection.fd, text.data(), text.size(), MSG_NOSIGNAL);
        ::shutdown(connection.fd, SHUT_WR);
        connection.answered = true;
        connection.buffer.clear();
        connection.deadline = Clock::now() + kClosingGrace;
    };

    // Decides on what has arrived; `finished` when the peer has ended its side.
    const auto process = [&](Connection& connection, bool finished) {
        const auto reading = support::readHttpRequest(connection.buffer, finished,
                                                      {kLargestRequestBytes, kLargestRequestBytes});
        // Once a head has been parsed, token and Origin are judged before any refusal, so a
        // request with a wrong token gets 403 even where 413 or 400 would fit too. With no head,
        // refusal or body, the connection simply waits for more bytes.
        if (reading.head) {
            const auto authorization = reading.head->header("authorization");
            const bool authorized =
                authorization && support::constantTimeEquals(*authorization, "Bearer " + m_token);
            if (reading.head->header("origin") || !authorized) return answer(connection, "403 Forbidden");
        }
        if (reading.refusal) {
            return answer(connection, *reading.refusal == support::HttpRefusal::payloadTooLarge
                                          ? "413 Payload Too Large"
                                          : "400 Bad Request");
        }
        if (reading.body) {
            for (const auto& decision : decisions(*reading.body)) m_onDecision(decision);
            m_answered.fetch_add(1, std::memory_order_relaxed);
            answer(connection, "200 OK");
        }
    };

    std::vector<pollfd> polled;
    std::string chunk(kReadChunkBytes, '\0');
    Clock::time_point acceptPausedUntil{};
    for (;;) {
        polled.clear();
        polled.push_back({m_wakeup, POLLIN, 0});
        const bool paused = Clock::now() < acceptPausedUntil;
        const bool accepting = connections.size() < kMaximumConnections && !paused;
        // The listener keeps its slot with no events asked for, so connections begin at index 2 in
        // every pass. Asking for POLLIN while nothing is accepted would make poll() return at
        // once, over and over, for a waiting client.
        polled.push_back({m_listener, static_cast<short>(accepting ? POLLIN : 0), 0});
        auto nearest = paused ? acceptPausedUntil : Clock::time_point::max();
        for (const auto& connection : connections) {
            polled.push_back({connection.fd, POLLIN, 0});
            nearest = std::min(nearest, connection.deadline);
        }
        int timeout = -1;
        if (nearest != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
            // The cast drops part of a millisecond: 2.7 ms left becomes 2, and the added 1 makes
            // poll() wait 3, past the deadline. Without it the last fraction would be spent in
            // repeated waits of 0 ms. A deadline 5 ms past gives -4, clamped to 0.
            timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
        if (polled[0].revents != 0) break;  // the owner is going away

        std::size_t index = 2;
        const auto now = Clock::now();
        for (auto it = connections.begin(); it != connections.end(); ++index) {
            Connection& connection = *it;
            bool close = false;
            if (polled[index].revents != 0) {
                const ssize_t n = ::recv(connection.fd, chunk.data(), chunk.size(), 0);
                if (n > 0 && !connection.answered) {
                    connection.buffer.append(chunk.data(), static_cast<std::size_t>(n));
                    process(connection, false);
                } else if (n == 0) {
                    if (connection.answered) close = true;
                    else process(connection, true);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    close = true;  // a read error: no answer
                }
            }
            // A request not complete within the deadline, or an answered peer that lingers.
            if (!close && now >= connection.deadline) close = true;
            if (close) {
                ::close(connection.fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }

        if (accepting && (polled[1].revents & POLLIN) != 0) {
            while (connections.size() < kMaximumConnections) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    // A client still waiting would keep the listener readable, so poll() is told
                    // to ignore it until the pause ends. `nearest` includes that moment, which
                    // wakes the loop even with no connections open.
                    if (support::isTransientAcceptError(errno)) acceptPausedUntil = Clock::now() + support::kAcceptBackoff;
                    break;
                }
                if (!support::tcpPeerIsOwnUser(fd)) {  // only the user's own Claude Code exports here
                    ::close(fd);
                    continue;
                }
                connections.push_back({fd, {}, Clock::now() + m_options.readDeadline});
            }
        }
    }
    for (const auto& connection : connections) ::close(connection.fd);
}

}  // namespace quorvin::connections
