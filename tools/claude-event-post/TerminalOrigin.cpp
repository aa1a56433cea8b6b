#include "TerminalOrigin.h"

#include "app/support/BoundedRead.h"

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace quorvin::claude_event_post {
namespace {

constexpr unsigned kFirstPtyMajor = 136;  // Unix98 pseudo-terminals use majors 136..143
constexpr unsigned kLastPtyMajor = 143;
constexpr unsigned kVirtualConsoleMajor = 4;

bool isDevice(const std::string& path, dev_t device) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device;
}

}  // namespace

std::optional<std::string> controllingTerminalPath() {
    const auto stat = support::readFileBounded("/proc/self/stat", {.maximumBytes = 4096, .refuseSymlink = false});
    if (!stat) return std::nullopt;
    // "pid (comm) state ppid pgrp session tty_nr …": comm may hold anything, so start after its ')'.
    const auto close = stat.contents->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.contents->substr(close + 1));
    std::string state;
    long long parent = 0, group = 0, session = 0, terminal = 0;
    if (!(fields >> state >> parent >> group >> session >> terminal) || terminal <= 0) return std::nullopt;

    const auto device = static_cast<dev_t>(terminal);
    const unsigned major = ::major(device);
    const unsigned minor = ::minor(device);
    std::string path;
    if (major >= kFirstPtyMajor && major <= kLastPtyMajor)
        path = "/dev/pts/" + std::to_string((major - kFirstPtyMajor) * 256 + minor);
    else if (major == kVirtualConsoleMajor && minor < 64)
        path = "/dev/tty" + std::to_string(minor);
    else
        return std::nullopt;
    if (!isDevice(path, device)) return std::nullopt;  // another namespace's numbering: say nothing
    return path;
}

std::optional<std::string> terminalApplicationId() {
    struct Marker {
        const char* variable;
        const char* value;  // nullptr: the variable being set is enough
        const char* applicationId;
    };
    static constexpr Marker kMarkers[] = {
        {"TERM_PROGRAM", "ghostty", "com.mitchellh.ghostty"},
        {"TERM_PROGRAM", "WezTerm", "com.github.wez.wezterm"},
        {"TERM_PROGRAM", "WarpTerminal", "dev.warp.Warp-Stable"},
        {"KITTY_WINDOW_ID", nullptr, "net.kovidgoyal.kitty"},
        {"ALACRITTY_WINDOW_ID", nullptr, "org.alacritty"},
        {"ZED_TERM", nullptr, "dev.zed.Zed"},
    };
    for (const auto& marker : kMarkers) {
        const char* value = std::getenv(marker.variable);
        if (value == nullptr || value[0] == '\0') continue;
        if (marker.value == nullptr || std::string_view(value) == marker.value) return marker.applicationId;
    }
    return std::nullopt;
}

}  // namespace quorvin::claude_event_post
