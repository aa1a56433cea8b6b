#pragma once
// A private desktop session for the handoff coordinator against real peers: its own D-Bus session
// bus (dbus-run-session), mpv with its MPRIS script playing a generated tone (no audio device
// needed), read back through playerctl, an independent MPRIS client. The process environment
// points at the private bus while the session lives.
#include "app/support/ChildProcess.h"
#include "tests/tools/now-playing-scout/ProgramRun.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quorvin::handoff::testing {

inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Waits, running the event loop, until the condition holds or the time is up.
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

class PrivateMediaSession {
public:
    static constexpr const char* kMprisScript = "/usr/lib/mpv-mpris/mpris.so";

    // Empty when everything started; otherwise what is missing.
    std::string start() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-handoff-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return "no temporary folder";
        m_directory = pattern;
        ::setenv("HOME", m_directory.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_directory + "/config").c_str(), 1);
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

    // mpv playing a tone, under an executable of this name (its application identity).
    std::string startPlayer(const std::string& executableName = "mpv") {
        if (!std::filesystem::exists(kMprisScript)) return "mpv's MPRIS script (mpv-mpris) is not installed";
        auto program = findProgram("mpv");
        if (program.empty()) return "mpv is not installed";
        if (executableName != "mpv") {
            const auto copy = m_directory + "/" + executableName;
            std::filesystem::copy_file(program, copy);
            program = copy;
        }
        auto child = support::ChildProcess::start(
            {program,
             {"--no-config", std::string("--script=") + kMprisScript, "--ao=null", "--no-video", "--really-quiet",
              "--loop-file=inf", "av://lavfi:sine=frequency=440"},
             support::ChildProcess::Stream::null, support::ChildProcess::Stream::null, support::ChildProcess::Stream::null});
        if (!child) return "mpv did not start";
        m_player = std::move(*child);
        if (!eventually([&] { return playbackStatus() == "Playing"; })) return "mpv never reported Playing";
        return {};
    }

    // mpv's PlaybackStatus as playerctl reads it.
    std::string playbackStatus() const {
        static const auto program = findProgram("playerctl");
        if (program.empty()) return "playerctl is not installed";
        auto status = quorvin::testing::runProgram({program, {"--player=mpv", "status"}, {}, {}, false}).output;
        while (!status.empty() && status.back() == '\n') status.pop_back();
        return status;
    }

    ~PrivateMediaSession() {
        if (m_player) stop(*m_player);
        // Ending the holder lets dbus-run-session stop its daemon itself.
        if (m_busHolder > 0) ::kill(m_busHolder, SIGTERM);
        if (m_bus && !m_bus->waitForExit(5)) stop(*m_bus);
        if (!m_directory.empty()) std::filesystem::remove_all(m_directory);
    }

private:
    static std::string readText(const std::string& path) {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static void stop(support::ChildProcess& child) {
        child.terminate();
        if (!child.waitForExit(3)) child.kill();
        child.waitForExit(3);
    }

    std::string m_directory;
    std::optional<support::ChildProcess> m_bus;
    std::optional<support::ChildProcess> m_player;
    pid_t m_busHolder = 0;
};

}  // namespace quorvin::handoff::testing
