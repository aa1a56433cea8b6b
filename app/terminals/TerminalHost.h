#pragma once
// The three terminal applications driven by scripting, named by their application identity
// (the bundle identifier on the system the ids come from; Ghostty uses the same id on Linux).
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::terminals {

enum class TerminalHost { ghostty, appleTerminal, iTerm2 };

inline constexpr std::array<TerminalHost, 3> kAllTerminalHosts{TerminalHost::ghostty, TerminalHost::appleTerminal,
                                                               TerminalHost::iTerm2};

inline constexpr std::string_view kCmuxApplicationID = "com.cmuxterm.app";

constexpr std::string_view toRaw(TerminalHost host) {
    switch (host) {
    case TerminalHost::ghostty: return "com.mitchellh.ghostty";
    case TerminalHost::appleTerminal: return "com.apple.Terminal";
    case TerminalHost::iTerm2: return "com.googlecode.iterm2";
    }
    return {};
}

// Exact, case-sensitive match against the three identities.
constexpr std::optional<TerminalHost> terminalHostFromRaw(std::string_view raw) {
    for (const auto host : kAllTerminalHosts) {
        if (toRaw(host) == raw) return host;
    }
    return std::nullopt;
}

}  // namespace quorvin::terminals
