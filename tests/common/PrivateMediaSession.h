#pragma once
// A private desktop session for tests against real media peers: a temporary home, its own D-Bus
// session bus (dbus-run-session), and mpv with its MPRIS script playing a generated tone, read back
// through playerctl, an independent MPRIS client. The process environment points at the home and
// the private bus while the session lives.
#include "app/support/ChildProcess.h"
#include "tests/common/FileInspection.h"
#include "tests/tools/now-playing-scout/ProgramRun.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvin::testing {

// The program of this name on PATH; empty when there is none.
inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Waits, running this thread's Qt event loop where it has one, until the condition holds or the
// time is up.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(step.count()));
        QThread::msleep(static_cast<unsigned long>(step.count()));
    }
    return condition();
}

// Ends a child: politely first, then by force.
inline void stopChild(support::ChildProcess& child) {
    child.terminate();
    if (!child.waitForExit(3)) child.kill();
    child.waitForExit(3);
}

class PrivateMediaSession {
public:
    static constexpr const char* kMprisScript = "/usr/lib/mpv-mpris/mpris.so";

    // The home: HOME and XDG_CONFIG_HOME ("config") point into it from here on.
    PrivateMediaSession() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-media-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_directory = pattern;
        ::setenv("HOME", m_directory.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_directory + "/config").c_str(), 1);
    }
    PrivateMediaSession(const PrivateMediaSession&) = delete;
    PrivateMediaSession& operator=(const PrivateMediaSession&) = delete;

    const std::string& directory() const { return m_directory; }

    // Starts the session bus. Empty when it started; otherwise what is missing.
    std::string start() {
        if (m_directory.empty()) return "no temporary folder";
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        const auto bus = findProgram("dbus-run-session");
        if (bus.empty()) return "dbus-run-session is not installed";
        // dbus-run-session keeps the bus for as long as its child lives; the child reports the
        // address and its own pid, so that ending it ends the bus.
        const auto addressFile = m_directory + "/bus-address";
        const auto holderFile = m_directory + "/bus-holder";
        auto holder = support::ChildProcess::start(
            {bus,
             {"--", "/bin/sh", "-c",
              "echo $$ > \"$1\"; printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 3600",
              addressFile, holderFile},
             support::ChildProcess::Stream::null, support::ChildProcess::Stream::null, support::ChildProcess::Stream::null});
        if (!holder) return "the session bus did not start";
        m_bus = std::move(*holder);
        if (!eventually([&] { return !readText(addressFile).empty() && !readText(holderFile).empty(); }))
            return "no session bus address";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", readText(addressFile).c_str(), 1);
        m_busHolder = std::stoi(readText(holderFile));
        return {};
    }

    // mpv playing a tone to the `output` options, under an executable of this name (its application
    // identity), once playerctl sees it playing. Empty when it plays; otherwise what went wrong.
    std::string startPlayer(const std::string& executableName = "mpv",
                            const std::vector<std::string>& output = {"--ao=null", "--loop-file=inf"}) {
        if (!std::filesystem::exists(kMprisScript)) return "mpv's MPRIS script (mpv-mpris) is not installed";
        auto program = findProgram("mpv");
        if (program.empty()) return "mpv is not installed";
        if (executableName != "mpv") {
            const auto copy = m_directory + "/" + executableName;
            std::filesystem::copy_file(program, copy);
            program = copy;
        }
        std::vector<std::string> arguments{"--no-config", std::string("--script=") + kMprisScript, "--no-video",
                                           "--really-quiet"};
        arguments.insert(arguments.end(), output.begin(), output.end());
        arguments.push_back("av://lavfi:sine=frequency=440");
        auto child = support::ChildProcess::start({program, std::move(arguments), support::ChildProcess::Stream::null,
                                                   support::ChildProcess::Stream::null,
                                                   support::ChildProcess::Stream::null});
        if (!child) return "mpv did not start";
        m_player = std::move(*child);
        if (!eventually([&] { return playbackStatus() == "Playing"; })) return "mpv never reported Playing";
        return {};
    }

    // The process id of the running mpv; 0 when none runs.
    pid_t playerPid() const { return m_player ? m_player->pid() : 0; }
    // Ends mpv (a later startPlayer starts a new one).
    void stopPlayer() {
        if (m_player) stopChild(*m_player);
        m_player.reset();
    }

    // mpv's PlaybackStatus as playerctl reads it.
    std::string playbackStatus() const {
        static const auto program = findProgram("playerctl");
        if (program.empty()) return "playerctl is not installed";
        auto status = runProgram({program, {"--player=mpv", "status"}, {}, {}, false}).output;
        while (!status.empty() && status.back() == '\n') status.pop_back();
        return status;
    }

    ~PrivateMediaSession() {
        stopPlayer();
        // Ending the holder lets dbus-run-session stop its daemon itself; signalling dbus-run-session
        // directly would leave the daemon running.
        if (m_busHolder > 0) ::kill(m_busHolder, SIGTERM);
        if (m_bus && !m_bus->waitForExit(5)) stopChild(*m_bus);
        if (!m_directory.empty()) std::filesystem::remove_all(m_directory);
    }

private:
    std::string m_directory;
    std::optional<support::ChildProcess> m_bus;
    std::optional<support::ChildProcess> m_player;
    pid_t m_busHolder = 0;
};

}  // namespace quorvin::testing
