#include "app/platform/audio/LinuxProcessInfo.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace quorvin::platform::audio {
namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fields of /proc/<pid>/stat after the command name (which may hold spaces and parentheses).
std::optional<std::vector<std::string>> statFields(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text->substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

std::optional<std::uint64_t> bootTimeSeconds() {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("btime ", 0) == 0) return std::stoull(line.substr(6));
    }
    return std::nullopt;
}

bool isAllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string unescapeUnitName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const auto hex = std::string(name.substr(i + 2, 2));
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out.push_back(char(value));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> linuxProcessStartTime(std::int32_t pid) {
    const auto fields = statFields(pid);
    // starttime is field 22 of the stat line; fields here start at field 3 (state).
    if (!fields || fields->size() < 20) return std::nullopt;
    const auto boot = bootTimeSeconds();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!boot || ticksPerSecond <= 0) return std::nullopt;
    const std::uint64_t ticks = std::stoull((*fields)[19]);
    return *boot * 1'000'000ull + ticks * 1'000'000ull / std::uint64_t(ticksPerSecond);
}

bool linuxProcessExists(std::int32_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::optional<std::int32_t> linuxParentProcess(std::int32_t pid) {
    const auto fields = statFields(pid);
    if (!fields || fields->size() < 2) return std::nullopt;
    return std::int32_t(std::stol((*fields)[1]));
}

std::optional<std::string> applicationIdFromCgroup(std::string_view cgroupText) {
    // The unified hierarchy's line is "0::<path>"; the unit is the last path component.
    std::string_view path;
    std::size_t start = 0;
    while (start < cgroupText.size()) {
        auto end = cgroupText.find('\n', start);
        if (end == std::string_view::npos) end = cgroupText.size();
        const auto line = cgroupText.substr(start, end - start);
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
        start = end + 1;
    }
    if (path.empty()) return std::nullopt;
    const auto slash = path.rfind('/');
    std::string unit = unescapeUnitName(slash == std::string_view::npos ? path : path.substr(slash + 1));

    if (unit.rfind("snap.", 0) == 0) {
        const auto dot = unit.find('.', 5);
        if (dot == std::string::npos || dot == 5) return std::nullopt;
        return unit.substr(5, dot - 5);
    }
    if (unit.rfind("app-", 0) != 0) return std::nullopt;
    std::string name = unit.substr(4);
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".scope") == 0) {
        name.resize(name.size() - 6);
        const auto dash = name.rfind('-');  // "-<RANDOM>" ends a scope's name
        if (dash != std::string::npos && isAllDigits(std::string_view(name).substr(dash + 1))) name.resize(dash);
    } else if (name.size() > 8 && name.compare(name.size() - 8, 8, ".service") == 0) {
        name.resize(name.size() - 8);
        const auto at = name.find('@');
        if (at != std::string::npos) name.resize(at);
    } else {
        return std::nullopt;
    }
    for (const char* launcher : {"flatpak-", "gnome-", "kde-", "xfce4-", "mate-", "cinnamon-", "lxqt-", "dbus-"}) {
        const std::string prefix = launcher;
        if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0) {
            name = name.substr(prefix.size());
            break;
        }
    }
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> linuxProcessIdentity(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string base = "/proc/" + std::to_string(pid);
    if (const auto cgroup = readSmallFile(base + "/cgroup")) {
        if (auto id = applicationIdFromCgroup(*cgroup)) return id;
    }
    char target[4096];
    const auto length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string exe(target, std::size_t(length));
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        const auto slash = exe.rfind('/');
        return slash == std::string::npos ? exe : exe.substr(slash + 1);
    }
    if (auto comm = readSmallFile(base + "/comm")) {
        while (!comm->empty() && (comm->back() == '\n')) comm->pop_back();
        if (!comm->empty()) return comm;
    }
    return std::nullopt;
}

}  // namespace quorvin::platform::audio
