#pragma once
// A child process started with an argument vector (never through a shell) and chosen standard
// streams. Our own ends of its pipes are close-on-exec; the child starts with an empty signal mask
// and default signal actions, so its own alarms and our terminate requests reach it.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvin::support {

class ChildProcess {
public:
    enum class Stream { inherit, null, pipe };
    struct Options {
        std::string program;  // absolute path; no search in PATH
        std::vector<std::string> arguments;
        Stream input = Stream::inherit;
        Stream output = Stream::pipe;
        Stream error = Stream::null;
    };

    // nullopt when a pipe cannot be made or the program cannot be started.
    static std::optional<ChildProcess> start(const Options& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes our pipe ends; a child that still runs gets SIGKILL and is reaped when it has gone.
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // Reaps the child without blocking once it has exited.
    bool running();
    // The exit code after a normal exit; nullopt while running or after a signal.
    std::optional<int> exitCode() const { return m_exitCode; }
    bool exitedWithSignal() const { return m_signalled; }

    void terminate();
    void kill();
    // Polls every 10 ms until the child has exited or the seconds have passed; true when exited.
    bool waitForExit(double seconds);
    // Blocks until the child has exited.
    void waitUntilExited();

    // Our ends of the pipes (-1 when the stream is not a pipe or was closed or taken).
    int inputDescriptor() const { return m_input; }
    int outputDescriptor() const { return m_output; }
    int takeInputDescriptor();
    int takeOutputDescriptor();
    void closeInput();
    void closeOutput();

private:
    ChildProcess() = default;
    void record(int status);
    void release();

    pid_t m_pid = -1;
    bool m_exited = false;
    bool m_signalled = false;
    std::optional<int> m_exitCode;
    int m_input = -1;
    int m_output = -1;
};

// Sets or clears O_NONBLOCK on a descriptor; false when fcntl fails.
bool setNonBlocking(int descriptor, bool nonBlocking = true);

}  // namespace quorvin::support
