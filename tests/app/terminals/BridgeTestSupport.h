/*
 * Makes fresh folders under /tmp, retries a condition until a deadline, and exchanges
 * newline-ended lines over a Unix stream socket. A LineClient connects in its constructor and
 * gathers received bytes in one buffer, from which readLine cuts lines; bytes that follow a line
 * feed wait there for the next call. The end of the stream is noticed while reading, so closed()
 * turns true after a readLine or waitForClose has met it, not at the moment the peer closes.
 */
#pragma once
// Helpers for tests that talk to the cmux bridge over its real Unix socket: a private temporary
// folder, a blocking line client with time-outs, and polling for a condition.
#include "app/terminals/CmuxTerminalBridge.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quorvin::testing {

inline std::filesystem::path makeTemporaryFolder(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own buffer; the
    // caller removes the folder.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

inline bool eventually(const std::function<bool()>& condition, double seconds = 5.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return condition();
}

// One connection to a Unix socket, reading whole lines.
class LineClient {
public:
    explicit LineClient(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed struct and the size less one keep the path terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~LineClient() { close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return m_connected; }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        // A second close(), such as the destructor's after an explicit one, then does nothing.
        m_fd = -1;
    }
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a SIGPIPE
            // that would end the test process.
            const auto count = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }
    bool sendLine(const std::string& line) { return send(line + "\n"); }

    // The next line; nullopt on a time-out or when the peer closed (see `closed()`).
    std::optional<std::string> readLine(double seconds = 5.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            const auto lineFeed = m_buffer.find('\n');
            if (lineFeed != std::string::npos) {
                auto line = m_buffer.substr(0, lineFeed);
                m_buffer.erase(0, lineFeed + 1);
                return line;
            }
            // Tested after the buffer, so whole lines received before the close are still handed
            // out.
            if (m_closed) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const auto count = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (count <= 0) {
                m_closed = true;
                continue;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }
    // Waits until the peer closes; true when it did within `seconds`.
    bool waitForClose(double seconds) {
        while (!m_closed) {
            const auto before = std::chrono::steady_clock::now();
            // Lines that arrive while waiting are read and dropped.
            readLine(seconds);
            seconds -= std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            if (!m_closed && seconds <= 0) return false;
        }
        return true;
    }
    bool closed() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_connected = false;
    // Atomic because FakeHelper reads on its own thread while the test thread asks closed().
    std::atomic<bool> m_closed{false};
    std::string m_buffer;
};

}  // namespace quorvin::testing
