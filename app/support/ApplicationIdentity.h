#pragma once
// The Linux stand-in for a bundle identifier: which application a process belongs to. A flatpak
// or snap application id, else the desktop id of the systemd user scope the desktop launched it
// in, else the base name of its executable.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvin::support {

// "" when nothing of the process can be read (it exited, or belongs to another user).
std::string applicationIdentity(pid_t pid);

// The application id named by the innermost unit of a /proc/<pid>/cgroup record:
// "app[-<launcher>]-<id>-<random>.scope", "app[-<launcher>]-<id>[@<random>].service" (with "\x2d"
// standing for "-" inside the id; flatpak is such a launcher) or "snap.<name>.<app>...".
// nullopt when the process runs in no such unit.
std::optional<std::string> applicationIdFromCgroup(std::string_view cgroupText);

// The main process of the program a process belongs to: the topmost of its ancestors that run the
// same executable (a browser's audio or content helper → the browser). The process itself when its
// parent runs another program or cannot be read.
pid_t responsibleProcessId(pid_t pid);

}  // namespace quorvin::support
