#pragma once
// The Linux stand-in for a bundle identifier: which application a process belongs to. A flatpak
// or snap application id, else the desktop id of the systemd user unit the desktop launched it
// in, else the base name of its executable.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvin::support {

// Which processes of an application's unit carry the application's id.
enum class IdentityScope {
    // Every process in the unit: a browser's audio and content helpers are the browser.
    wholeUnit,
    // Only the process that leads the unit; the shells a terminal starts in its own unit, and the
    // programs started from them, go by their executables instead of counting as more terminals.
    unitLeader,
};

// "" when nothing of the process can be read (it exited, or belongs to another user).
std::string applicationIdentity(pid_t pid, IdentityScope scope = IdentityScope::wholeUnit);

// The application id named by the innermost unit of a /proc/<pid>/cgroup record:
// "app[-<launcher>]-<id>-<random>.scope", "app[-<launcher>]-<id>[@<random>].service" (with "\xNN"
// escapes such as "\x2d" for "-" inside the id, and a ".desktop" ending dropped; flatpak is such a
// launcher) or "snap.<name>.<app>...(.scope|.service)". nullopt when the process runs in no such
// unit, or when unescaped dashes leave the id ambiguous.
std::optional<std::string> applicationIdFromCgroup(std::string_view cgroupText);

// True when a process with this cgroup record leads its application unit: the record of its parent
// (nullopt when unreadable) places the parent outside that unit. False outside any application unit.
bool leadsApplicationUnit(std::string_view cgroupText, std::optional<std::string_view> parentCgroupText);

// The main process of the program a process belongs to: the topmost of its ancestors that run the
// same executable (a browser's audio or content helper → the browser). The process itself when its
// parent runs another program or cannot be read.
pid_t responsibleProcessId(pid_t pid);

// Whether a process is part of an application: its own identity, or that of the program it belongs
// to (responsibleProcessId), is the application's, directly or through the alias table
// (listedApplicationIdentifier), so a listed identifier finds the application's processes too. A
// media owner is such an identity, so this is how its player and its windows are found.
bool processBelongsToApplication(pid_t pid, std::string_view application);

}  // namespace quorvin::support
