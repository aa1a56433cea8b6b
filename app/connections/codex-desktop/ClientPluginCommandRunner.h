#pragma once
// Runs one plugin command of the Codex command-line tool for the desktop connection: chooses a
// copy of the tool (the desktop application's own copies first), proves with a harmless probe that
// it understands plugin removal, and runs the command as a child process whose standard output
// goes to a private file, stopped after 12 seconds or 1 MiB of output.
#include <QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::connections {

class ClientPluginCommandRunner {
public:
    static constexpr double kRunningTimeSeconds = 12.0;
    static constexpr std::chrono::milliseconds kCheckInterval{25};
    static constexpr std::chrono::milliseconds kTerminationGrace{100};
    static constexpr std::uintmax_t kMaximumOutputBytes = 1048576;

    // The monotonic clock of one run; tests run a faster one. The waits between checks are timers
    // of the calling thread's event loop.
    struct Clock {
        std::function<double()> uptimeSeconds;
    };
    static Clock systemClock();

    std::filesystem::path home;
    // Candidates after the desktop application's copies and home's ".local/bin/codex". A global npm
    // install puts codex in /usr/local/bin or, with the distribution's Node.js, in /usr/bin.
    std::vector<std::filesystem::path> systemCandidates = {"/opt/homebrew/bin/codex", "/usr/local/bin/codex",
                                                           "/usr/bin/codex"};
    Clock clock = systemClock();
    // Where work folders go; the per-user temporary folder when empty.
    std::filesystem::path temporaryDirectory;

    // The tools to try, in order of preference.
    std::vector<std::filesystem::path> candidates(const std::optional<std::filesystem::path>& desktopApplication) const;

    // Chooses a tool and runs the command with it; answers its standard output. Runs on the calling
    // thread, its waits between checks being timers of that thread's event loop, so no thread of
    // the shared pool (which also pauses and resumes media) is held for the up to 12 seconds.
    QCoro::Task<std::string> run(std::vector<std::string> arguments,
                                 std::optional<std::filesystem::path> desktopApplication) const;
};

}  // namespace quorvin::connections
