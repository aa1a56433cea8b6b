#pragma once
// Listing of the flat event folders that the activity readers scan.
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::activity {

struct FolderEntry {
    std::string name;
    unsigned char type = 0;  // dirent d_type; DT_UNKNOWN when the file system does not say
};

// The entries of a folder except "." and "..", hidden ones only when asked, in the order the file
// system returns them; nullopt when the folder cannot be opened or read.
std::optional<std::vector<FolderEntry>> listFolder(const std::string& directory, bool includeHidden);

// A folder opened for the *at() calls (fstatat, unlinkat) of one pass over it: names resolve in the
// folder that was opened, never through a path that might meanwhile lead elsewhere, and a pass over
// thousands of entries walks the path once. `fd` is negative when the folder could not be opened
// (or, with `refuseSymlink`, is a symbolic link).
struct FolderHandle {
    explicit FolderHandle(const std::string& path, bool refuseSymlink = false);
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd = -1;
};

// A folder's modification date is a cache key only once it is older than one time-stamp tick of
// the file system: an entry added in the same tick as a scan leaves the date looking unchanged, so
// a date this close to the scan is never trusted to mean "nothing changed since".
inline constexpr double kFolderDateSettleMilliseconds = 1000;

// The folder date to remember after a scan at `nowMilliseconds` (since 1970), or none when it is
// too recent to be trusted.
std::optional<timespec> settledFolderDate(const timespec& folderDate, double nowMilliseconds);

// What a file's status says about its content: a file rewritten in place or replaced changes at
// least one of these.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};
FileIdentity fileIdentityOf(const struct stat& status);
bool sameFileIdentity(const FileIdentity& a, const FileIdentity& b);

// The name without `extension` (".json") when it ends in exactly that and has something before it.
std::optional<std::string_view> stemWithExtension(std::string_view name, std::string_view extension);

}  // namespace quorvin::activity
