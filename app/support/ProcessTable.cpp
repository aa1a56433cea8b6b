#include "app/support/ProcessTable.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace quorvin::support {
namespace {

constexpr std::size_t kMaximumPathBytes = 4096;

constexpr std::array<std::string_view, 2> kCursorExecutableSuffixes = {
    "/Cursor.app/Contents/MacOS/Cursor",  // macOS application bundle
    "/share/cursor/cursor",               // Debian package (/usr/share/cursor) and AppImage (usr/share/cursor)
};

std::string procPath(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

}  // namespace

std::optional<std::string> processExecutablePath(pid_t pid) {
    std::string buffer(kMaximumPathBytes, '\0');
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

std::optional<pid_t> parentProcessIdFromStat(std::string_view statText) {
    const auto close = statText.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = statText.substr(close + 1);
    // Fields after the name: " <state> <ppid> ..."
    auto skipSpaces = [&rest] {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    };
    skipSpaces();
    const auto stateEnd = rest.find(' ');
    if (stateEnd == std::string_view::npos || stateEnd == 0) return std::nullopt;
    rest.remove_prefix(stateEnd);
    skipSpaces();
    pid_t parent = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    if (end != rest.data() + rest.size() && *end != ' ') return std::nullopt;
    return parent;
}

std::optional<pid_t> parentProcessId(pid_t pid) {
    const int fd = ::open(procPath(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    std::size_t used = 0;
    while (used < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + used, sizeof buffer - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return parentProcessIdFromStat(std::string_view(buffer, used));
}

bool isCursorExecutablePath(std::string_view path) {
    for (const auto suffix : kCursorExecutableSuffixes) {
        if (path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix) return true;
    }
    return false;
}

}  // namespace quorvin::support
