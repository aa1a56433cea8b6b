/*
 * Answers questions about processes from their /proc entries, read afresh on each call; only the
 * boot time and the tick rate are kept between calls. readStat supplies the record behind the
 * parent, start time and terminal lookups, which count fields from the last ')'. Failures come
 * back as nullopt, or as an empty list when /proc cannot be opened, so callers can treat a process
 * that has exited as an ordinary result. isCursorExecutablePath looks at text alone and suits the
 * paths processExecutablePath returns.
 */
#include "app/support/ProcessTable.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quorvin::support {
namespace {

constexpr std::size_t kMaximumPathBytes = 4096;
constexpr std::size_t kMaximumEnvironmentBytes = 256 * 1024;
constexpr unsigned kFirstPtyMajor = 136;  // Unix98 pseudo-terminals use majors 136..143
constexpr unsigned kLastPtyMajor = 143;
constexpr unsigned kVirtualConsoleMajor = 4;

constexpr std::array<std::string_view, 4> kCursorExecutableSuffixes = {
    "/Cursor.app/Contents/MacOS/Cursor",  // macOS application bundle
    "/share/cursor/cursor",               // Debian package (/usr/share/cursor) and AppImage (usr/share/cursor)
    "/opt/cursor/cursor",                 // the package's tree unpacked under /opt (as some distributions do)
    "/opt/Cursor/cursor",
};

std::string procPath(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

}  // namespace

std::optional<std::string> processExecutablePath(pid_t pid) {
    std::string buffer(kMaximumPathBytes, '\0');
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), buffer.data(), buffer.size());
    // readlink adds no terminating NUL and cuts a long target silently, so a result that fills the
    // whole buffer may be incomplete and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

// For "12 (a) b) S 7 1" the last ')' leaves " S 7 1": S is skipped as the state and 7 is the
// parent.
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
    // The number must end at a space or at the end of the text, so "7x" is refused.
    if (end != rest.data() + rest.size() && *end != ' ') return std::nullopt;
    return parent;
}

namespace {

std::optional<std::string> readStat(pid_t pid) {
    const int fd = ::open(procPath(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Only the first 1,024 bytes are kept; the callers here look no further than field 22.
    std::string text(1024, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        // An error ends the loop just as the end of the file does. If nothing was read, the empty
        // text has no ')' and the parsers return nullopt.
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(used);
    return text;
}

// The n-th field (1-based, as in proc(5)) of a stat record, counted after the command name.
std::optional<std::string_view> statField(std::string_view statText, int field) {
    const auto close = statText.rfind(')');
    // Fields 1 and 2, the id and the name, lie before the ')' and cannot be reached from here.
    if (close == std::string_view::npos || field < 3) return std::nullopt;
    std::string_view rest = statText.substr(close + 1);
    for (int index = 3;; ++index) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        // find gives npos for the last field; min turns that into the remaining length, which
        // remove_prefix needs.
        const auto end = std::min(rest.find(' '), rest.size());
        if (index == field) return rest.substr(0, end);
        rest.remove_prefix(end);
    }
}

std::optional<double> bootTimeSeconds() {
    std::ifstream stat("/proc/stat");
    std::string key;
    double value = 0;
    while (stat >> key) {
        if (key == "btime" && stat >> value) return value;
        // Drops the rest of the line, so that the next key is read from the start of a line.
        stat.ignore(1 << 16, '\n');
    }
    return std::nullopt;
}

}  // namespace

std::optional<pid_t> parentProcessId(pid_t pid) {
    const auto text = readStat(pid);
    if (!text) return std::nullopt;
    return parentProcessIdFromStat(*text);
}

std::optional<double> processStartTimeMilliseconds(pid_t pid) {
    const auto text = readStat(pid);
    if (!text) return std::nullopt;
    const auto field = statField(*text, 22);
    if (!field) return std::nullopt;
    unsigned long long ticks = 0;
    const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), ticks);
    if (error != std::errc() || end != field->data() + field->size()) return std::nullopt;
    static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // Read on the first call that gets this far and then kept, like the tick rate above.
    static const auto boot = bootTimeSeconds();
    if (!boot || ticksPerSecond <= 0) return std::nullopt;
    // With boot time 1000, 250 ticks and 100 ticks per second this gives (1000 + 2.5) * 1000 =
    // 1,002,500.
    return (*boot + static_cast<double>(ticks) / static_cast<double>(ticksPerSecond)) * 1000.0;
}

std::optional<std::string> processTerminalPath(pid_t pid) {
    const auto text = readStat(pid);
    if (!text) return std::nullopt;
    const auto field = statField(*text, 7);
    long long number = 0;
    // A terminal number of 0 means the process has no controlling terminal.
    if (!field || std::from_chars(field->data(), field->data() + field->size(), number).ec != std::errc() ||
        number <= 0) {
        return std::nullopt;
    }
    const auto device = static_cast<dev_t>(number);
    const unsigned major = ::major(device);
    const unsigned minor = ::minor(device);
    std::string path;
    // 34819 is major 136, minor 3, hence /dev/pts/3; each further major adds 256, so major 137
    // with minor 3 is /dev/pts/259. Under major 4 only minors below 64 are virtual consoles;
    // serial ports follow.
    if (major >= kFirstPtyMajor && major <= kLastPtyMajor)
        path = "/dev/pts/" + std::to_string((major - kFirstPtyMajor) * 256 + minor);
    else if (major == kVirtualConsoleMajor && minor < 64)
        path = "/dev/tty" + std::to_string(minor);
    else
        return std::nullopt;
    struct stat info {};
    // The path was only computed, so the node must exist and carry the same number. st_rdev is the
    // device a node stands for; st_dev would be the file system holding it.
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != device) return std::nullopt;
    return path;
}

std::optional<std::string> processEnvironmentValue(pid_t pid, std::string_view name) {
    const int fd = ::open(procPath(pid, "environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    // Reading stops once 256 KiB are held; variables beyond that point are not seen.
    while (text.size() < kMaximumEnvironmentBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\0'), rest.size());
        const auto entry = rest.substr(0, end);
        // The '=' must follow at once, so asking for PATH does not match PATHEXT=x. The size test
        // comes first to keep the index in range. "NAME=" gives an empty string, not nullopt, and
        // the first match wins.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        // The last entry may lack its NUL; min keeps the step from passing the end of the view.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return std::nullopt;
}

std::optional<uid_t> processOwner(pid_t pid) {
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

std::vector<pid_t> allProcessIds() {
    std::vector<pid_t> ids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return ids;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const std::string_view name = entry->d_name;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a positive number, which leaves out entries such as "self". A
        // listed process may have exited by the time the caller looks at it.
        if (error == std::errc() && end == name.data() + name.size() && pid > 0) ids.push_back(pid);
    }
    ::closedir(proc);
    return ids;
}

bool isCursorExecutablePath(std::string_view path) {
    for (const auto suffix : kCursorExecutableSuffixes) {
        // Comparing only the end allows any install or mount prefix. The leading slash of each
        // suffix makes the match start at a folder name: /usr/myshare/cursor/cursor is not
        // accepted.
        if (path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix) return true;
    }
    return false;
}

}  // namespace quorvin::support
