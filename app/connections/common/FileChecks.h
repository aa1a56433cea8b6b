#pragma once
// Questions the connection installers ask of the files they ship and copy (symbolic links followed).
#include "app/support/LinkTarget.h"

#include <filesystem>

namespace quorvin::connections {

bool isExecutableFile(const std::filesystem::path& path);  // a regular file this user may run
bool isReadableFile(const std::filesystem::path& path);    // a regular file this user may read

// The one rule for following a user's links, shared with the preferences.
using support::linkTarget;

}  // namespace quorvin::connections
