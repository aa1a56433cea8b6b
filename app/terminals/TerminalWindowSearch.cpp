/*
 * Finds the processes and X windows that may be showing a terminal device. The search takes the
 * processes on that device and climbs their parents; if a tmux server is among those ancestors, it
 * asks that server for its clients and repeats itself on their terminals. Results gather in one
 * candidate list shared by the whole recursion, and the filter by application comes last. System
 * access goes through TerminalProcessFacts, so the search itself works on whatever facts the
 * caller supplies.
 */
#include "app/terminals/TerminalWindowSearch.h"

#include "app/support/ApplicationIdentity.h"
#include "app/support/ProcessTable.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <set>
#include <unistd.h>

namespace quorvin::terminals {
namespace {

// Ends the climb even if parent ids, read one by one from a changing process table, form a loop.
constexpr int kMaximumAncestorSteps = 64;
// tmux inside tmux inside a terminal is as deep as anyone goes; the bound also ends a loop of
// clients that would show each other.
constexpr int kMaximumTmuxLevels = 3;
constexpr int kTmuxDeadlineMilliseconds = 1000;
constexpr std::size_t kMaximumTmuxOutputBytes = 64 * 1024;

// The whole text must be a positive decimal number: "812" passes, while "", "0", "-5", "812x" and
// overflowing values give nullopt.
std::optional<pid_t> parsePid(std::string_view text) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

struct TmuxSession {
    std::string socket;
    pid_t server = 0;
    std::optional<std::string> pane;
};

// TMUX is "<socket path>,<server pid>,<session index>"; TMUX_PANE names the pane ("%3").
std::optional<TmuxSession> tmuxSessionOf(pid_t process, const TerminalProcessFacts& facts) {
    const auto value = facts.environment(process, "TMUX");
    if (!value) return std::nullopt;
    // Split from the right, because the socket path may hold commas: "/tmp/a,b/default,812,0"
    // yields socket "/tmp/a,b/default" and server 812.
    const auto last = value->rfind(',');
    if (last == std::string::npos || last == 0) return std::nullopt;
    const auto middle = value->rfind(',', last - 1);
    if (middle == std::string::npos || middle == 0) return std::nullopt;
    const auto server = parsePid(std::string_view(*value).substr(middle + 1, last - middle - 1));
    if (!server) return std::nullopt;
    TmuxSession session{value->substr(0, middle), *server, std::nullopt};
    if (auto pane = facts.environment(process, "TMUX_PANE"); pane && pane->starts_with('%')) session.pane = std::move(pane);
    return session;
}

// Decimal only, so "0x1a" is refused, as is zero, which is X11's None.
std::optional<unsigned long> parseWindow(std::string_view text) {
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

void collect(const std::string& terminalPath, const TerminalProcessFacts& facts, int level,
             TerminalWindowCandidates& found, std::set<std::string>& visitedTerminals) {
    auto& result = found.processes;
    if (!visitedTerminals.insert(terminalPath).second) return;
    std::vector<pid_t> onTerminal;
    for (const pid_t process : facts.processes())
        if (facts.terminal(process) == terminalPath) onTerminal.push_back(process);
    std::sort(onTerminal.begin(), onTerminal.end());

    // Kept per terminal, unlike the shared result: the tmux test below must see this device's
    // processes and their ancestors alone.
    std::set<pid_t> ancestors;
    const auto add = [&](pid_t process) {
        ancestors.insert(process);
        if (std::find(result.begin(), result.end(), process) == result.end()) result.push_back(process);
    };
    // Shell 300 under emulator 200 under process 1 gives 300, 200; process 1 is left out. A job
    // 350 started by that shell then adds just 350, since the rest of its chain is already listed.
    for (const pid_t process : onTerminal) {
        pid_t current = process;
        for (int step = 0; step < kMaximumAncestorSteps && current > 1; ++step) {
            add(current);
            const auto parent = facts.parent(current);
            if (!parent || *parent == current) break;
            current = *parent;
        }
    }
    // The session's panes run under a tmux server that owns no window: its clients' terminals do.
    std::optional<TmuxSession> tmux;
    for (const pid_t process : onTerminal) {
        auto session = tmuxSessionOf(process, facts);
        // Only a server that really is this process's ancestor counts, and is asked through its own
        // program.
        if (session && ancestors.contains(session->server)) {
            tmux = std::move(session);
            break;
        }
    }
    if (!tmux) {
        // The processes on the device are asked, not their ancestors; an id they share is kept
        // once.
        for (const pid_t process : onTerminal) {
            const auto value = facts.environment(process, "WINDOWID");
            const auto window = value ? parseWindow(*value) : std::nullopt;
            if (window && std::find(found.windows.begin(), found.windows.end(), *window) == found.windows.end())
                found.windows.push_back(*window);
        }
        return;
    }
    // Levels 0, 1 and 2 are searched. A tmux found at level 2 is not asked, but the processes
    // collected so far remain candidates.
    if (level + 1 >= kMaximumTmuxLevels) return;
    const auto program = facts.executable(tmux->server);
    if (!program) return;
    std::vector<std::string> arguments{"-S", tmux->socket, "list-clients", "-F", "#{client_pid} #{client_tty}"};
    // Without a pane, tmux lists the clients of all its sessions, not just those attached to this
    // one.
    if (tmux->pane) {
        arguments.push_back("-t");
        arguments.push_back(*tmux->pane);
    }
    const auto output = facts.run(*program, arguments);
    if (!output) return;
    std::string_view rest = *output;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const auto line = rest.substr(0, end);
        // Clamped because a last line without a newline has nothing after it to skip; the view
        // then becomes empty and the loop ends.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const auto clientTerminal = std::string(line.substr(space + 1));
        // A line such as "512 /dev/pts/4" continues the search at /dev/pts/4; the pid is checked
        // for form but not used.
        if (parsePid(line.substr(0, space)) && isTerminalDevicePath(clientTerminal))
            collect(clientTerminal, facts, level + 1, found, visitedTerminals);
    }
}

std::optional<std::string> runBriefly(const std::string& program, const std::vector<std::string>& arguments) {
    QProcess process;
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    process.setProgram(QString::fromStdString(program));
    process.setArguments(list);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(kTmuxDeadlineMilliseconds)) {
        process.kill();
        // Gives the killed child time to end before the QProcess is destroyed.
        process.waitForFinished(kTmuxDeadlineMilliseconds);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    const auto output = process.readAllStandardOutput();
    // Oversized output is dropped whole, not cut, so no partial line reaches the parser.
    if (static_cast<std::size_t>(output.size()) > kMaximumTmuxOutputBytes) return std::nullopt;
    return output.toStdString();
}

}  // namespace

bool isTerminalDevicePath(std::string_view path) {
    std::string_view number;
    if (path.starts_with("/dev/pts/")) number = path.substr(9);
    else if (path.starts_with("/dev/tty")) number = path.substr(8);
    else return false;
    // "/dev/pts/3" and "/dev/tty2" pass; "/dev/tty", "/dev/ttyS0" and "/dev/pts/ptmx" do not.
    return !number.empty() && number.size() <= 9 &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TerminalProcessFacts TerminalProcessFacts::system() {
    TerminalProcessFacts facts;
    facts.processes = [] {
        // The owner test narrows the starting list alone; the climb through parents does not check
        // owners.
        const uid_t user = ::getuid();
        auto processes = support::allProcessIds();
        std::erase_if(processes, [user](pid_t process) { return support::processOwner(process) != user; });
        return processes;
    };
    facts.parent = support::parentProcessId;
    facts.terminal = support::processTerminalPath;
    facts.environment = support::processEnvironmentValue;
    facts.executable = support::processExecutablePath;
    facts.run = runBriefly;
    facts.belongsTo = support::processBelongsToApplication;
    return facts;
}

TerminalWindowCandidates terminalWindowCandidates(const std::string& terminalPath,
                                                  const std::optional<std::string>& application,
                                                  const TerminalProcessFacts& facts) {
    TerminalWindowCandidates found;
    if (!isTerminalDevicePath(terminalPath)) return found;
    std::set<std::string> visited;
    collect(terminalPath, facts, 0, found, visited);
    // Filtered after the search, because the climb has to pass through shells and tmux servers
    // that are not part of the application. The window ids stay unfiltered.
    if (application)
        std::erase_if(found.processes, [&](pid_t process) { return !facts.belongsTo(process, *application); });
    return found;
}

}  // namespace quorvin::terminals
