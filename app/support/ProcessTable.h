#pragma once
// Facts about running processes read from /proc: what executable a process runs and who its
// parent is. Used to recognise the editor that started a hook helper and to list its processes.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quorvin::support {

// The target of /proc/<pid>/exe (at most 4,096 bytes), or nullopt when it cannot be read.
std::optional<std::string> processExecutablePath(pid_t pid);

// The parent process id from /proc/<pid>/stat, read after the last ')' so that a command name
// with spaces or parentheses cannot shift the fields; nullopt when the record is not whole.
std::optional<pid_t> parentProcessId(pid_t pid);

// Parses the text of a /proc/<pid>/stat record into its parent process id.
std::optional<pid_t> parentProcessIdFromStat(std::string_view statText);

// True when the path is that of the Cursor editor's main executable: the macOS bundle layout and
// the Linux package and AppImage layouts. The one list of Cursor executables.
bool isCursorExecutablePath(std::string_view path);

}  // namespace quorvin::support
