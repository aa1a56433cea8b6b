/*
 * Writes and reads whole files byte for byte, where a file that cannot be opened reads as empty
 * text.
 */
#pragma once
// Small file helpers shared by the connection tests.
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace quorvin::testing {

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline mode_t modeOf(const std::filesystem::path& path) {
    // Zeroed so that a path lstat cannot find gives mode 0; a symlink reports its own mode, not
    // its target's.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // Drops the file type bits: 0100600 becomes 0600.
    return info.st_mode & 07777;
}

}  // namespace quorvin::testing
