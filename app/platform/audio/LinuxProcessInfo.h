#pragma once
// What the operating system tells about a process: its start time, whether it still exists, its
// application identity and its parent. Read from /proc through app/support; shared by the PipeWire
// audio system.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvin::platform::audio {

// Start of the process in microseconds since 1970 (boot time plus the start tick of
// /proc/<pid>/stat); none when the process cannot be read.
std::optional<std::uint64_t> linuxProcessStartTime(std::int32_t pid);

// The signal-0 probe: false only when the system answers that no such process exists.
bool linuxProcessExists(std::int32_t pid);

std::optional<std::int32_t> linuxParentProcess(std::int32_t pid);

// Application identity of a process that plays sound: the one the now-playing helper gives it
// (support::applicationIdentity over the whole unit, so a browser's audio helper is the browser);
// none when nothing of the process can be read.
std::optional<std::string> linuxProcessIdentity(std::int32_t pid);

}  // namespace quorvin::platform::audio
