#pragma once
// What a listener does when accept fails for want of resources: the process or the system is out
// of file descriptors, or the kernel out of memory. The waiting connection stays queued and the
// listener stays readable, so retrying at once would spin; accepting pauses for kAcceptBackoff
// instead and then resumes, serving the queue once resources are free again.
#include <cerrno>
#include <chrono>

namespace quorvin::support {

inline constexpr std::chrono::milliseconds kAcceptBackoff{100};

// True for an accept error that passes by itself once resources are freed.
constexpr bool isTransientAcceptError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace quorvin::support
