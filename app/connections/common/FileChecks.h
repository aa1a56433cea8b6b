#pragma once
// Questions the connection installers ask of the files they ship and copy (symbolic links followed).
#include "app/support/LinkTarget.h"

#include <filesystem>

namespace quorvin::connections {

bool isExecutableFile(const std::filesystem::path& path);  // a regular file this user may run
bool isReadableFile(const std::filesystem::path& path);    // a regular file this user may read

// Whether anything is at `path` (a dangling link is nothing). Only a plain absence is an absence: no
// such item, or a file standing where a folder on the way should be. Any other failure to look (a
// folder on the way that may not be searched, a failing disk) is thrown as a UsersFileFault naming
// the path, so that no step goes on from a guess.
bool existsFollowingLinks(const std::filesystem::path& path);
// The same for the item itself: a link, dangling or not, is there.
bool existsAsItem(const std::filesystem::path& path);

// The one rule for following a user's links, shared with the preferences.
using support::linkTarget;

}  // namespace quorvin::connections
