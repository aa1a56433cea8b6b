#pragma once
// Questions the connection installers ask of the files they ship and copy (symbolic links followed).
#include <filesystem>

namespace quorvin::connections {

bool isExecutableFile(const std::filesystem::path& path);  // a regular file this user may run
bool isReadableFile(const std::filesystem::path& path);    // a regular file this user may read

// The path with every symbolic link resolved, also a final link whose target does not exist yet:
// a linked file (a dotfiles folder) stays a link and its target is what gets read, written and, when
// the target did not exist before, removed again.
std::filesystem::path linkTarget(const std::filesystem::path& path);

}  // namespace quorvin::connections
