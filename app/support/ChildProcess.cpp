/*
 * Starts a program with posix_spawn and follows it by process id until waitpid has collected its
 * status. start() prepares pipes and signal settings, then hands our pipe ends to the object.
 * running() is the check without blocking that the signalling, timed waiting and cleanup methods
 * go through, so a signal goes only to a child not yet reaped, whose id cannot belong to another
 * process. The exit state changes without a lock.
 */
#include "app/support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace quorvin::support {
namespace {

// The pause between two looks at the child, so its exit may be noticed about this much late.
constexpr auto kExitPollStep = std::chrono::milliseconds(10);

void closeIfOpen(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

// Owns both ends of a pipe; an end not handed on is closed on whichever path start() returns.
struct PipePair {
    int read = -1;
    int write = -1;
    ~PipePair() {
        closeIfOpen(read);
        closeIfOpen(write);
    }
};

}  // namespace

bool setNonBlocking(int descriptor, bool nonBlocking) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) return false;
    // F_SETFL sets the whole group of status flags, so the present ones are carried over and just
    // this bit changes.
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return wanted == flags || ::fcntl(descriptor, F_SETFL, wanted) == 0;
}

std::optional<ChildProcess> ChildProcess::start(const Options& options) {
    PipePair input;
    PipePair output;
    PipePair error;
    auto makePipe = [](Stream stream, PipePair& pair) {
        if (stream != Stream::pipe) return true;
        int fds[2];
        // Close-on-exec keeps our ends out of the child. If it held the write end of its own
        // input, it would not see end of input when we close ours.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        pair.read = fds[0];
        pair.write = fds[1];
        return true;
    };
    if (!makePipe(options.input, input) || !makePipe(options.output, output)) return std::nullopt;
    if (options.error == Stream::pipe) return std::nullopt;  // not needed by any caller

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An inherited stream adds no action. The descriptor made by dup2 lacks close-on-exec, so the
    // child's end stays open under its standard number.
    auto wire = [&actions](Stream stream, int childEnd, int target, int nullFlags) {
        if (stream == Stream::pipe) posix_spawn_file_actions_adddup2(&actions, childEnd, target);
        if (stream == Stream::null) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", nullFlags, 0);
    };
    wire(options.input, input.read, STDIN_FILENO, O_RDONLY);
    wire(options.output, output.write, STDOUT_FILENO, O_WRONLY);
    wire(options.error, -1, STDERR_FILENO, O_WRONLY);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal ignored here would stay ignored across exec, and a blocked one would stay blocked,
    // hence both the defaults and the empty mask.
    for (const int signal : {SIGPIPE, SIGALRM, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The pointers refer to the strings in options, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const auto& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The error comes as the return value and not through errno. The child receives our
    // environment.
    const int result = ::posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return std::nullopt;

    ChildProcess child;
    child.m_pid = pid;
    // Swapping leaves -1 in the pairs, so their destructors spare our ends and close just the
    // child's. Were the write end of the output kept open here, reading it would not reach end of
    // file.
    std::swap(child.m_input, input.write);
    std::swap(child.m_output, output.read);
    return child;
}

// The members start at their defaults, so the release() inside the assignment finds nothing to
// close or kill.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

// A child already held is killed before the new one is taken over. The source is left with no pid
// and no descriptors, so its destructor does nothing.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_exited = other.m_exited;
        m_signalled = other.m_signalled;
        m_exitCode = other.m_exitCode;
        m_input = std::exchange(other.m_input, -1);
        m_output = std::exchange(other.m_output, -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
    closeIfOpen(m_input);
    closeIfOpen(m_output);
    if (m_pid > 0 && running()) {
        ::kill(m_pid, SIGKILL);
        // The wait collects the killed child's status so that it does not stay a zombie; it is
        // limited so that a destructor does not block without end.
        waitForExit(0.5);
    }
    m_pid = -1;
}

void ChildProcess::record(int status) {
    m_exited = true;
    // The exit code is meaningful only after a normal exit; after a signal it stays nullopt.
    if (WIFEXITED(status)) m_exitCode = WEXITSTATUS(status);
    m_signalled = WIFSIGNALED(status);
}

bool ChildProcess::running() {
    // Once the child is reaped its id may be reused, so waitpid must not be asked again.
    if (m_pid <= 0 || m_exited) return false;
    int status = 0;
    pid_t result;
    do {
        // WNOHANG answers 0 while the child runs and its pid once the status has been collected.
        result = ::waitpid(m_pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return true;
    if (result == m_pid) {
        record(status);
    } else {
        m_exited = true;  // ECHILD: someone else reaped it; it is gone either way
    }
    return false;
}

void ChildProcess::terminate() {
    if (running()) ::kill(m_pid, SIGTERM);
}

void ChildProcess::kill() {
    if (running()) ::kill(m_pid, SIGKILL);
}

bool ChildProcess::waitForExit(double seconds) {
    // The steady clock is not moved by changes to the system time. With 0 seconds the child is
    // still checked once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kExitPollStep);
    }
    return true;
}

// A child that reads its input to the end needs our end closed first, or this does not return.
void ChildProcess::waitUntilExited() {
    if (m_pid <= 0 || m_exited) return;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result == m_pid) {
        record(status);
    } else {
        m_exited = true;
    }
}

// The caller now owns the descriptor and must close it; the destructor no longer will.
int ChildProcess::takeInputDescriptor() { return std::exchange(m_input, -1); }
int ChildProcess::takeOutputDescriptor() { return std::exchange(m_output, -1); }
void ChildProcess::closeInput() { closeIfOpen(m_input); }
void ChildProcess::closeOutput() { closeIfOpen(m_output); }

}  // namespace quorvin::support
