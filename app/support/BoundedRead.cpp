#include "app/support/BoundedRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvin::support {

BoundedReadResult readFileBounded(const std::string& path, const BoundedReadOptions& options) {
    BoundedReadResult result;
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (options.refuseSymlink) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) result.error = BoundedReadError::notFound;
        else if (errno == ELOOP) result.error = BoundedReadError::isSymlink;
        else result.error = BoundedReadError::ioError;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        result.error = BoundedReadError::ioError;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        result.error = BoundedReadError::notRegularFile;
        return result;
    }
    if (static_cast<unsigned long long>(info.st_size) > options.maximumBytes) {
        ::close(fd);
        result.error = BoundedReadError::tooLarge;
        return result;
    }
    std::string data;
    data.resize(options.maximumBytes + 1);
    std::size_t used = 0;
    while (used < data.size()) {
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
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
        return result;
    }
    data.resize(used);
    result.contents = std::move(data);
    return result;
}

}  // namespace quorvin::support
