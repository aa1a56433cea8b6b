/*
 * Resolves the path as far as it exists, then follows by hand, for at most 40 hops, final links
 * whose targets are absent.
 */
#include "app/support/LinkTarget.h"

namespace quorvin::support {

std::filesystem::path linkTarget(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    constexpr int kMaximumLinkHops = 40;
    std::error_code error;
    fs::path current = fs::weakly_canonical(path, error);
    if (error) current = path;
    for (int hop = 0; hop < kMaximumLinkHops && fs::is_symlink(current, error); ++hop) {
        const fs::path target = fs::read_symlink(current, error);
        if (error) break;
        // A relative target counts from the link's folder: /a/link to ../b/f gives /b/f.
        const fs::path next = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
        current = fs::weakly_canonical(next, error);
        if (error) current = next;
    }
    return current;
}

}  // namespace quorvin::support
