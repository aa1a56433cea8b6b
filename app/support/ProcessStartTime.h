#pragma once
// When a process started, in microseconds since 1970, from /proc. Together with the process id it
// names one process across pid reuse.
#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace quorvin::support {

// Start of the process from its /proc/<pid>/stat record and the boot time of /proc/stat;
// nullopt when either cannot be read.
std::optional<std::uint64_t> processStartTimeMicroseconds(pid_t pid);

// The pure conversion: field 22 of a stat record (clock ticks after boot), read after the last ')'
// so that a command name with spaces or parentheses cannot shift the fields.
std::optional<std::uint64_t> startTimeMicrosecondsFromStat(std::string_view statText, std::uint64_t bootTimeSeconds,
                                                           long ticksPerSecond);

// The "btime" line of /proc/stat.
std::optional<std::uint64_t> bootTimeSecondsFromProcStat(std::string_view procStatText);

}  // namespace quorvin::support
