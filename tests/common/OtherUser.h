#pragma once
// Runs a piece of a test as another user (nobody), for receivers that must refuse other users'
// connections. Needs root; without it the caller skips.
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvin::testing {

inline bool canRunAsAnotherUser() {
    return ::geteuid() == 0;
}

// A dotfiles manager's link whose file a sudo run rewrote through it: the file at `link` moves to
// `target`, a link to it takes its place, and the file then belongs to another user (nobody).
// Needs root, like the rest of this header. Answers whether all of it was done.
inline bool linkToAFileAnotherUserOwns(const std::filesystem::path& link, const std::filesystem::path& target) {
    constexpr uid_t kNobody = 65534;
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (!error) std::filesystem::rename(link, target, error);
    if (!error) std::filesystem::create_symlink(target, link, error);
    return !error && ::chown(target.c_str(), kNobody, kNobody) == 0;
}

// The owner mended: the file is this user's again.
inline bool giveBackToThisUser(const std::filesystem::path& file) {
    return ::chown(file.c_str(), ::geteuid(), ::getegid()) == 0;
}

// Runs `body` in a child process whose uid and gid are nobody's; returns its result (true when the
// child ran and `body` returned true).
inline bool runAsAnotherUser(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quorvin::testing

#include <arpa/inet.h>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace quorvin::testing {

// A loopback listener held by another user (nobody) in a child process: it accepts connections for
// `seconds` and collects every byte they send. collected() ends it and answers those bytes.
class ForeignListener {
public:
    explicit ForeignListener(int seconds = 3) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_report, O_CLOEXEC) != 0) return;
        m_child = ::fork();
        if (m_child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(listener, 16);
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
            const std::uint16_t port = ntohs(address.sin_port);
            [[maybe_unused]] const auto told = ::write(ready[1], &port, sizeof port);
            const int milliseconds = seconds * 1000;
            for (int waited = 0; waited < milliseconds; waited += 100) {
                pollfd waiting{listener, POLLIN, 0};
                if (::poll(&waiting, 1, 100) <= 0) continue;
                const int connection = ::accept(listener, nullptr, nullptr);
                char buffer[4096];
                pollfd incoming{connection, POLLIN, 0};
                while (::poll(&incoming, 1, 300) > 0) {
                    const ssize_t n = ::read(connection, buffer, sizeof buffer);
                    if (n <= 0) break;
                    [[maybe_unused]] const auto passed = ::write(m_report[1], buffer, static_cast<std::size_t>(n));
                }
                ::close(connection);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_report[1]);
        if (::read(ready[0], &m_port, sizeof m_port) != static_cast<ssize_t>(sizeof m_port)) m_port = 0;
        ::close(ready[0]);
    }
    ~ForeignListener() { collected(); }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    std::uint16_t port() const { return m_port; }

    std::string collected() {
        if (m_child > 0) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(m_report[0], buffer, sizeof buffer)) > 0;)
                m_collected.append(buffer, static_cast<std::size_t>(n));
            ::close(m_report[0]);
            ::waitpid(m_child, nullptr, 0);
            m_child = -1;
        }
        return m_collected;
    }

private:
    pid_t m_child = -1;
    int m_report[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::string m_collected;
};

}  // namespace quorvin::testing
