/*
 * Accepts log exports over loopback HTTP with its own small parser and a poll() loop on one
 * thread. Arriving bytes are appended to the connection's buffer and the request is examined from
 * the start again: size first, then the header block with token and Origin, then the body, whose
 * decisions go to the handler before the answer. The header and body helpers return views into
 * that buffer, so it must stay unchanged while they are in use. Destruction wakes the loop and
 * joins its thread before closing the descriptors they share.
 */
#include "app/connections/codex-claude/ClaudeTelemetryBridge.h"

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

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kResponseBody = R"({"partialSuccess":{}})";
// After the answer, the peer gets this long to finish before the socket is closed, so that
// unread request bytes do not reset the connection before it has read the answer.
constexpr std::chrono::milliseconds kClosingGrace{1'000};
constexpr int kListenBacklog = 64;

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes are
        // expected. A stray continuation byte such as 0x80 matches no pattern, gives 0 and fails,
        // as does a sequence cut off by the end of the text.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // Differences are gathered over the full length with no early exit, so the time taken does not
    // depend on how many leading bytes matched.
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The header lines of a complete header block (the request line included, as it is never looked
// at), or nullopt while the block is incomplete or not UTF-8.
std::optional<std::vector<std::string_view>> headerLines(std::string_view buffer) {
    const auto end = buffer.find(kHeaderEnd);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view block = buffer.substr(0, end);
    if (!isUtf8(block)) return std::nullopt;
    std::vector<std::string_view> lines;
    // For "A\r\nB" the first pass takes "A" and moves `start` to 3; the second takes "B" and
    // stops, as no line break follows.
    for (std::size_t start = 0; start <= block.size();) {
        const auto next = block.find("\r\n", start);
        const auto line = block.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        if (!line.empty()) lines.push_back(line);
        if (next == std::string_view::npos) break;
        start = next + 2;
    }
    return lines;
}

// The first line whose lower-cased form starts with "<name>:" gives the value (trimmed).
std::optional<std::string_view> headerValue(const std::vector<std::string_view>& lines, std::string_view name) {
    // `name` must be given in lower case, as only the line is converted. A header with nothing
    // after the colon yields an empty view, not nullopt, so an empty Origin still counts as
    // present in process().
    const std::string prefix = std::string(name) + ":";
    for (const auto line : lines) {
        if (line.size() >= prefix.size() && lowercase(line.substr(0, prefix.size())) == prefix)
            return trimmed(line.substr(prefix.size()));
    }
    return std::nullopt;
}

// The declared body once all of it has arrived; bytes after it are ignored.
std::optional<std::string_view> requestBody(std::string_view buffer, const std::vector<std::string_view>& lines) {
    // nullopt stands both for a body still on its way and for a length that is missing or not
    // accepted. process() treats them alike and waits for more bytes, the peer's end or the
    // deadline.
    const auto declared = headerValue(lines, "content-length");
    if (!declared || declared->empty()) return std::nullopt;
    std::string_view digits = *declared;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Twelve digits at most keep the value at or below 999,999,999,999, which fits long long, so
    // std::stoll cannot overflow. "+5" reads as 5 and "-0" passes the sign check below, while "-5"
    // does not.
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const long long length = std::stoll(std::string(digits));
    if (negative && length != 0) return std::nullopt;
    if (length > static_cast<long long>(ClaudeTelemetryBridge::kLargestRequestBytes)) return std::nullopt;
    const std::size_t start = buffer.find(kHeaderEnd) + kHeaderEnd.size();
    // `start` is at most the buffer size because headerLines() has already found the terminator,
    // so the unsigned subtraction cannot wrap. For a length of 10, having 7 bytes after the
    // headers means waiting.
    if (buffer.size() - start < static_cast<std::size_t>(length)) return std::nullopt;
    return buffer.substr(start, static_cast<std::size_t>(length));
}

std::string response(std::string_view status) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(kResponseBody.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kResponseBody);
}

struct Connection {
    int fd;
    std::string buffer;
    Clock::time_point deadline;
    bool answered = false;
};

}  // namespace

ClaudeTelemetryBridge::ClaudeTelemetryBridge(DecisionHandler onDecision, std::string receiverToken, Options options)
    : m_onDecision(std::move(onDecision)), m_token(std::move(receiverToken)), m_options(options) {}

ClaudeTelemetryBridge::~ClaudeTelemetryBridge() {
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
        const int error = errno;
        if (onHealth) {
            std::string text(kUnavailableFormat);
            // The format must contain "%@": if find() returned npos, replace() would throw
            // std::out_of_range in place of the system error.
            onHealth(text.replace(text.find("%@"), 2, std::strerror(error)));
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
    m_boundPort = ntohs(address.sin_port);
    m_wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeup < 0) fail("eventfd");
    m_thread = std::thread([this] { run(); });
}

void ClaudeTelemetryBridge::run() {
    ::pthread_setname_np(::pthread_self(), "claude-otlp");
    if (onHealth) onHealth(std::string(kReadyText));
    std::list<Connection> connections;

    const auto answer = [&](Connection& connection, std::string_view status) {
        const std::string text = response(status);
        [[maybe_unused]] const auto sent = ::send(connection.fd, text.data(), text.size(), MSG_NOSIGNAL);
        ::shutdown(connection.fd, SHUT_WR);
        connection.answered = true;
        connection.buffer.clear();
        connection.deadline = Clock::now() + kClosingGrace;
    };

    // Decides on what has arrived; `finished` when the peer has ended its side.
    const auto process = [&](Connection& connection, bool finished) {
        // The limit counts the header bytes too, and is tested before parsing so that an oversized
        // buffer is not scanned again.
        if (connection.buffer.size() > kLargestRequestBytes) return answer(connection, "413 Payload Too Large");
        if (const auto lines = headerLines(connection.buffer)) {
            const auto authorization = headerValue(*lines, "authorization");
            const bool authorized = authorization && equalInConstantTime(*authorization, "Bearer " + m_token);
            if (headerValue(*lines, "origin") || !authorized) return answer(connection, "403 Forbidden");
            if (const auto body = requestBody(connection.buffer, *lines)) {
                // `body` is a view into the buffer that answer() clears, so the decisions must be
                // handed over first. The handler runs on this thread, and until it returns no
                // other connection is served.
                for (const auto& decision : decisions(*body)) m_onDecision(decision);
                m_answered.fetch_add(1, std::memory_order_relaxed);
                return answer(connection, "200 OK");
            }
        }
        // An incomplete request is an error only when the peer can send no more; until then
        // nothing is answered.
        if (finished) answer(connection, "400 Bad Request");
    };

    std::vector<pollfd> polled;
    std::string chunk(kReadChunkBytes, '\0');
    for (;;) {
        polled.clear();
        polled.push_back({m_wakeup, POLLIN, 0});
        const bool accepting = connections.size() < kMaximumConnections;
        polled.push_back({m_listener, static_cast<short>(accepting ? POLLIN : 0), 0});
        auto nearest = Clock::time_point::max();
        for (const auto& connection : connections) {
            polled.push_back({connection.fd, POLLIN, 0});
            nearest = std::min(nearest, connection.deadline);
        }
        int timeout = -1;
        if (nearest != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
        }
        // A signal ends the wait with EINTR and no events reported, so the pass that follows only
        // checks deadlines.
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
        if (polled[0].revents != 0) break;  // the owner is going away

        // Slots 0 and 1 are the wakeup and the listener. `index` advances for erased connections
        // as well, since `polled` still holds their slots, and new connections are added only
        // after this loop, so both lists stay in step.
        std::size_t index = 2;
        // Taken before the reads, so a connection answered in this pass, whose deadline then lies
        // a grace period ahead, is not closed by the check below.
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
                // The listener is non-blocking, so this loop ends with EAGAIN once no client is
                // waiting.
                if (fd < 0) break;
                connections.push_back({fd, {}, Clock::now() + m_options.readDeadline});
            }
        }
    }
    // Requests still unfinished at shutdown are dropped without an answer.
    for (const auto& connection : connections) ::close(connection.fd);
}

}  // namespace quorvin::connections
