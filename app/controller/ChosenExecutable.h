#pragma once
// An executable the user picked by hand ("选择可执行文件…") ends up inside shell snippets and hook
// commands, so it is accepted only as the real file it names: an absolute path without control
// characters, resolved through every symbolic link, naming a regular file with an execute
// permission. The file is never run to probe it.
#include <optional>
#include <string>

namespace quorvin::controller {

// The resolved path, or nullopt when the choice is not acceptable.
std::optional<std::string> acceptedChosenExecutable(const std::string& path);

}  // namespace quorvin::controller
