#pragma once
// Removals never delete the working files a connection left behind: they move them into a fresh
// "removed-<UUID>" folder inside the component's "Backups" directory, where the user can still
// find them and from which nothing is ever reused.
#include <filesystem>
#include <optional>
#include <vector>

namespace quorvin::connections {

// Moves every existing item (a dangling symbolic link counts as missing) into a new folder
// "removed-<UUID>" (mode 0700) created in `directory` (created 0700 with its parents when missing).
// Answers the folder, or nullopt when no item existed (then nothing is created). An item that
// cannot be looked up is not taken for missing: that is thrown first, a UsersFileFault naming it,
// and nothing is moved. Across file
// systems an item is copied (modes and symbolic links kept) and the original removed.
// Throws std::filesystem::filesystem_error for the step that failed: items moved before it stay in
// the folder, the failing item and those after it stay in place; a folder that received nothing is
// removed again.
// Moves one item (a folder whole, a link as the link) to `destination` and never replaces anything
// there. Where the file system has no RENAME_NOREPLACE, a file moves by link() and unlink() and a
// folder by taking the name with mkdir() first; across file systems the item is copied and the
// original removed. Throws std::filesystem::filesystem_error: EEXIST when something is there, and
// the file system's own error (step "move without replacing") where it offers no such move at all.
void moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

std::optional<std::filesystem::path> moveItemsAside(const std::vector<std::filesystem::path>& items,
                                                    const std::filesystem::path& directory);

}  // namespace quorvin::connections
