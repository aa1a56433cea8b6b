/*
 * Loads a regular file into memory whole, or answers with an error kind and an errno. The file is
 * opened first, then judged through its descriptor, then read in a growing buffer; the size limit
 * is applied to the reported size and again to the bytes that really arrived. An injected fault
 * stands in for the errno of open and is sorted into the same error kinds.
 */
#include "app/support/BoundedRead.h"

#include "app/support/FileOperationFaults.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::support {

BoundedReadResult readFileBounded(const std::string& path, const BoundedReadOptions& options) {
    BoundedReadResult result;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check could
    // refuse it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (options.refuseSymlink) flags |= O_NOFOLLOW;
    int fd = -1;
    int refused = injectedFileFault(FileOperation::read, path);
    if (refused == 0 && (fd = ::open(path.c_str(), flags)) < 0) refused = errno;
    if (refused != 0) {
        if (refused == ENOENT || refused == ENOTDIR) result.error = BoundedReadError::notFound;
        else if (refused == ELOOP) result.error = BoundedReadError::isSymlink;
        else result.error = BoundedReadError::ioError;
        result.systemError = refused;
        return result;
    }
    struct stat info {};
    // Asking the descriptor and not the path means the file checked is the file read, even if the
    // name is replaced in between.
    if (::fstat(fd, &info) != 0) {
        result.systemError = errno;
        ::close(fd);
        result.error = BoundedReadError::ioError;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        result.error = BoundedReadError::notRegularFile;
        result.systemError = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return result;
    }
    if (static_cast<unsigned long long>(info.st_size) > options.maximumBytes) {
        ::close(fd);
        result.error = BoundedReadError::tooLarge;
        result.systemError = EFBIG;
        return result;
    }
    // One byte past the limit tells a file that grew meanwhile. The buffer starts at what the file
    // says it holds and grows by doubling, so a generous limit costs nothing for a small file;
    // files that report no size (/proc) still read whole.
    const std::size_t ceiling = options.maximumBytes == SIZE_MAX ? SIZE_MAX : options.maximumBytes + 1;
    std::string data;
    // With a large limit, a reported size of 100 starts at 4096 bytes and one of 10000 at 10001;
    // the extra byte lets the end of file be met without growing.
    data.resize(std::min(ceiling, std::max<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096)));
    std::size_t used = 0;
    while (true) {
        if (used == data.size()) {
            // A buffer full at the ceiling already holds one byte too many, so the check after the
            // loop refuses it.
            if (data.size() == ceiling) break;
            // Comparing with half the ceiling keeps the doubling from overflowing or passing it:
            // with a ceiling of 10001, 4096 becomes 8192 and then 10001.
            data.resize(data.size() > ceiling / 2 ? ceiling : data.size() * 2);
        }
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.systemError = errno;
            ::close(fd);
            result.error = BoundedReadError::ioError;
            return result;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (used > options.maximumBytes) {
        result.error = BoundedReadError::tooLarge;
        result.systemError = EFBIG;
        return result;
    }
    data.resize(used);
    result.contents = std::move(data);
    return result;
}

}  // namespace quorvin::support
