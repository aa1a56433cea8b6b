#pragma once
// The application identity of a Linux process, standing in for a bundle identifier: the desktop
// application id of the systemd user unit the desktop started it in (flatpak apps included), or
// the snap name, when the process leads that unit; otherwise the base name of its executable.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvin::terminals {

struct ProcessIdentity {
    // From the unified-hierarchy line of /proc/<pid>/cgroup: "app-[<launcher>-]<id>-<random>.scope",
    // "app-[<launcher>-]<id>[@<random>].service" (with "\x2d" standing for "-" inside the id) or
    // "snap.<name>.<app>-<random>.scope"; nullopt for any other unit.
    static std::optional<std::string> applicationIDFromCgroup(std::string_view cgroupFile);
    static std::optional<std::string> unitOf(std::string_view cgroupFile);

    // Reads /proc; nullopt when the process is gone or unreadable.
    static std::optional<std::string> applicationID(pid_t processID);
};

}  // namespace quorvin::terminals
