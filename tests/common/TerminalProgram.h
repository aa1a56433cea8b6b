#pragma once
// A program running as the session leader of a new pseudo-terminal, as a terminal emulator would
// start it, for tests that drive full-screen programs (the Codex interface). Its output is drained
// all the time (a full terminal would stop it) and the terminal queries such programs make at start
// (cursor position, device attributes, colours) are answered like a plain xterm would.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvin::testing {

class TerminalProgram {
public:
    // `environment` replaces the whole environment of the program.
    TerminalProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
        std::vector<std::string> assignments;
        for (const auto& [name, value] : environment) assignments.push_back(name + "=" + value);
        std::vector<char*> arguments;
        for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        std::vector<char*> variables;
        for (auto& assignment : assignments) variables.push_back(assignment.data());
        variables.push_back(nullptr);
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid < 0) throw std::runtime_error("forkpty");
        if (m_pid == 0) {
            ::execve(arguments[0], arguments.data(), variables.data());
            ::_exit(127);
        }
        m_reader = std::thread([this] { drain(); });
    }

    ~TerminalProgram() {
        stop();
        m_stopping = true;
        if (m_reader.joinable()) m_reader.join();
        ::close(m_master);
    }
    TerminalProgram(const TerminalProgram&) = delete;
    TerminalProgram& operator=(const TerminalProgram&) = delete;

    pid_t pid() const { return m_pid; }

    // Types `keys` into the terminal, as a user at its keyboard would.
    void type(const std::string& keys) {
        std::size_t written = 0;
        while (written < keys.size()) {
            const ssize_t count = ::write(m_master, keys.data() + written, keys.size() - written);
            if (count <= 0) throw std::runtime_error("write to the terminal");
            written += static_cast<std::size_t>(count);
        }
    }

    // Everything the program wrote so far.
    std::string output() const {
        std::lock_guard lock(m_mutex);
        return m_output;
    }

    bool running() {
        if (m_exited) return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = status;
        }
        return !m_exited;
    }

    // Hangs up the terminal's session (as closing the window does), then kills what is left.
    void stop() {
        if (!running()) return;
        ::kill(-m_pid, SIGHUP);
        for (int attempt = 0; attempt < 300 && running(); ++attempt) ::usleep(10'000);
        if (running()) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_exited = true;
        }
    }

private:
    void answer(const std::string& chunk) {
        // Queries may be split across reads; looking at the tail of the output is enough here.
        static const std::vector<std::pair<std::string, std::string>> kReplies = {
            {"\x1b[6n", "\x1b[1;1R"},
            {"\x1b[c", "\x1b[?62;22c"},
            {"\x1b]10;?\x1b\\", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\"},
            {"\x1b]11;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
        };
        for (const auto& [query, reply] : kReplies) {
            for (auto at = chunk.find(query); at != std::string::npos; at = chunk.find(query, at + 1)) {
                (void)!::write(m_master, reply.data(), reply.size());
            }
        }
    }

    void drain() {
        char buffer[65536];
        while (!m_stopping) {
            pollfd entry{m_master, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            const ssize_t got = ::read(m_master, buffer, sizeof buffer);
            if (got <= 0) {
                ::usleep(20'000);  // EIO once every program on the terminal has left
                continue;
            }
            const std::string chunk(buffer, static_cast<std::size_t>(got));
            {
                std::lock_guard lock(m_mutex);
                m_output += chunk;
            }
            answer(chunk);
        }
    }

    pid_t m_pid = -1;
    int m_master = -1;
    bool m_exited = false;
    int m_status = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::string m_output;
};

}  // namespace quorvin::testing
