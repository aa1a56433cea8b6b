/*
 * Makes one poll and at most one read on a descriptor and folds the outcome, errors included, into
 * a single OutputPiece.
 */
#include "app/handoff/ChildOutputReader.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace quorvin::handoff {

OutputPiece readOutputPiece(int descriptor, std::string& collected, std::size_t limit,
                            std::chrono::milliseconds wait) {
    pollfd readable{descriptor, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(wait.count()));
    if (ready < 0) return errno == EINTR ? OutputPiece::waiting : OutputPiece::failed;
    if (ready == 0) return OutputPiece::waiting;
    // POLLHUP is let through: a child that has exited may have left bytes in the pipe, and read
    // returns 0 after them.
    if ((readable.revents & (POLLERR | POLLNVAL)) != 0) return OutputPiece::failed;
    char buffer[kOutputReadBytes];
    const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? OutputPiece::waiting : OutputPiece::failed;
    if (n == 0) return OutputPiece::endOfStream;
    // With 4000 bytes collected and a limit of 4096, 96 more fit; 97 overflow and none of them is
    // appended.
    if (collected.size() + static_cast<std::size_t>(n) > limit) return OutputPiece::overflow;
    collected.append(buffer, static_cast<std::size_t>(n));
    return OutputPiece::data;
}

}  // namespace quorvin::handoff
