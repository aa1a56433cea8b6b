#pragma once
// Small read-only looks at files for tests: the whole content and the permission bits.
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvin::testing {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Permission bits of the path itself (a symlink is not followed).
inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

}  // namespace quorvin::testing
