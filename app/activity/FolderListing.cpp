/*
 * Lists folders, holds a folder open for one pass, and compares names, file states and folder
 * dates for the code that scans event folders. The functions are independent of each other and
 * share no state. A listing is complete or absent: a read error halfway discards what was
 * gathered.
 */
#include "app/activity/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace quorvin::activity {

std::optional<std::vector<FolderEntry>> listFolder(const std::string& directory, bool includeHidden) {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(directory.c_str()), ::closedir);
    if (!folder) return std::nullopt;
    std::vector<FolderEntry> entries;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be cleared first.
    errno = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!includeHidden && name.starts_with('.')) continue;
        entries.push_back({std::string(name), entry->d_type});
    }
    if (errno != 0) return std::nullopt;
    return entries;
}

// O_DIRECTORY makes the open fail for anything but a folder. O_NOFOLLOW concerns only the last
// path component; links earlier in the path are still followed.
FolderHandle::FolderHandle(const std::string& path, bool refuseSymlink)
    : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuseSymlink ? O_NOFOLLOW : 0))) {}

FolderHandle::~FolderHandle() {
    if (fd >= 0) ::close(fd);
}

std::optional<std::string_view> stemWithExtension(std::string_view name, std::string_view extension) {
    // "a.json" gives "a", while ".json" alone gives nothing. The result views the text of name and
    // must not outlive it.
    if (name.size() <= extension.size() || !name.ends_with(extension)) return std::nullopt;
    return name.substr(0, name.size() - extension.size());
}

FileIdentity fileIdentityOf(const struct stat& status) {
    // The change time also reveals a rewrite whose modification date was set back afterwards.
    return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool sameFileIdentity(const FileIdentity& a, const FileIdentity& b) {
    const auto sameTime = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    return a.device == b.device && a.inode == b.inode && a.size == b.size && sameTime(a.modified, b.modified) &&
           sameTime(a.changed, b.changed);
}

std::optional<timespec> settledFolderDate(const timespec& folderDate, double nowMilliseconds) {
    const double date = static_cast<double>(folderDate.tv_sec) * 1000.0 + static_cast<double>(folderDate.tv_nsec) / 1e6;
    // A folder date of 5250 ms is withheld at 6250 and returned at 6251. A date in the future
    // gives a negative difference and is withheld too.
    if (nowMilliseconds - date > kFolderDateSettleMilliseconds) return folderDate;
    return std::nullopt;
}

}  // namespace quorvin::activity
