#pragma once
// Facts about running processes read from /proc: what executable a process runs and who its
// parent is. Used to recognise the editor that started a hook helper and to list its processes.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quorvin::support {

// The target of /proc/<pid>/exe (at most 4,096 bytes), or nullopt when it cannot be read.
std::optional<std::string> processExecutablePath(pid_t pid);

// The parent process id from /proc/<pid>/stat, read after the last ')' so that a command name
// with spaces or parentheses cannot shift the fields; nullopt when the record is not whole.
std::optional<pid_t> parentProcessId(pid_t pid);

// Parses the text of a /proc/<pid>/stat record into its parent process id.
std::optional<pid_t> parentProcessIdFromStat(std::string_view statText);

// When the process started, in milliseconds since 1970 (from its start time in clock ticks after
// boot and the boot time of /proc/stat, so good to about a second); nullopt when unreadable.
std::optional<double> processStartTimeMilliseconds(pid_t pid);

// The owner of a process (the owner of /proc/<pid>), nullopt when it has gone.
std::optional<uid_t> processOwner(pid_t pid);

// The controlling terminal of a process as a device path (/dev/pts/N or a virtual console
// /dev/ttyN), from the terminal number of its /proc stat record; nullopt without one, or when the
// number does not name that device here (another namespace's numbering).
std::optional<std::string> processTerminalPath(pid_t pid);

// The value of one variable of a process's environment as it was started (/proc/<pid>/environ,
// readable for the user's own processes); nullopt when it is not set or cannot be read.
std::optional<std::string> processEnvironmentValue(pid_t pid, std::string_view name);

// The ids of every process visible in /proc.
std::vector<pid_t> allProcessIds();

// True when the path is that of the Cursor editor's main executable: the macOS bundle layout and
// the Linux package and AppImage layouts. The one list of Cursor executables.
bool isCursorExecutablePath(std::string_view path);

}  // namespace quorvin::support
