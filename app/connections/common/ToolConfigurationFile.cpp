/*
 * Takes a snapshot of a tool's configuration file and writes changes back to the same place.
 * read() settles the path and keeps bytes, mode and owner; replace(), erase() and backUpOnce()
 * then work from that snapshot without looking at the disk content again. A caller that must not
 * overwrite someone else's edit therefore asks unchangedOnDisk() first. None of these calls
 * refreshes the snapshot, so a backup made after replace() still holds the bytes as they were
 * read.
 */
#include "app/connections/common/ToolConfigurationFile.h"

#include "app/connections/common/FileChecks.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/FileOperationFaults.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvin::connections {
namespace fs = std::filesystem;
namespace {

using Access = UsersFileFault::Access;

[[noreturn]] void fail(Access access, const fs::path& path, int error) {
    throw UsersFileFault(access, path, std::error_code(error, std::generic_category()));
}

std::optional<std::string> readIfPresent(const fs::path& path, std::size_t maximumBytes) {
    const auto result = support::readFileBounded(path, {.maximumBytes = maximumBytes, .refuseSymlink = false});
    if (result) return *result.contents;
    if (result.error == support::BoundedReadError::notFound) return std::nullopt;
    fail(Access::read, path, result.systemError);
}

// `usersFile` turns on two things together: a target with hard links is refused, and the file's
// owner is kept.
void writeAtomically(const fs::path& path, std::string_view contents, mode_t mode, bool usersFile = false) {
    const auto result = support::writeFileAtomically(
        path, contents, {.mode = mode, .refuseHardLinkedTarget = usersFile, .keepOwner = usersFile});
    if (!result) fail(Access::write, path, result.error);
}

}  // namespace

ToolConfigurationFile ToolConfigurationFile::read(const fs::path& path) {
    ToolConfigurationFile file;
    file.m_path = path;
    file.m_owner = ::geteuid();
    file.m_group = ::getegid();
    std::error_code error;
    // Following the link here makes later writes reach the file behind it and leaves the link in
    // place.
    if (fs::is_symlink(path, error)) file.m_path = linkTarget(path);
    const auto contents = readIfPresent(file.m_path, kMaximumBytes);
    // A missing file is no error: the snapshot keeps the process's own user and group as owner.
    if (!contents) return file;
    struct stat info {};
    if (::stat(file.m_path.c_str(), &info) != 0) fail(Access::read, file.m_path, errno);
    file.m_exists = true;
    file.m_bytes = *contents;
    // Drops the file type bits: 0100644 becomes 0644.
    file.m_mode = info.st_mode & 07777;
    file.m_owner = info.st_uid;
    file.m_group = info.st_gid;
    return file;
}

bool ToolConfigurationFile::unchangedOnDisk() const {
    try {
        const auto contents = readIfPresent(m_path, kMaximumBytes);
        // A file that appeared or vanished since read() counts as changed, even when it is empty.
        return contents.has_value() == m_exists && (!contents || *contents == m_bytes);
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

void ToolConfigurationFile::replace(std::string_view contents) const {
    // The same limit as in read(), so that whatever is written can be read back.
    if (contents.size() > kMaximumBytes) fail(Access::write, m_path, EFBIG);
    writeUsersFile(m_path, contents, m_mode);
}

void ToolConfigurationFile::erase() const {
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) fail(Access::write, m_path, errno);
}

void ToolConfigurationFile::backUpOnce(const fs::path& backup, std::optional<mode_t> mode) const {
    const mode_t backupMode = mode.value_or(m_mode);
    if (const int error = support::injectedFileFault(support::FileOperation::write, backup.string()))
        fail(Access::write, backup, error);
    // O_EXCL lets the first backup win: a later call gets EEXIST and leaves it untouched.
    const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, backupMode);
    if (fd < 0) {
        if (errno == EEXIST) return;
        fail(Access::write, backup, errno);
    }
    std::string_view rest = m_bytes;
    // open() applies the umask, so 0666 could end up as 0644; this sets the exact mode.
    bool ok = ::fchmod(fd, backupMode) == 0;
    // The copy holds the user's settings: it belongs to the file's owner, or there is none.
    if (ok && (m_owner != ::geteuid() || m_group != ::getegid())) ok = ::fchown(fd, m_owner, m_group) == 0;
    while (ok && !rest.empty()) {
        // write() may take only part of the bytes, so the loop goes on with the rest.
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        ok = written > 0;
        if (ok) rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ok = ok && ::fsync(fd) == 0;
    // Saved now because close() and unlink() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(backup.c_str());  // a partial backup would later pass for the original
        fail(Access::write, backup, error);
    }
}

// backUpOnce() writes an empty backup for an empty file, so empty bytes count as nothing to
// restore.
std::optional<std::string> bytesBeforeConnection(const std::string& backupBytes) {
    if (backupBytes.empty()) return std::nullopt;
    return backupBytes;
}

// An empty array passes too.
bool isArrayOfObjects(const nlohmann::json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const nlohmann::json& e) { return e.is_object(); });
}

std::string readOwnFile(const fs::path& path, std::size_t maximumBytes) {
    auto contents = readIfPresent(path, maximumBytes);
    if (!contents) fail(Access::read, path, ENOENT);
    return std::move(*contents);
}

void writeOwnFile(const fs::path& path, std::string_view contents, mode_t mode) { writeAtomically(path, contents, mode); }

// Goes from the root down, so each parent exists before its child; folders made before a failure
// stay.
void createUsersFolders(const fs::path& path) {
    fs::path partial;
    for (const auto& component : path) {
        partial /= component;
        if (partial == partial.root_path()) continue;
        struct stat info {};
        if (::stat(partial.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) fail(Access::write, partial, EEXIST);
            continue;
        }
        if (errno != ENOENT) fail(Access::write, partial, errno);
        // Mode 0777 leaves the permissions to the user's umask, and EEXIST covers another process
        // creating the folder after the stat().
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) fail(Access::write, partial, errno);
    }
}

void writeUsersFile(const fs::path& path, std::string_view contents, mode_t mode) {
    writeAtomically(path, contents, mode, /*usersFile=*/true);
}

}  // namespace quorvin::connections
