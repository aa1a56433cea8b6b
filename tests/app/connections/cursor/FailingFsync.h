#pragma once
// Runs part of a test in a forked child in which fsync and fdatasync fail with EIO, the way they do
// when a disk reports a write error. The kernel itself refuses the calls (a seccomp filter), so the
// code under test needs no hook of its own.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvin::testing {

// Makes every later fsync and fdatasync of the calling process fail with EIO; returns why it could
// not, empty once it did. The filter can never be taken back: call this only in a child process.
inline std::string failFsyncFromNowOn() {
#if defined(__x86_64__)
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0)
        return std::string("seccomp filter: ") + std::strerror(errno);
    // Without the filter, fsync on no descriptor at all fails with EBADF.
    if (::fsync(-1) == 0 || errno != EIO) return "the seccomp filter does not reach fsync";
    return {};
#else
    return "failing fsync is only arranged on x86_64";
#endif
}

struct FailingFsyncRun {
    std::string unavailable;  // why fsync could not be made to fail (the test should skip); empty when it did
    std::string report;       // the text the body returned, or how the child ended without one
};

// Forks; the child runs `body`, which calls the `failFsync` it is given where fsync should start
// failing (at once, or from a hook just before the write under test), and sends back the text the
// body returns. The child leaves with _exit, so no exit handler, test teardown or sanitizer pass of
// the parent's runs there.
inline FailingFsyncRun runWithFailingFsync(const std::function<std::string(const std::function<void()>& failFsync)>& body) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return {std::string("pipe: ") + std::strerror(errno), {}};
    const auto sendAndLeave = [&](const std::string& message) {
        std::string_view rest = message;
        while (!rest.empty()) {
            const ssize_t written = ::write(channel[1], rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ::_exit(0);
    };
    const pid_t child = ::fork();
    if (child < 0) return {std::string("fork: ") + std::strerror(errno), {}};
    if (child == 0) {
        ::close(channel[0]);
        const auto failFsync = [&] {
            if (auto why = failFsyncFromNowOn(); !why.empty()) sendAndLeave("U" + why);
        };
        try {
            sendAndLeave("R" + body(failFsync));
        } catch (const std::exception& error) {
            sendAndLeave(std::string("Rthe child's body threw: ") + error.what());
        } catch (...) {
            sendAndLeave("Rthe child's body threw");
        }
    }
    ::close(channel[1]);
    std::string message;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty())
        return {{}, "the child ended without a report (wait status " + std::to_string(status) + ")"};
    if (message.front() == 'U') return {message.substr(1), {}};
    return {{}, message.substr(1)};
}

}  // namespace quorvin::testing
