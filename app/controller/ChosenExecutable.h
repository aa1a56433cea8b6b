#pragma once
// An executable the user picked by hand ("选择可执行文件…") ends up inside shell snippets and hook
// commands, so it is accepted only as an absolute path without control characters whose file,
// after every symbolic link, is a regular file with an execute permission. The path itself is kept,
// link and all. The file is never run to probe it.
#include <optional>
#include <string>

namespace quorvin::controller {

// The chosen path, or nullopt when the choice is not acceptable.
std::optional<std::string> acceptedChosenExecutable(const std::string& path);

}  // namespace quorvin::controller
