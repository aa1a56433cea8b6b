#include "LoopbackPost.h"

#include "app/support/SocketOwner.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvin::claude_event_post {
namespace {

using Clock = std::chrono::steady_clock;

class Socket {
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Waits for `events` until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

bool postWithinDeadline(std::uint16_t port, const std::string& request, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    Socket socket;
    if (socket.fd() < 0) return false;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return false;  // refused at once: Quorvin is not running
        if (!waitFor(socket.fd(), POLLOUT, until)) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    }

    // The request carries the receiver token: it goes only to a listener of this user's own. With
    // Quorvin stopped, anyone may hold the port.
    if (!support::loopbackListenerIsOwnUser(port)) return false;

    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(socket.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(socket.fd(), POLLOUT, until)) return false;
        } else {
            return false;
        }
    }

    // The reply says the receiver has taken the event; its status line is all that matters.
    std::string reply;
    char buffer[512];
    while (reply.size() < 4096) {
        if (!waitFor(socket.fd(), POLLIN, until)) break;
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n > 0) reply.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        else break;  // closed by the receiver after its reply
    }
    return reply.rfind("HTTP/1.1 2", 0) == 0;
}

}  // namespace quorvin::claude_event_post
