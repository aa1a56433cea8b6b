/*
 * Puts whole files in place through a temporary file in the target's folder, which gets its mode,
 * owner and content and is synced before one rename or link makes it visible under its final name.
 * Exclusive creation builds on replacement: it has the replacing function write a temporary name
 * in full, then links that name to the final one. Errors travel back as a step name with its
 * errno, and cleanup runs before the return, so errno has to be saved ahead of it.
 */
#include "app/support/AtomicFile.h"

#include "app/support/FileOperationFaults.h"
#include "app/support/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::support {
namespace {

// Gives "a" for "a/b" and "." for a bare "name". "/name" is handled apart because cutting before
// its slash would leave an empty string instead of the root.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

AtomicWriteResult failure(const char* step, int error) {
    AtomicWriteResult result;
    result.error = error;
    result.failedStep = step;
    return result;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take fewer bytes than asked, so the rest goes round again.
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

AtomicWriteResult writeFileAtomically(const std::string& path, std::string_view contents,
                                      const AtomicWriteOptions& options) {
    if (const int error = injectedFileFault(FileOperation::write, path)) return failure("write", error);
    if (options.refuseHardLinkedTarget) {
        // lstat looks at the name itself: a symlink is not a regular file and passes, as does a
        // missing target.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1)
            return failure(kHardLinkedStep, EMLINK);
    }
    const std::string folder = folderOf(path);
    std::string temporary;
    int fd = -1;
    // A taken name leaves fd at -1 and a new name is tried, up to eight times; another errno ends
    // the attempt at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = folder + "/" + options.temporaryPrefix + uuidString();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode);
        if (fd < 0 && errno != EEXIST) return failure("open", errno);
    }
    if (fd < 0) return failure("open", EEXIST);

    auto abandon = [&](const char* step) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return failure(step, error);
    };
    // open() applies the umask; the caller asked for an exact mode.
    if (::fchmod(fd, options.mode) != 0) return abandon("chmod");
    if (options.keepOwner) {
        struct stat target {};
        // The owner is changed only when it differs from our effective user or group; with no
        // target there is nothing to keep.
        if (::stat(path.c_str(), &target) == 0 && (target.st_uid != ::geteuid() || target.st_gid != ::getegid()) &&
            ::fchown(fd, target.st_uid, target.st_gid) != 0)
            return abandon("set owner");
    }
    if (!writeAll(fd, contents)) return abandon("write");
    if (::fsync(fd) != 0) return abandon("fsync");
    // abandon() is not used from here on, since it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure("write", error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure("rename", error);
    }
    // Syncing the folder makes the new name itself durable. The new content is already in place,
    // so a failure here does not alter the result.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    AtomicWriteResult result;
    result.ok = true;
    return result;
}

AtomicWriteResult createFileExclusively(const std::string& path, std::string_view contents,
                                        const AtomicWriteOptions& options) {
    const std::string temporary = folderOf(path) + "/" + options.temporaryPrefix + uuidString();
    auto written = writeFileAtomically(temporary, contents, options);
    if (!written) return written;
    // Unlike rename, link fails with EEXIST when the name is taken, which gives the exclusive
    // creation without a separate check.
    const int linked = ::link(temporary.c_str(), path.c_str());
    const int error = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) return failure("link", error);
    return written;
}

}  // namespace quorvin::support
