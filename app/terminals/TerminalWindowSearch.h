#pragma once
// Which process owns the window that shows a terminal device. A terminal emulator opens the
// pseudo-terminal its shell runs on, so the emulator is an ancestor of the processes whose
// controlling terminal that device is; inside tmux the panes belong to the tmux server, and the
// windows that show them are those of the terminals its clients run in. A terminal that serves
// several windows from one process tells which of them shows a session only through the window id
// it puts into the session's environment (WINDOWID), where it does.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quorvin::terminals {

struct TerminalProcessFacts {
    // The user's own processes.
    std::function<std::vector<pid_t>()> processes;
    std::function<std::optional<pid_t>(pid_t)> parent;
    std::function<std::optional<std::string>(pid_t)> terminal;  // controlling terminal, a device path
    std::function<std::optional<std::string>(pid_t, std::string_view)> environment;
    std::function<std::optional<std::string>(pid_t)> executable;
    // Runs a program with arguments and answers its standard output; nullopt when it failed.
    std::function<std::optional<std::string>(const std::string&, const std::vector<std::string>&)> run;
    // Whether a process is part of an application (support::processBelongsToApplication).
    std::function<bool(pid_t, std::string_view)> belongsTo;

    // /proc, and tmux run for at most a second. Any thread.
    static TerminalProcessFacts system();
};

struct TerminalWindowCandidates {
    // The processes that may own the window, nearest first. The first of them that owns a window is
    // the terminal the user sees.
    std::vector<pid_t> processes;
    // The X windows the terminals named in the environment of the processes on the terminal devices
    // (WINDOWID), nearest first; a window id may be inherited from elsewhere, so it counts only for
    // a window of the process found above.
    std::vector<unsigned long> windows;

    friend bool operator==(const TerminalWindowCandidates&, const TerminalWindowCandidates&) = default;
};

// What may show `terminalPath`: the processes on that terminal and their ancestors, then, when they
// run inside tmux, the same for the terminals of the tmux clients attached to their session. Inside
// tmux only the clients' terminals name windows: a pane keeps the window id of whichever client
// started the server. With an application (the one the session names as its terminal) only that
// application's processes remain: above a terminal may sit other programs with windows (the
// terminal it was started from, a desktop shell). Empty when no process of the user runs on that
// terminal.
TerminalWindowCandidates terminalWindowCandidates(const std::string& terminalPath,
                                            const std::optional<std::string>& application = std::nullopt,
                                            const TerminalProcessFacts& facts = TerminalProcessFacts::system());

// True for the terminal devices a session can be known by: /dev/pts/N and /dev/ttyN.
bool isTerminalDevicePath(std::string_view path);

}  // namespace quorvin::terminals
