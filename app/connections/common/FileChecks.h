#pragma once
// Questions the connection installers ask of the files they ship and copy (symbolic links followed).
#include <filesystem>

namespace quorvin::connections {

bool isExecutableFile(const std::filesystem::path& path);  // a regular file this user may run
bool isReadableFile(const std::filesystem::path& path);    // a regular file this user may read

}  // namespace quorvin::connections
