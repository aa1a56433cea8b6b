#pragma once
// Reads small files whose size must stay under a limit (configuration, records, event files).
#include <cstddef>
#include <optional>
#include <string>

namespace quorvin::support {

enum class BoundedReadError { notFound, notRegularFile, isSymlink, tooLarge, ioError };

struct BoundedReadResult {
    std::optional<std::string> contents;
    std::optional<BoundedReadError> error;
    // Why, as an errno: the system's own when it refused the file (EACCES for one that may not be
    // read), else EISDIR for a folder, EINVAL for another file that is not regular, EFBIG for one
    // over the limit; 0 on success.
    int systemError = 0;
    explicit operator bool() const { return contents.has_value(); }
};

struct BoundedReadOptions {
    std::size_t maximumBytes = 1 << 20;  // a file of more bytes is refused
    bool refuseSymlink = true;           // the final path component must not be a symlink
};

// Opens with O_NOFOLLOW (when asked), checks the open file is regular and within the limit, and
// reads at most maximumBytes + 1 bytes so a file that grows meanwhile is still refused.
BoundedReadResult readFileBounded(const std::string& path, const BoundedReadOptions& options = {});

}  // namespace quorvin::support
