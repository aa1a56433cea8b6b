// Which process owns the window of a session's terminal, on a scripted process table: a terminal
// emulator above the shell, tmux panes whose window is that of a client's terminal, and the cases
// where nothing may be asked or found.
#include "app/terminals/TerminalWindowSearch.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvin::terminals {
namespace {

struct Process {
    pid_t parent = 1;
    std::optional<std::string> terminal;
    std::map<std::string, std::string> environment;
    std::string executable;
};

// A desktop: a session manager (50) that owns a window of its own, kitty (100) with a shell (101)
// and the agent (102) on /dev/pts/3, xterm (400) with a shell on /dev/pts/7, and a tmux server
// (200, adopted by the init process) whose pane /dev/pts/5 runs a shell (201) and the agent (202).
struct Desktop {
    std::map<pid_t, Process> processes{
        {50, {1, std::nullopt, {}, "/usr/bin/session"}},
        {100, {50, std::nullopt, {}, "/usr/bin/kitty"}},
        {101, {100, "/dev/pts/3", {}, "/usr/bin/bash"}},
        {102, {101, "/dev/pts/3", {}, "/usr/bin/claude"}},
        {400, {50, std::nullopt, {}, "/usr/bin/xterm"}},
        {401, {400, "/dev/pts/7", {}, "/usr/bin/bash"}},
        {200, {1, std::nullopt, {}, "/usr/bin/tmux"}},
        {201, {200, "/dev/pts/5", {{"TMUX", "/tmp/tmux-1000/default,200,0"}, {"TMUX_PANE", "%2"}}, "/usr/bin/bash"}},
        {202, {201, "/dev/pts/5", {{"TMUX", "/tmp/tmux-1000/default,200,0"}, {"TMUX_PANE", "%2"}}, "/usr/bin/claude"}},
    };
    std::set<pid_t> windowed{50, 100, 400};
    // What `tmux list-clients` prints, and every run asked for.
    std::string clients;
    std::vector<std::vector<std::string>> runs;

    TerminalProcessFacts facts() {
        TerminalProcessFacts facts;
        facts.processes = [this] {
            std::vector<pid_t> ids;
            for (const auto& [id, process] : processes) ids.push_back(id);
            return ids;
        };
        facts.parent = [this](pid_t id) -> std::optional<pid_t> {
            const auto found = processes.find(id);
            return found == processes.end() ? std::nullopt : std::optional<pid_t>(found->second.parent);
        };
        facts.terminal = [this](pid_t id) -> std::optional<std::string> {
            const auto found = processes.find(id);
            return found == processes.end() ? std::nullopt : found->second.terminal;
        };
        facts.environment = [this](pid_t id, std::string_view name) -> std::optional<std::string> {
            const auto found = processes.find(id);
            if (found == processes.end()) return std::nullopt;
            const auto value = found->second.environment.find(std::string(name));
            return value == found->second.environment.end() ? std::nullopt : std::optional<std::string>(value->second);
        };
        facts.executable = [this](pid_t id) -> std::optional<std::string> {
            const auto found = processes.find(id);
            return found == processes.end() ? std::nullopt : std::optional<std::string>(found->second.executable);
        };
        facts.belongsTo = [this](pid_t id, std::string_view application) {
            const auto found = processes.find(id);
            return application == "net.kovidgoyal.kitty" && found != processes.end() &&
                   found->second.executable == "/usr/bin/kitty";
        };
        facts.run = [this](const std::string& program, const std::vector<std::string>& arguments) {
            std::vector<std::string> call{program};
            call.insert(call.end(), arguments.begin(), arguments.end());
            runs.push_back(call);
            return std::optional<std::string>(clients);
        };
        return facts;
    }

    // The process whose window the user sees for this terminal: the first candidate with a window.
    std::optional<pid_t> owner(const std::string& terminal, std::optional<std::string> application = std::nullopt) {
        for (const pid_t candidate : terminalWindowCandidates(terminal, application, facts()).processes)
            if (windowed.contains(candidate)) return candidate;
        return std::nullopt;
    }
};

TEST(TerminalWindowSearch, theTerminalAboveTheSessionsProcessesOwnsItsWindow) {
    Desktop desktop;
    EXPECT_EQ(desktop.owner("/dev/pts/3"), 100);  // kitty, not the session manager above it
    EXPECT_EQ(desktop.owner("/dev/pts/7"), 400);
    EXPECT_EQ(terminalWindowCandidates("/dev/pts/3", std::nullopt, desktop.facts()).processes,
              (std::vector<pid_t>{101, 100, 50, 102}));
    EXPECT_TRUE(desktop.runs.empty()) << "no tmux to ask";

    // Named as kitty, only kitty's processes count: a kitty without a window of its own (drawn
    // by a compositor the X server does not see) is not mistaken for the session manager above it.
    EXPECT_EQ(desktop.owner("/dev/pts/3", "net.kovidgoyal.kitty"), 100);
    desktop.windowed.erase(100);
    EXPECT_EQ(desktop.owner("/dev/pts/3"), 50);
    EXPECT_EQ(desktop.owner("/dev/pts/3", "net.kovidgoyal.kitty"), std::nullopt);
    EXPECT_EQ(desktop.owner("/dev/pts/7", "net.kovidgoyal.kitty"), std::nullopt);  // xterm is no kitty
}

TEST(TerminalWindowSearch, aTmuxPaneIsShownByTheTerminalOfTheClientAttachedToItsSession) {
    Desktop desktop;
    // The client (311) runs in the shell of a kitty of its own (300), on /dev/pts/9.
    desktop.processes[300] = {50, std::nullopt, {}, "/usr/bin/kitty"};
    desktop.processes[310] = {300, "/dev/pts/9", {}, "/usr/bin/bash"};
    desktop.processes[311] = {310, "/dev/pts/9", {}, "/usr/bin/tmux"};
    desktop.windowed.insert(300);
    desktop.clients = "311 /dev/pts/9\n";
    EXPECT_EQ(desktop.owner("/dev/pts/5"), 300);
    EXPECT_EQ(desktop.owner("/dev/pts/5", "net.kovidgoyal.kitty"), 300);
    ASSERT_EQ(desktop.runs.size(), 2u);
    // The server's own program, its socket, and only the clients of the pane's session.
    EXPECT_EQ(desktop.runs[0], (std::vector<std::string>{"/usr/bin/tmux", "-S", "/tmp/tmux-1000/default", "list-clients",
                                                         "-F", "#{client_pid} #{client_tty}", "-t", "%2"}));
}

TEST(TerminalWindowSearch, theWindowATerminalNamedForTheSessionComesFromTheProcessesOnItsDevice) {
    // kitty put its window into the shell's environment (the agent inherited it); a value that is
    // no window id is passed over. Inside tmux the panes keep the window of whichever client
    // started the server (here 0x500001): only the attached client's terminal names the window.
    Desktop desktop;
    desktop.processes[101].environment["WINDOWID"] = "4194317";
    desktop.processes[102].environment["WINDOWID"] = "4194317";
    desktop.processes[401].environment["WINDOWID"] = "0x10";
    EXPECT_EQ(terminalWindowCandidates("/dev/pts/3", std::nullopt, desktop.facts()).windows,
              (std::vector<unsigned long>{4194317}));
    EXPECT_TRUE(terminalWindowCandidates("/dev/pts/7", std::nullopt, desktop.facts()).windows.empty());

    desktop.processes[201].environment["WINDOWID"] = "5242881";
    desktop.processes[300] = {50, std::nullopt, {}, "/usr/bin/kitty"};
    desktop.processes[310] = {300, "/dev/pts/9", {{"WINDOWID", "6291469"}}, "/usr/bin/bash"};
    desktop.processes[311] = {310, "/dev/pts/9", {{"WINDOWID", "6291469"}}, "/usr/bin/tmux"};
    desktop.clients = "311 /dev/pts/9\n";
    EXPECT_EQ(terminalWindowCandidates("/dev/pts/5", "net.kovidgoyal.kitty", desktop.facts()).windows,
              (std::vector<unsigned long>{6291469}));
}

TEST(TerminalWindowSearch, tmuxIsAskedOnlyThroughAServerThatRunsThePane) {
    struct Case {
        const char* name;
        std::string tmux;  // the panes' TMUX variable
    };
    const Case cases[] = {
        {"a server that is not the pane's ancestor", "/tmp/tmux-1000/default,400,0"},
        {"no server pid", "/tmp/tmux-1000/default"},
        {"a pid that is no number", "/tmp/tmux-1000/default,x,0"},
    };
    for (const auto& given : cases) {
        Desktop desktop;
        desktop.processes[201].environment["TMUX"] = given.tmux;
        desktop.processes[202].environment["TMUX"] = given.tmux;
        desktop.clients = "101 /dev/pts/3\n";
        EXPECT_EQ(desktop.owner("/dev/pts/5"), std::nullopt) << given.name;
        EXPECT_TRUE(desktop.runs.empty()) << given.name;
    }
}

TEST(TerminalWindowSearch, clientsThatShowEachOtherOrPrintNonsenseEndTheSearch) {
    Desktop desktop;
    // A client whose terminal is the pane itself (tmux attached from inside its own session), a
    // line without a terminal and one that names no device: nothing is found and nothing loops.
    desktop.clients = "202 /dev/pts/5\n42\n43 /etc/passwd\n";
    EXPECT_EQ(desktop.owner("/dev/pts/5"), std::nullopt);
    EXPECT_EQ(desktop.runs.size(), 1u);
}

TEST(TerminalWindowSearch, onlyTerminalDevicesWithProcessesHaveCandidates) {
    Desktop desktop;
    for (const char* path : {"/dev/pts/8", "/dev/pts/", "/dev/pts/3/../7", "/dev/ttys004", "pts/3", ""})
        EXPECT_EQ(terminalWindowCandidates(path, std::nullopt, desktop.facts()), TerminalWindowCandidates{}) << path;
    EXPECT_TRUE(isTerminalDevicePath("/dev/tty2"));
    EXPECT_TRUE(isTerminalDevicePath("/dev/pts/12"));
}

}  // namespace
}  // namespace quorvin::terminals
