#include "app/connections/common/MoveItemsAside.h"

#include "app/connections/common/FileChecks.h"
#include "app/support/FileOperationFaults.h"
#include "app/support/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

// For file systems without RENAME_NOREPLACE (NFS, eCryptfs, most FUSE file systems answer EINVAL).
// A file or link gets its new name with link(), which never replaces anything, and loses the old
// one after. A folder first holds the new name with mkdir(), which fails when anything is there;
// a folder can be renamed only over an empty folder, so the rename replaces at most that empty
// folder of our own, and fails when someone put anything into it meanwhile.
void moveByLinkOrHeldName(const fs::path& source, const fs::path& destination) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) fail("move", source, errno, destination);
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(destination.c_str(), kFolderMode) != 0) fail("move", source, errno, destination);
        if (::rename(source.c_str(), destination.c_str()) != 0) {
            const int error = errno;
            ::rmdir(destination.c_str());  // only while still empty
            fail("move", source, error, destination);
        }
        return;
    }
    int linked = support::injectedFileFault(support::FileOperation::hardLink, source.string());
    if (linked == 0 && ::link(source.c_str(), destination.c_str()) != 0) linked = errno;
    if (linked != 0) {
        const int error = linked;
        if (error == EXDEV) return copyThenRemove(source, destination);
        // EEXIST is the refusal itself; anything else means this file system offers no move that
        // is sure not to replace, and the item stays where it is.
        fail(error == EEXIST ? "move" : "move without replacing", source, error, destination);
    }
    if (::unlink(source.c_str()) != 0) {
        const int error = errno;
        ::unlink(destination.c_str());
        fail("move", source, error, destination);
    }
}

}  // namespace

void moveWithoutReplacing(const fs::path& source, const fs::path& destination) {
    if (const int error = support::injectedFileFault(support::FileOperation::move, source.string()))
        fail("move", source, error, destination);
    int error = support::injectedFileFault(support::FileOperation::renameWithoutReplace, source.string());
    if (error == 0) {
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return;
        error = errno;
    }
    switch (error) {
    case EXDEV: copyThenRemove(source, destination); return;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP: moveByLinkOrHeldName(source, destination); return;
    default: fail("move", source, error, destination);
    }
}

namespace {

void moveInto(const fs::path& folder, const std::vector<fs::path>& items) {
    bool movedAny = false;
    try {
        for (const auto& item : items) {
            const fs::path name = item.has_filename() ? item.filename() : item.parent_path().filename();
            moveWithoutReplacing(item, folder / name);
            movedAny = true;
        }
    } catch (...) {
        // A retry makes a folder of its own: one that stayed empty would only pile up.
        if (!movedAny) ::rmdir(folder.c_str());
        throw;
    }
}

}  // namespace

std::optional<fs::path> moveItemsAside(const std::vector<fs::path>& items, const fs::path& directory) {
    std::vector<fs::path> existing;
    for (const auto& item : items) {
        if (existsFollowingLinks(item)) existing.push_back(item);  // dangling = absent
    }
    if (existing.empty()) return std::nullopt;

    createPrivateDirectories(directory);
    const fs::path folder = directory / ("removed-" + support::uuidString());
    if (::mkdir(folder.c_str(), kFolderMode) != 0) fail("create directory", folder, errno);
    if (::chmod(folder.c_str(), kFolderMode) != 0) fail("set permissions", folder, errno);

    moveInto(folder, existing);
    return folder;
}

}  // namespace quorvin::connections
