#include "TerminalOrigin.h"

#include "app/support/BoundedRead.h"
#include "app/support/ProcessTable.h"

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quorvin::claude_event_post {
namespace {

constexpr unsigned kFirstPtyMajor = 136;  // Unix98 pseudo-terminals use majors 136..143
constexpr unsigned kLastPtyMajor = 143;
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr int kMaximumAncestors = 16;  // this process and 15 generations above it

bool isDevice(const std::string& path, dev_t device) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device;
}

// The controlling terminal device of one process from its /proc stat record.
std::optional<std::string> terminalOfProcess(pid_t process) {
    const auto stat = support::readFileBounded("/proc/" + std::to_string(process) + "/stat",
                                               {.maximumBytes = 4096, .refuseSymlink = false});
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

}  // namespace

std::optional<std::string> controllingTerminalPath() {
    // Claude Code starts every hook command in a session of its own, without a controlling
    // terminal; the terminal is that of the nearest ancestor that has one (Claude Code itself).
    // Only the user's own processes are asked, and only a few generations up.
    const uid_t user = ::getuid();
    pid_t process = ::getpid();
    for (int generation = 0; generation < kMaximumAncestors && process > 0; ++generation) {
        if (generation > 0 && support::processOwner(process) != user) return std::nullopt;
        if (auto path = terminalOfProcess(process)) return path;
        const auto parent = support::parentProcessId(process);
        if (!parent || *parent == process) return std::nullopt;
        process = *parent;
    }
    return std::nullopt;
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
