#pragma once
// A plain TCP client for tests of the loopback receivers: connects to 127.0.0.1, sends bytes in
// the pieces the test chooses, can shut its sending side, and reads the reply to the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <string_view>

namespace quorvin::testing {

class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        m_connected =
            m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return m_connected; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void finishSending() { ::shutdown(m_fd, SHUT_WR); }

    // Everything the peer sends until it closes the connection (or the time-out passes, or the
    // connection is reset). closedByPeer() tells which.
    std::string readToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return received;
            pollfd polled{m_fd, POLLIN, 0};
            if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t count = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (count <= 0) {
                m_closedByPeer = true;
                return received;
            }
            received.append(chunk, static_cast<std::size_t>(count));
        }
    }
    bool closedByPeer() const { return m_closedByPeer; }

    // True when nothing (no byte, no close) arrives within the wait.
    bool staysQuietFor(std::chrono::milliseconds wait) {
        pollfd polled{m_fd, POLLIN, 0};
        return ::poll(&polled, 1, static_cast<int>(wait.count())) == 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closedByPeer = false;
};

}  // namespace quorvin::testing
