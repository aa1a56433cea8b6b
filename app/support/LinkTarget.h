#pragma once
// Where a path really leads: the one rule for following a user's symbolic links (a settings file
// kept in a dotfiles folder) before reading or rewriting what they name.
#include <filesystem>

namespace quorvin::support {

// The path with every symbolic link resolved, also a final link whose target does not exist yet:
// a linked file stays a link and its target is what gets read, written and, when the target did
// not exist before, removed again. A path without links comes back as it is (made absolute and
// normal).
std::filesystem::path linkTarget(const std::filesystem::path& path);

}  // namespace quorvin::support
