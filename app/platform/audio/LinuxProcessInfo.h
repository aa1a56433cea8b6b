#pragma once
// What the operating system tells about a process: its start time, whether it still exists, its
// application identity and its parent. Read from /proc; shared by the PipeWire audio system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::platform::audio {

// Start of the process in microseconds since 1970 (boot time plus the start tick of
// /proc/<pid>/stat); none when the process cannot be read.
std::optional<std::uint64_t> linuxProcessStartTime(std::int32_t pid);

// The signal-0 probe: false only when the system answers that no such process exists.
bool linuxProcessExists(std::int32_t pid);

std::optional<std::int32_t> linuxParentProcess(std::int32_t pid);

// Application identity: flatpak or snap app id, else the desktop id of the systemd user scope,
// else the executable's base name.
std::optional<std::string> linuxProcessIdentity(std::int32_t pid);

// The application id that a cgroup line ("0::/user.slice/.../app-gnome-firefox-1234.scope")
// names, or none when the process does not run in an application scope.
std::optional<std::string> applicationIdFromCgroup(std::string_view cgroupText);

}  // namespace quorvin::platform::audio
