#pragma once
// How far the way back reaches in each terminal a Linux user runs an agent in, read off the route
// terminal navigation takes for a session reported from there, and the sentences the guide and the
// diagnostics say about it. The texts are Chinese source texts; names of terminals are never
// translated. Pure.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::terminals {

enum class TerminalReach {
    session,  // the exact surface is shown (cmux, through its bridge)
    window,   // under X11, the window that shows the session's terminal device is brought forward
    none,     // nothing is brought forward: the handoff says to go there yourself
};

// A terminal as its agent sessions report it: the application the hooks and the Codex launcher
// name from the terminal's environment (empty when it names none), and the terminal they run on.
struct KnownTerminal {
    std::string_view name;
    std::string_view applicationID;
    std::string_view surfaceID;
};

inline constexpr std::string_view kSampleTerminalDevice = "/dev/pts/3";

inline constexpr std::array<KnownTerminal, 12> kKnownTerminals{{
    {"cmux", "com.cmuxterm.app", "cmux:6f1c8b9e-2a4d-4c3b-9e8f-1a2b3c4d5e6f:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
    {"Ghostty", "com.mitchellh.ghostty", kSampleTerminalDevice},
    {"WezTerm", "com.github.wez.wezterm", kSampleTerminalDevice},
    {"Warp", "dev.warp.Warp-Stable", kSampleTerminalDevice},
    {"kitty", "net.kovidgoyal.kitty", kSampleTerminalDevice},
    {"Alacritty", "org.alacritty", kSampleTerminalDevice},
    {"Zed", "dev.zed.Zed", kSampleTerminalDevice},
    {"GNOME Terminal", "", kSampleTerminalDevice},
    {"Konsole", "", kSampleTerminalDevice},
    {"xterm", "", kSampleTerminalDevice},
    {"VS Code", "", kSampleTerminalDevice},
    {"Cursor", "", kSampleTerminalDevice},
}};

// The reach of TerminalNavigation::route for the terminal's sessions.
TerminalReach terminalReach(const KnownTerminal& terminal);

// The names of the known terminals of one reach, in table order, joined by `separator`.
std::string terminalNames(TerminalReach reach, std::string_view separator);

// One row of the guide's terminal-compatibility panel.
struct TerminalCompatibilityRow {
    TerminalReach reach;
    std::string_view title;
    std::string names;  // " · " between names
    std::string_view text;
    friend bool operator==(const TerminalCompatibilityRow&, const TerminalCompatibilityRow&) = default;
};
// One row per reach that some known terminal has, from the closest reach to none.
std::vector<TerminalCompatibilityRow> terminalCompatibilityRows();

// The one sentence the tools' support summaries give about terminals.
std::string terminalReachSentence();

}  // namespace quorvin::terminals
