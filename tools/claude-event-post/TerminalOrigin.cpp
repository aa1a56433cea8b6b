#include "TerminalOrigin.h"

#include "app/support/ProcessTable.h"

#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace quorvin::claude_event_post {
namespace {

constexpr int kMaximumAncestors = 16;  // this process and 15 generations above it

}  // namespace

std::optional<std::string> controllingTerminalPath() {
    // Claude Code starts every hook command in a session of its own, without a controlling
    // terminal; the terminal is that of the nearest ancestor that has one (Claude Code itself).
    // Only the user's own processes are asked, and only a few generations up.
    const uid_t user = ::getuid();
    pid_t process = ::getpid();
    for (int generation = 0; generation < kMaximumAncestors && process > 0; ++generation) {
        if (generation > 0 && support::processOwner(process) != user) return std::nullopt;
        if (auto path = support::processTerminalPath(process)) return path;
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
