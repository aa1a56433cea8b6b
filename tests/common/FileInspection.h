#pragma once
// Small read-only looks at files for tests: the whole content, the permission bits, and what tells
// a file left alone from one replaced or moved.
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <vector>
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

// A file's bytes, its inode (a replacement, even with the same bytes, gets a new one), its owner,
// and the names beside it (a copy moved aside shows there).
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    uid_t owner = 0;
    std::set<std::string> neighbours;
    friend bool operator==(const FileState&, const FileState&) = default;
    friend std::ostream& operator<<(std::ostream& out, const FileState& state) {
        out << "inode " << state.inode << ", owner " << state.owner << ", " << state.bytes.size() << " bytes, beside:";
        for (const auto& name : state.neighbours) out << ' ' << name;
        return out;
    }
};

// Every item below a folder (relative path → content), symbolic links as "-> target", folders as
// "name/"; empty when there is no folder. Links are never followed, not even to learn what they
// lead to, so a link to itself is an item like any other.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    if (!fs::exists(fs::symlink_status(root))) return files;
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const auto folder = folders.back();
        folders.pop_back();
        for (const auto& entry : fs::directory_iterator(folder)) {
            const auto relative = entry.path().lexically_relative(root).string();
            const auto type = entry.symlink_status().type();
            if (type == fs::file_type::symlink) {
                files[relative] = "-> " + fs::read_symlink(entry.path()).string();
            } else if (type == fs::file_type::directory) {
                files[relative + "/"] = "";
                folders.push_back(entry.path());
            } else if (type == fs::file_type::regular) {
                files[relative] = readText(entry.path());
            } else {
                files[relative + "/"] = "";
            }
        }
    }
    return files;
}

inline FileState fileState(const std::filesystem::path& path) {
    FileState state;
    state.bytes = readText(path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        state.inode = info.st_ino;
        state.owner = info.st_uid;
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ignored))
        state.neighbours.insert(entry.path().filename().string());
    return state;
}

}  // namespace quorvin::testing
