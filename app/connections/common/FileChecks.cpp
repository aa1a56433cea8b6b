#include "app/connections/common/FileChecks.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::connections {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path linkTarget(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    constexpr int kMaximumLinkHops = 40;
    std::error_code error;
    fs::path current = fs::weakly_canonical(path, error);
    if (error) current = path;
    for (int hop = 0; hop < kMaximumLinkHops && fs::is_symlink(current, error); ++hop) {
        const fs::path target = fs::read_symlink(current, error);
        if (error) break;
        const fs::path next = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
        current = fs::weakly_canonical(next, error);
        if (error) current = next;
    }
    return current;
}

bool isReadableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace quorvin::connections
