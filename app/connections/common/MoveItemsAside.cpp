#include "app/connections/common/MoveItemsAside.h"

#include "app/support/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>

namespace quorvin::connections {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kFolderMode = 0700;

[[noreturn]] void fail(const char* what, const fs::path& first, int error,
                       const fs::path& second = {}) {
    const std::error_code code(error, std::generic_category());
    if (second.empty()) throw fs::filesystem_error(what, first, code);
    throw fs::filesystem_error(what, first, second, code);
}

// Creates `path` and its missing parents with mode 0700 each; an existing folder is fine.
void createPrivateDirectories(const fs::path& path) {
    if (path.empty()) return;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) fail("create directory", path, ENOTDIR);
        return;
    }
    if (path.has_parent_path() && path.parent_path() != path) createPrivateDirectories(path.parent_path());
    if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) fail("create directory", path, errno);
    // mkdir applies the umask; the folder must end up exactly private.
    if (::chmod(path.c_str(), kFolderMode) != 0) fail("set permissions", path, errno);
}

// Copies an item whole (directories with their contents, links as links, modes kept), then removes
// the original. A half-made copy is removed again so the item stays only in its old place.
void copyThenRemove(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    const auto status = fs::symlink_status(source, error);
    if (error) throw fs::filesystem_error("move", source, destination, error);
    if (fs::is_directory(status)) {
        fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    } else if (fs::is_symlink(status)) {
        fs::copy_symlink(source, destination, error);
    } else {
        fs::copy_file(source, destination, fs::copy_options::none, error);
    }
    if (!error) fs::permissions(destination, status.permissions(), fs::perm_options::replace | fs::perm_options::nofollow, error);
    // Symbolic links have no mode of their own on Linux.
    if (error == std::errc::operation_not_supported) error.clear();
    if (error) {
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        throw fs::filesystem_error("move", source, destination, error);
    }
    fs::remove_all(source, error);
    if (error) throw fs::filesystem_error("move", source, destination, error);
}

void moveItem(const fs::path& source, const fs::path& destination) {
    // Never replace something already in the folder.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EXDEV) fail("move", source, errno, destination);
    copyThenRemove(source, destination);
}

}  // namespace

std::optional<fs::path> moveItemsAside(const std::vector<fs::path>& items, const fs::path& directory) {
    std::vector<fs::path> existing;
    for (const auto& item : items) {
        struct stat info {};
        if (::stat(item.c_str(), &info) == 0) existing.push_back(item);  // follows links: dangling = absent
    }
    if (existing.empty()) return std::nullopt;

    createPrivateDirectories(directory);
    const fs::path folder = directory / ("removed-" + support::uuidString());
    if (::mkdir(folder.c_str(), kFolderMode) != 0) fail("create directory", folder, errno);
    if (::chmod(folder.c_str(), kFolderMode) != 0) fail("set permissions", folder, errno);

    for (const auto& item : existing) {
        const fs::path name = item.has_filename() ? item.filename() : item.parent_path().filename();
        moveItem(item, folder / name);
    }
    return folder;
}

}  // namespace quorvin::connections
