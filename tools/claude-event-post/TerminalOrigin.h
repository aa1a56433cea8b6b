#pragma once
// Where the Claude Code session that runs the hook lives: its controlling terminal device and, when
// the environment names it, the terminal application.
#include <optional>
#include <string>

namespace quorvin::claude_event_post {

// The controlling terminal of the nearest of this process and its ancestors (the user's own, at
// most 16 generations) that has one, e.g. "/dev/pts/3"; nullopt when none has.
std::optional<std::string> controllingTerminalPath();

// The application identifier of a terminal that announces itself in the environment
// (TERM_PROGRAM, KITTY_WINDOW_ID, …); nullopt when none does.
std::optional<std::string> terminalApplicationId();

}  // namespace quorvin::claude_event_post
