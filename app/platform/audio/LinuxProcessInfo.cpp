/*
 * Answers questions about one process by its pid, mostly by passing them to the support helpers
 * and turning unusable input or empty answers into none.
 */
#include "app/platform/audio/LinuxProcessInfo.h"

#include "app/support/ApplicationIdentity.h"
#include "app/support/ProcessStartTime.h"
#include "app/support/ProcessTable.h"

#include <cerrno>
#include <csignal>

namespace quorvin::platform::audio {

std::optional<std::uint64_t> linuxProcessStartTime(std::int32_t pid) { return support::processStartTimeMicroseconds(pid); }

bool linuxProcessExists(std::int32_t pid) {
    // To kill, zero and negative numbers mean process groups, not one process.
    if (pid <= 0) return false;
    // EPERM, for instance, means the process exists but may not be signalled.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::optional<std::int32_t> linuxParentProcess(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    return support::parentProcessId(pid);
}

std::optional<std::string> linuxProcessIdentity(std::int32_t pid) {
    auto identity = support::applicationIdentity(pid, support::IdentityScope::wholeUnit);
    if (identity.empty()) return std::nullopt;
    return identity;
}

}  // namespace quorvin::platform::audio
