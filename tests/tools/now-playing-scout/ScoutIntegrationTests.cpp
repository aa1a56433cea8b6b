// NowPlayingScout and its client against the real peers: a private D-Bus session started with
// dbus-run-session, a headless PipeWire with wireplumber and a null sink in a temporary runtime
// folder, and mpv with its MPRIS script playing a generated tone.
#include "app/handoff/NowPlayingSnapshot.h"
#include "app/handoff/PersistentNowPlayingScout.h"
#include "app/support/ChildProcess.h"
#include "app/support/ProcessStartTime.h"
#include "tests/common/BuildTree.h"
#include "tests/common/PrivateMediaSession.h"
#include "tests/tools/now-playing-scout/ProgramRun.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quorvin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using support::ChildProcess;

const std::string kScout = builtProgram(SCOUT_PROGRAM).string();

ProgramResult scout(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
    return runProgram({kScout, std::move(arguments), std::move(environment), {}, false});
}

json onlyLine(const ProgramResult& result) {
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
    return json::parse(result.output, nullptr, false);
}

// The user's desktop in miniature: the private media session with a headless PipeWire (and
// wireplumber) and a null sink for speakers; the test process's environment points at it.
class PrivateDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& home = m_session.directory();
        ASSERT_FALSE(home.empty()) << "no temporary folder";
        const auto runtime = home + "/runtime";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        const auto config = home + "/config";
        std::filesystem::create_directories(config + "/pipewire/pipewire.conf.d");
        std::ofstream(config + "/pipewire/pipewire.conf.d/speakers.conf") << R"(
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "quorvin-scout-speakers"
             media.class = "Audio/Sink" audio.position = [ FL FR ] priority.session = 1000 } }
]
)";
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        ::unsetenv("PIPEWIRE_RUNTIME_DIR");
        const auto problem = m_session.start();
        ASSERT_TRUE(problem.empty()) << problem;

        start("pipewire", {});
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(runtime + "/pipewire-0"); })) << "no pipewire";
        start("wireplumber", {});
    }

    // The graph goes before the bus it was started on, which goes with the session.
    void TearDown() override {
        m_session.stopPlayer();
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) stopChild(*it);
    }

    void start(const std::string& name, std::vector<std::string> arguments) {
        const auto program = findProgram(name);
        ASSERT_FALSE(program.empty()) << name << " is not installed";
        auto child = ChildProcess::start({program, std::move(arguments), ChildProcess::Stream::null,
                                          ChildProcess::Stream::null, ChildProcess::Stream::null});
        ASSERT_TRUE(child) << name << " did not start";
        m_children.push_back(std::move(*child));
    }

    // Starts mpv playing a tone to the speakers and waits until it is the playing client with a
    // running stream.
    void startMpv() {
        const auto problem = m_session.startPlayer("mpv", {"--ao=pipewire", "--volume=20"});
        ASSERT_TRUE(problem.empty()) << problem;
        ASSERT_TRUE(eventually([&] {
            const auto snapshot = onlyLine(scout({}));
            return mpvSource(snapshot).value("runningOutput", false);
        })) << "mpv's stream never ran";
    }

    std::string playbackStatus() const { return m_session.playbackStatus(); }

    json mpvSource(const json& reading) const {
        if (!reading.is_object() || !reading["sources"].is_array()) return json::object();
        for (const auto& source : reading["sources"])
            if (source.value("pid", 0) == m_session.playerPid()) return source;
        return json::object();
    }

    PrivateMediaSession m_session;
    std::vector<ChildProcess> m_children;  // the graph: pipewire, then wireplumber
};

TEST_F(PrivateDesktop, reportsNoClientUntilMpvPlaysThenMpvWithItsProcess) {
    const auto before = scout({});
    ASSERT_EQ(before.exitCode, 0);
    const auto empty = onlyLine(before);
    EXPECT_EQ(empty["available"], true);
    EXPECT_EQ(empty["bundleIdentifier"], "");
    EXPECT_EQ(empty["parentApplicationBundleIdentifier"], "");
    EXPECT_TRUE(empty["sources"].is_array());

    startMpv();
    const auto after = scout({});
    ASSERT_EQ(after.exitCode, 0);
    const auto reading = onlyLine(after);
    EXPECT_EQ(reading["available"], true);
    EXPECT_EQ(reading["bundleIdentifier"], "mpv");
    EXPECT_EQ(reading["playing"], true);
    EXPECT_EQ(reading["parentApplicationBundleIdentifier"], "");
    const auto source = mpvSource(reading);
    EXPECT_EQ(source.value("bundleIdentifier", ""), "mpv");
    EXPECT_EQ(source.value("ownerBundleIdentifier", ""), "mpv");
    EXPECT_EQ(source.value("runningOutput", false), true);
    EXPECT_GT(source.value("id", 0u), 0u);
    const auto startTime = support::processStartTimeMicroseconds(m_session.playerPid());
    ASSERT_TRUE(startTime);
    EXPECT_EQ(source.value("startTime", std::uint64_t{0}), *startTime);

    const auto owner = scout({"--owner-only"});
    ASSERT_EQ(owner.exitCode, 0);
    EXPECT_EQ(onlyLine(owner), json({{"available", true}, {"bundleIdentifier", "mpv"}, {"playing", true},
                                     {"parentApplicationBundleIdentifier", ""}}));
}

TEST_F(PrivateDesktop, pauseAndPlayReachMpvOnlyWhenItIsTheExpectedOwner) {
    startMpv();

    const auto refused = scout({"pause", "org.example.NotMpv"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(onlyLine(refused),
              json({{"submitted", false}, {"bundleIdentifier", "mpv"}, {"reason", "owner_changed_or_unavailable"}}));
    std::this_thread::sleep_for(300ms);  // a pause that got through would show by now
    EXPECT_EQ(playbackStatus(), "Playing");

    const auto paused = scout({"pause", "mpv"});
    EXPECT_EQ(paused.exitCode, 0);
    EXPECT_EQ(onlyLine(paused), json({{"submitted", true}, {"bundleIdentifier", "mpv"}, {"reason", "submitted_not_confirmed"}}));
    EXPECT_TRUE(eventually([&] { return playbackStatus() == "Paused"; }, 5s)) << playbackStatus();

    // The player that played last stays the client once paused, so it can be resumed by name.
    const auto owner = onlyLine(scout({"--owner-only"}));
    EXPECT_EQ(owner["bundleIdentifier"], "mpv");
    EXPECT_EQ(owner["playing"], false);

    const auto played = scout({"play", "mpv"});
    EXPECT_EQ(played.exitCode, 0);
    EXPECT_TRUE(eventually([&] { return playbackStatus() == "Playing"; }, 5s)) << playbackStatus();

    // mpv answers the seek without an error, so the rewind counts as handed over.
    EXPECT_EQ(scout({"rewind5", "mpv"}).exitCode, 0);
    EXPECT_EQ(playbackStatus(), "Playing");
}

// The tests' own MPRIS player, and every method called on it since it was served.
class TestPlayer {
public:
    explicit TestPlayer(std::vector<std::string> arguments) {
        auto child = ChildProcess::start({builtProgram(FAKE_MPRIS_PLAYER).string(), std::move(arguments),
                                          ChildProcess::Stream::null, ChildProcess::Stream::pipe, ChildProcess::Stream::null});
        if (!child) return;
        m_child.emplace(std::move(*child));
        ::fcntl(m_child->outputDescriptor(), F_SETFL, ::fcntl(m_child->outputDescriptor(), F_GETFL) | O_NONBLOCK);
    }
    ~TestPlayer() {
        if (m_child) stopChild(*m_child);
    }
    bool ready() {
        return m_child && eventually([&] { return output().starts_with("ready\n"); }, 10s);
    }
    std::string calls() { return output().substr(std::min<std::size_t>(6, output().size())); }

private:
    const std::string& output() {
        char buffer[256];
        for (ssize_t n; (n = ::read(m_child->outputDescriptor(), buffer, sizeof buffer)) > 0;) m_output.append(buffer, std::size_t(n));
        return m_output;
    }
    std::optional<ChildProcess> m_child;
    std::string m_output;
};

// A browser tab with a video sits paused before the podcast starts. Each run of the scout is a
// process of its own, as the coordinator's commands are, and all of them take the podcast, the
// player that played last, for the client: paused, it is still the one a "play" reaches.
TEST_F(PrivateDesktop, thePlayerThatPlayedLastStaysTheClientAcrossRunsWhileAnotherSitsPaused) {
    TestPlayer tab({"--paused", "--name=quorvin_tab"});
    ASSERT_TRUE(tab.ready());
    const auto before = onlyLine(scout({"--owner-only"}));
    EXPECT_EQ(before["bundleIdentifier"], "quorvin_fake_mpris_player") << "the only paused player, before anything played";
    startMpv();

    EXPECT_EQ(scout({"pause", "mpv"}).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return playbackStatus() == "Paused"; }, 5s)) << playbackStatus();
    const auto owner = onlyLine(scout({"--owner-only"}));
    EXPECT_EQ(owner["bundleIdentifier"], "mpv");
    EXPECT_EQ(owner["playing"], false);
    EXPECT_EQ(scout({"play", "mpv"}).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return playbackStatus() == "Playing"; }, 5s)) << playbackStatus();

    // Paused again and gone: the tab does not take its place.
    EXPECT_EQ(scout({"pause", "mpv"}).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return playbackStatus() == "Paused"; }, 5s)) << playbackStatus();
    m_session.stopPlayer();
    EXPECT_TRUE(eventually([&] { return onlyLine(scout({"--owner-only"}))["bundleIdentifier"] == ""; }, 5s));
    const auto refused = scout({"play", "quorvin_fake_mpris_player"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(tab.calls(), "") << "the paused tab was touched";
}

TEST_F(PrivateDesktop, lineServerAndClientFollowTheRealGraph) {
    startMpv();
    const auto served = runProgram({kScout, {"--serve"}, {}, "{\"id\":7}\n{\"id\":8}\n", false});
    EXPECT_EQ(served.exitCode, 0);
    const auto first = served.output.substr(0, served.output.find('\n'));
    const auto reply = json::parse(first, nullptr, false);
    EXPECT_EQ(reply["id"], 7);
    EXPECT_EQ(mpvSource(reply).value("runningOutput", false), true) << first;

    handoff::PersistentNowPlayingScout persistent(kScout);
    for (int read = 0; read < 2; ++read) {
        const auto observation = persistent.read().result();
        ASSERT_TRUE(observation);
        EXPECT_EQ(observation->bundleIdentifier, "mpv");
        ASSERT_TRUE(observation->sources);
        const auto found = std::find_if(observation->sources->begin(), observation->sources->end(),
                                        [&](const auto& process) { return process.pid == m_session.playerPid(); });
        ASSERT_NE(found, observation->sources->end());
        EXPECT_TRUE(found->runningOutput);
    }
    const auto snapshot = handoff::runNowPlayingSnapshot(kScout);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->owner(), "mpv");
}

// A served scout talks to one request at a time over pipes, as the application's client does.
class ServedScout {
public:
    ServedScout() {
        auto child = ChildProcess::start({kScout, {"--serve"}, ChildProcess::Stream::pipe,
                                          ChildProcess::Stream::pipe, ChildProcess::Stream::null});
        if (child) m_child.emplace(std::move(*child));
    }
    ~ServedScout() {
        if (!m_child) return;
        m_child->closeInput();
        if (!m_child->waitForExit(3)) m_child->kill();
    }
    bool started() const { return m_child.has_value(); }
    pid_t pid() const { return m_child->pid(); }

    // key "id" asks for the process list, "owner" for the now-playing reading.
    json request(int id, const char* key = "id") {
        const std::string line = "{\"" + std::string(key) + "\":" + std::to_string(id) + "}\n";
        if (::write(m_child->inputDescriptor(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return nullptr;
        std::string reply;
        char byte = 0;
        while (::read(m_child->outputDescriptor(), &byte, 1) == 1 && byte != '\n') reply.push_back(byte);
        return json::parse(reply, nullptr, false);
    }

private:
    std::optional<ChildProcess> m_child;
};

TEST_F(PrivateDesktop, aServedScoutFollowsPlayersAndTheOwnerOverOneConnection) {
    startMpv();
    ServedScout served;
    ASSERT_TRUE(served.started());
    const auto first = served.request(1);
    ASSERT_EQ(first["id"], 1) << first.dump();
    EXPECT_EQ(mpvSource(first).value("runningOutput", false), true) << first.dump();
    const auto owner = served.request(2, "owner");
    EXPECT_EQ(owner, json({{"id", 2},
                           {"owner", {{"available", true}, {"bundleIdentifier", "mpv"}, {"playing", true},
                                      {"parentApplicationBundleIdentifier", ""}}}}));

    // Between requests the scout stays connected to the graph, instead of connecting anew each time.
    const auto clients = runProgram({findProgram("pw-dump"), {}, {}, {}, false}).output;
    EXPECT_NE(clients.find("\"application.process.id\": " + std::to_string(served.pid())), std::string::npos)
        << "no PipeWire client of the served scout between requests";

    // The player quits: its stream leaves the answer.
    const pid_t firstPlayer = m_session.playerPid();
    m_session.stopPlayer();
    int id = 3;
    EXPECT_TRUE(eventually([&] {
        const auto reply = served.request(id++);
        if (!reply.is_object() || !reply["sources"].is_array()) return false;
        for (const auto& source : reply["sources"])
            if (source.value("pid", 0) == firstPlayer) return false;
        return true;
    })) << "the stream of a player that quit stayed in the answer";
    EXPECT_TRUE(eventually([&] { return served.request(id++, "owner")["owner"].value("bundleIdentifier", "?") == ""; }))
        << "the player that quit stayed the owner";

    // A new player joins: the same server sees its stream start.
    startMpv();
    EXPECT_TRUE(eventually([&] { return mpvSource(served.request(id++)).value("runningOutput", false); }))
        << "the served scout never saw the new player";
    EXPECT_TRUE(eventually([&] { return served.request(id++, "owner")["owner"].value("bundleIdentifier", "") == "mpv"; }))
        << "the served scout never saw the new owner";
}

TEST(NowPlayingScoutWithoutBus, nothingIsAvailable) {
    const auto directory = std::filesystem::temp_directory_path() / ("quorvin-nobus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto result = scout({"--owner-only"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (directory / "no-bus").string()},
                                                 {"XDG_RUNTIME_DIR", directory.string()}});
    std::filesystem::remove_all(directory);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(onlyLine(result), json({{"available", false}, {"bundleIdentifier", ""}, {"playing", nullptr},
                                      {"parentApplicationBundleIdentifier", ""}}));
}

}  // namespace
}  // namespace quorvin::testing
