/*
 * Asks the system about a path through stat, lstat and access. The two file checks answer false
 * for any failure, while isPresent throws unless the failure means plain absence.
 */
#include "app/connections/common/FileChecks.h"

#include "app/connections/common/UsersFileFault.h"
#include "app/support/FileOperationFaults.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::connections {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isReadableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

namespace {

bool isPresent(const std::filesystem::path& path, int (*look)(const char*, struct stat*)) {
    // An injected fault stands in for the system's answer and skips the real look; it then goes
    // through the same sorting of errors below.
    int error = support::injectedFileFault(support::FileOperation::examine, path.string());
    if (error == 0) {
        struct stat info {};
        if (look(path.c_str(), &info) == 0) return true;
        // Copied at once, since a later library call may overwrite errno.
        error = errno;
    }
    if (error == ENOENT || error == ENOTDIR) return false;
    throw UsersFileFault(UsersFileFault::Access::examine, path, std::error_code(error, std::generic_category()));
}

}  // namespace

bool existsFollowingLinks(const std::filesystem::path& path) { return isPresent(path, ::stat); }

bool existsAsItem(const std::filesystem::path& path) { return isPresent(path, ::lstat); }

}  // namespace quorvin::connections
