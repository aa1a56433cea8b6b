// Quorvin end to end: the staged program in a private desktop session (its own D-Bus bus, a
// headless PipeWire with WirePlumber, a temporary home, Qt's offscreen platform), mpv with its
// MPRIS script playing a tone into that PipeWire or the tests' own MPRIS player that can raise,
// and Claude Code's installed hook commands posting one session's events to the program, as
// Claude Code runs them.
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/ReceiverToken.h"
#include "tests/app/platform/FakeSessionServices.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"
#include "tests/app/platform/audio/ToneWindows.h"
#include "tests/app/shell/StagedProgramSupport.h"
#include "tests/common/BuildTree.h"
#include "tests/common/ClaudeHookPayloads.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

namespace quorvin::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const QString kProgram = QString::fromStdString((quorvin::testing::stageRoot() / "bin/Quorvin").string());
constexpr char kMprisScript[] = "/usr/lib/mpv-mpris/mpris.so";
constexpr double kToneAmplitude = 0.5;
// 29 whole periods in a 10 ms window at 48 kHz, so one DFT bin measures the tone alone.
constexpr double kToneFrequency = 2900;
constexpr const char* kSession = "e2e-session-7f3a";

QCoreApplication& application() { return stagedProgramTestApplication(); }

// The tests' own MPRIS player as a program of its own, under a name of its own, and the methods
// called on it.
class TestPlayer {
public:
    TestPlayer(const QProcessEnvironment& environment, QStringList arguments) {
        m_process.setProcessEnvironment(environment);
        m_process.start(QString::fromStdString(quorvin::testing::builtProgram(FAKE_MPRIS_PLAYER).string()), arguments);
    }
    ~TestPlayer() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
    }

    // Served on the bus.
    bool ready() { return eventually([&] { return heard("ready"); }, 10s); }
    bool heard(const std::string& method) { return ("\n" + output()).find("\n" + method + "\n") != std::string::npos; }
    // The methods called on it since it was served, one per line.
    std::string calls() {
        const auto all = output();
        const auto served = all.find("ready\n");
        return served == std::string::npos ? std::string() : all.substr(served + 6);
    }
    std::string errors() { return m_process.readAllStandardError().toStdString(); }

private:
    const std::string& output() {
        m_output += m_process.readAllStandardOutput().toStdString();
        return m_output;
    }

    QProcess m_process;
    std::string m_output;
};

// The private session, the media players started in it, and the program started and stopped in it.
class QuorvinEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_EQ(m_graph.failure(), "");
        // The graph pointed this process at its home and its bus; the program inherits both and
        // also finds "logind" and the screen saver on that bus, where they are absent.
        const auto bus = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("DBUS_SYSTEM_BUS_ADDRESS", bus);
        m_environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(m_port));

        // Claude Code connected earlier: its hooks in this home, as the installer writes them.
        const auto telemetry = support::telemetryToken();
        ASSERT_TRUE(telemetry);
        const std::filesystem::path stage = quorvin::testing::stageRoot();
        connections::ClaudeCodeHookInstaller installer({stage / "share/quorvin", stage / "libexec/quorvin"}, *telemetry);
        installer.install();
        m_claudeSettings = installer.settingsPath();
        m_hooks = Json::parse(std::ifstream(m_claudeSettings))["hooks"];
    }

    // mpv with its MPRIS script, playing a tone into the private PipeWire.
    void startMpv() {
        if (!std::filesystem::exists(kMprisScript)) GTEST_SKIP() << "mpv's MPRIS script (mpv-mpris) is not installed";
        const auto tone = m_graph.writeTone(kToneFrequency, kToneAmplitude, 4);
        m_player = m_graph.spawn({"mpv", "--no-config", std::string("--script=") + kMprisScript, "--ao=pipewire",
                                  "--no-video", "--loop-file=inf", tone},
                                 "mpv.log");
        ASSERT_GT(m_player, 0);
        ASSERT_TRUE(eventually([&] { return playback() == "Playing"; }, 20s)) << playback();
    }

    void TearDown() override {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(5000);
        }
        if (m_player > 0) HeadlessPipeWire::stop(m_player);
    }

    // The user's stored choices, before the program reads them.
    static void storeChoices(const char* mode) {
        platform::PreferenceStore store;
        store.setText("dailyMediaMode", mode);
        store.setText("firstUseDisposition", "returningUser");
    }

    void startProgram() {
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(m_environment);
        m_program->setProcessChannelMode(QProcess::SeparateChannels);
        m_program->start(kProgram, {});
        ASSERT_TRUE(m_program->waitForStarted(5000));
        ASSERT_TRUE(eventually([&] { return receiverAccepts(m_port); }, 20s)) << log();
    }

    // Runs the installed hook command for one event the way Claude Code does: through the shell,
    // the payload on standard input.
    void hook(const std::string& event) {
        hook(event, {{"session_id", kSession}, {"hook_event_name", event}, {"cwd", m_graph.directory()}});
    }

    void hook(const std::string& event, const Json& payload) {
        const auto command = m_hooks[event][0]["hooks"][0]["command"].get<std::string>();
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start("/bin/sh", {"-c", QString::fromStdString(command)});
        process.write(QByteArray::fromStdString(payload.dump()));
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(10000)) << event;
        EXPECT_EQ(process.exitCode(), 0) << event;
    }

    // The program started in `mode`, one prompt worked on, then the turn ended; when it ended.
    std::chrono::steady_clock::time_point workThenEndTheTurn(const char* mode) {
        storeChoices(mode);
        startProgram();
        return workThenEndTheTurn();
    }

    // The same in the program already running.
    std::chrono::steady_clock::time_point workThenEndTheTurn() {
        hook("SessionStart");
        hook("UserPromptSubmit");
        // The countdown starts only once the program has seen the agent work; give it that moment.
        pause(1500ms);
        hook("Stop");
        return std::chrono::steady_clock::now();
    }

    // logind and the screen saver served by `services`, and the program started with an agent at work
    // until it holds an inhibitor of each.
    void workUntilKeptAwake(FakeSessionServices& services) {
        ASSERT_TRUE(services.serveLogind());
        ASSERT_TRUE(services.serveScreenSaver());
        storeChoices("播客");
        startProgram();
        hook("SessionStart");
        hook("UserPromptSubmit");
        // The program asks logind first and the screen saver after logind's answer: both in their own time.
        ASSERT_TRUE(eventually(
            [&] { return services.logind().inhibitors().size() == 1 && !services.screenSaver().active().empty(); }, 10s))
            << log();
    }

    // Lets time pass while the program's output is still read.
    void pause(std::chrono::milliseconds duration) {
        eventually([&] {
            log();
            return false;
        }, duration);
    }

    // The tone's amplitude at the speakers over the next tenth of a second: the median of its 10 ms
    // windows, so a click or a water sound in a few of them does not count.
    static double toneLevel(const SinkMonitor& speakers, double seconds = 0.1) {
        return judgeTone(speakers.record(seconds), kToneFrequency).medianLevel();
    }

    // How long after `since` the tone was first heard as `wanted` says, measured to the end of the
    // recording that showed it; nothing when it was not within `limit`. The program's output is
    // read between recordings.
    std::optional<std::chrono::milliseconds> toneBecomes(const SinkMonitor& speakers, const std::function<bool(double)>& wanted,
                                                         std::chrono::steady_clock::time_point since,
                                                         std::chrono::milliseconds limit, double& last) {
        for (;;) {
            last = toneLevel(speakers);
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
            if (elapsed > limit) return std::nullopt;
            if (wanted(last)) return elapsed;
            log();
        }
    }

    std::string playback() const {
        QProcess playerctl;
        playerctl.start("playerctl", {"--player=mpv", "status"});
        playerctl.waitForFinished(5000);
        return playerctl.readAllStandardOutput().trimmed().toStdString();
    }

    std::string log() {
        if (m_program) m_log += m_program->readAllStandardError().toStdString();
        return m_log;
    }

    void stop(int signal) {
        ::kill(static_cast<pid_t>(m_program->processId()), signal);
        ASSERT_TRUE(m_program->waitForFinished(15000)) << log();
    }

    HeadlessPipeWire m_graph;
    const std::uint16_t m_port = freePort();
    QProcessEnvironment m_environment;
    std::filesystem::path m_claudeSettings;
    Json m_hooks;
    pid_t m_player = 0;
    std::unique_ptr<QProcess> m_program;
    std::string m_log;
};

TEST_F(QuorvinEndToEnd, podcastModePausesMpvWhenTheTurnEndsAndPlaysItWhenWorkResumes) {
    startMpv();
    const auto ended = workThenEndTheTurn("播客");
    EXPECT_TRUE(eventually([&] { return playback() == "Playing"; }, 1s)) << "nothing happens before the countdown";
    ASSERT_TRUE(eventually([&] { return playback() == "Paused"; }, 15s)) << log();
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 4500ms) << "paused before the countdown ended";
    EXPECT_TRUE(eventually([&] { return log().find("显示工作交接提醒") != std::string::npos; }, 5s))
        << "the banner was shown\n" << log();

    hook("UserPromptSubmit");
    EXPECT_TRUE(eventually([&] { return playback() == "Playing"; }, 15s)) << log();

    stop(SIGTERM);
    EXPECT_EQ(m_program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_program->exitCode(), 0);
    EXPECT_NE(log().find("terminated"), std::string::npos) << log();
    EXPECT_EQ(playback(), "Playing") << "the teardown leaves the media alone";
}

TEST_F(QuorvinEndToEnd, videoModeRaisesAPlayerThatCanRaiseBeforeItResumesIt) {
    // No X server: the player's own Raise is the only way to bring it forward.
    m_environment.remove("DISPLAY");
    m_environment.remove("WAYLAND_DISPLAY");
    TestPlayer player(m_environment, {"--can-raise"});
    ASSERT_TRUE(player.ready()) << player.errors();

    const auto ended = workThenEndTheTurn("视频");
    ASSERT_TRUE(eventually([&] { return player.heard("Pause"); }, 15s)) << player.calls() << log();
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 4500ms) << "paused before the countdown ended";

    hook("UserPromptSubmit");
    ASSERT_TRUE(eventually([&] { return player.heard("Play"); }, 15s)) << "the return to the video was not sent\n"
                                                                       << player.calls() << log();
    const auto calls = player.calls();
    const auto raised = calls.find("Raise\n"), played = calls.rfind("Play\n");
    ASSERT_NE(raised, std::string::npos) << calls;
    EXPECT_LT(raised, played) << "the player is brought forward before it plays\n" << calls;

    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
}

// A desktop has several players: a browser tab with a video sits paused while the podcast plays.
// The podcast is the one paused at the end of the turn and the one played again at the next
// prompt; the tab is never touched.
TEST_F(QuorvinEndToEnd, podcastModeResumesThePlayerItPausedAndLeavesAPausedTabAlone) {
    TestPlayer tab(m_environment, {"--paused", "--name=quorvin_tab"});
    ASSERT_TRUE(tab.ready()) << tab.errors();
    startMpv();
    if (IsSkipped() || HasFatalFailure()) return;

    const auto ended = workThenEndTheTurn("播客");
    ASSERT_TRUE(eventually([&] { return playback() == "Paused"; }, 15s)) << log();
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 4500ms) << "paused before the countdown ended";

    hook("UserPromptSubmit");
    EXPECT_TRUE(eventually([&] { return playback() == "Playing"; }, 15s)) << "the podcast was not played again\n" << log();
    pause(1000ms);
    EXPECT_EQ(tab.calls(), "") << "the paused tab was touched";
    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
}

TEST_F(QuorvinEndToEnd, videoModeReturnsToThePlayerItPausedAfterTheCountdownAndLeavesAPausedTabAlone) {
    // No X server: the player's own Raise is the only way to bring it forward.
    m_environment.remove("DISPLAY");
    m_environment.remove("WAYLAND_DISPLAY");
    TestPlayer tab(m_environment, {"--paused", "--name=quorvin_tab"});
    ASSERT_TRUE(tab.ready()) << tab.errors();
    TestPlayer video(m_environment, {"--can-raise", "--name=quorvin_video"});
    ASSERT_TRUE(video.ready()) << video.errors();

    const auto ended = workThenEndTheTurn("视频");
    ASSERT_TRUE(eventually([&] { return video.heard("Pause"); }, 15s)) << video.calls() << log();
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 4500ms) << "paused before the countdown ended";

    hook("UserPromptSubmit");
    const auto prompted = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return log().find("显示返回媒体提醒") != std::string::npos; }, 10s))
        << "the return countdown never started\n" << log();
    ASSERT_TRUE(eventually([&] { return video.heard("Play"); }, 15s)) << "the return to the video was not sent\n"
                                                                      << video.calls() << log();
    EXPECT_GE(std::chrono::steady_clock::now() - prompted, 4500ms) << "played before the return countdown ended";
    EXPECT_EQ(video.calls(), "Pause\nRaise\nPlay\n");
    EXPECT_EQ(tab.calls(), "") << "the paused tab was touched";
    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
}

// Three players, and the order in which they started is not the order in which they connected:
// mpv connected first, the tab played after it and was paused, then mpv played again. mpv is the
// one that played last, so it is paused and resumed; neither the tab nor a player that never
// played is touched.
TEST_F(QuorvinEndToEnd, ofThreePlayersTheOneThatStartedLastIsPausedAndResumed) {
    startMpv();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(QProcess::execute("playerctl", {"--player=mpv", "pause"}), 0);
    ASSERT_TRUE(eventually([&] { return playback() == "Paused"; }, 5s));
    TestPlayer tab(m_environment, {"--name=quorvin_tab"});
    ASSERT_TRUE(tab.ready()) << tab.errors();
    TestPlayer other(m_environment, {"--paused", "--name=quorvin_other"});
    ASSERT_TRUE(other.ready()) << other.errors();

    storeChoices("播客");
    startProgram();
    pause(3000ms);  // the program follows the players about once a second: it sees the tab play
    ASSERT_EQ(QProcess::execute("playerctl", {"--player=quorvin_tab", "pause"}), 0);
    ASSERT_TRUE(eventually([&] { return tab.heard("Pause"); }, 5s));
    ASSERT_EQ(QProcess::execute("playerctl", {"--player=mpv", "play"}), 0);
    ASSERT_TRUE(eventually([&] { return playback() == "Playing"; }, 5s));
    pause(2000ms);

    workThenEndTheTurn();
    ASSERT_TRUE(eventually([&] { return playback() == "Paused"; }, 15s)) << log();
    hook("UserPromptSubmit");
    EXPECT_TRUE(eventually([&] { return playback() == "Playing"; }, 15s)) << "mpv was not played again\n" << log();
    pause(1000ms);
    EXPECT_EQ(tab.calls(), "Pause\n") << "the tab was touched after the user paused it";
    EXPECT_EQ(other.calls(), "") << "a player that never played was touched";
    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
}

// The podcast Quorvin paused quits: no other paused player takes its place at the next prompt.
TEST_F(QuorvinEndToEnd, aPausedPlayerThatQuitsLeavesThePausedTabAlone) {
    TestPlayer tab(m_environment, {"--paused", "--name=quorvin_tab"});
    ASSERT_TRUE(tab.ready()) << tab.errors();
    startMpv();
    if (IsSkipped() || HasFatalFailure()) return;

    workThenEndTheTurn("播客");
    ASSERT_TRUE(eventually([&] { return playback() == "Paused"; }, 15s)) << log();
    HeadlessPipeWire::stop(m_player);
    m_player = 0;
    pause(2000ms);

    hook("UserPromptSubmit");
    pause(5000ms);
    EXPECT_EQ(tab.calls(), "") << "the paused tab took the place of the player that quit\n" << log();
    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
}

// A tab the user paused, then the podcast playing; a video in another tab starts later and the tab
// is closed (its video playing, or paused first) while the podcast plays on. The podcast takes the
// video's place: it is paused at the end of the turn and played again at the next prompt. The tab
// paused before the podcast started is never touched.
class PlayerLeftPlaying : public QuorvinEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayerLeftPlaying, thePodcastPlayingOnIsPausedAndPlayedAgain) {
    const bool videoPausedBeforeItQuits = GetParam();
    storeChoices("播客");
    startProgram();
    TestPlayer tab(m_environment, {"--name=quorvin_tab"});
    ASSERT_TRUE(tab.ready()) << tab.errors();
    pause(3000ms);  // the program follows the players about once a second: it sees the tab play
    ASSERT_EQ(QProcess::execute("playerctl", {"--player=quorvin_tab", "pause"}), 0);
    ASSERT_TRUE(eventually([&] { return tab.heard("Pause"); }, 5s));
    startMpv();
    if (IsSkipped() || HasFatalFailure()) return;
    pause(2000ms);
    {
        TestPlayer video(m_environment, {"--name=quorvin_video"});
        ASSERT_TRUE(video.ready()) << video.errors();
        pause(3000ms);
        if (videoPausedBeforeItQuits) {
            ASSERT_EQ(QProcess::execute("playerctl", {"--player=quorvin_video", "pause"}), 0);
            ASSERT_TRUE(eventually([&] { return video.heard("Pause"); }, 5s));
            pause(2000ms);
        }
    }
    pause(2000ms);
    ASSERT_EQ(playback(), "Playing");

    workThenEndTheTurn();
    ASSERT_TRUE(eventually([&] { return playback() == "Paused"; }, 15s)) << "the podcast was not paused\n" << log();
    hook("UserPromptSubmit");
    EXPECT_TRUE(eventually([&] { return playback() == "Playing"; }, 15s)) << "the podcast was not played again\n" << log();
    pause(1000ms);
    EXPECT_EQ(tab.calls(), "Pause\n") << "the tab was touched after the user paused it";
    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(VideoTab, PlayerLeftPlaying, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "pausedBeforeItQuits" : "playingWhenItQuits");
});

TEST_F(QuorvinEndToEnd, keepAwakeIsHeldWhileTheAgentWorksAndAStopSignalReleasesIt) {
    // logind and the screen saver, served on the private bus by this process's own thread.
    FakeSessionServices services(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")));
    ASSERT_NO_FATAL_FAILURE(workUntilKeptAwake(services));
    const auto held = services.logind().inhibitors().front();
    EXPECT_EQ(held.arguments.value(0), "idle") << "a suspend the user asks for is never held back";
    EXPECT_FALSE(FakeLogind::released(held));
    EXPECT_EQ(services.screenSaver().active().size(), 1u);

    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
    EXPECT_TRUE(FakeLogind::released(held));
    EXPECT_TRUE(services.screenSaver().active().empty()) << "the display inhibitor was given back";
}

// A screen saver that crashes leaves the bus with the program's cookie; a hung one keeps its name
// and never answers. Either way a stop signal still ends the program at once, the screen saver is
// asked for the cookie at most once, and the log says so in a few lines.
struct ScreenSaverTrouble {
    const char* name;
    void (*befall)(FakeSessionServices&);
    std::vector<uint> askedBack;  // the cookies it is asked to take back
    friend void PrintTo(const ScreenSaverTrouble& trouble, std::ostream* out) { *out << trouble.name; }
};

class AStopSignalWithTheScreenSaverInTrouble : public QuorvinEndToEnd,
                                                public ::testing::WithParamInterface<ScreenSaverTrouble> {};

TEST_P(AStopSignalWithTheScreenSaverInTrouble, endsTheProgramPromptly) {
    FakeSessionServices services(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")));
    ASSERT_NO_FATAL_FAILURE(workUntilKeptAwake(services));
    const auto held = services.logind().inhibitors().front();

    GetParam().befall(services);
    const auto lines = [this] {
        const auto text = log();
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto linesBefore = lines();
    const auto asked = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(m_program->processId()), SIGTERM);
    const bool ended = m_program->waitForFinished(5000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    const auto all = log();
    const auto tail = all.substr(all.size() - std::min<std::size_t>(all.size(), 3000));
    ASSERT_TRUE(ended) << "still running 5 s after the stop signal\n" << tail;
    EXPECT_LT(took, 3s) << tail;
    EXPECT_EQ(m_program->exitCode(), 0) << tail;
    EXPECT_TRUE(FakeLogind::released(held));
    EXPECT_EQ(services.screenSaver().uninhibited(), GetParam().askedBack);
    EXPECT_LE(lines() - linesBefore, 20) << tail;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AStopSignalWithTheScreenSaverInTrouble,
    ::testing::Values(
        ScreenSaverTrouble{"leftHoldingItsCookie", [](FakeSessionServices& services) { services.withdrawScreenSaver(); }, {}},
        ScreenSaverTrouble{"hungKeepingItsName", [](FakeSessionServices& services) { services.screenSaver().hung = true; }, {7}}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program takes over the screen saver's name while the agent works (a restarted screen
// saver): the program asks the new owner to keep the display awake, gives that cookie back at the
// end, and never hands the old owner's cookie to it.
TEST_F(QuorvinEndToEnd, aScreenSaverReplacedMidWorkIsAskedForTheDisplayAndNeverGivenTheOldCookie) {
    const auto bus = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    FakeSessionServices services(bus);
    ASSERT_NO_FATAL_FAILURE(workUntilKeptAwake(services));
    ASSERT_EQ(services.screenSaver().active(), std::vector<uint>{7});

    FakeSessionServices successor(bus, QStringLiteral("successor"), 70);
    ASSERT_TRUE(successor.queueForScreenSaver());
    services.withdrawScreenSaver();
    EXPECT_TRUE(eventually([&] { return !successor.screenSaver().active().empty(); }, 10s)) << log();
    EXPECT_EQ(successor.screenSaver().active(), std::vector<uint>{70});

    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
    EXPECT_TRUE(successor.screenSaver().active().empty()) << "the new owner's cookie was given back";
    EXPECT_EQ(successor.screenSaver().uninhibited(), std::vector<uint>{70});
}

TEST_F(QuorvinEndToEnd, aNewUsersFirstStartOpensTheGuide) {
    // Nothing says the user was here before: no stored choices, no agent connected.
    std::filesystem::remove(m_claudeSettings);
    startProgram();
    EXPECT_TRUE(eventually([&] { return log().find("guide window shown") != std::string::npos; }, 10s)) << log();
    pause(1000ms);
    EXPECT_EQ(log().find("qrc:/qt/qml/"), std::string::npos) << "the guide's views load without errors\n" << log();
    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
}

TEST_F(QuorvinEndToEnd, aSecondStartOpensTheDailyMenuOfTheRunningCopy) {
    storeChoices("播客");
    startProgram();
    QProcess second;
    second.setProcessEnvironment(m_environment);
    second.start(kProgram, {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(eventually([&] { return log().find("menu window ready") != std::string::npos; }, 10s)) << log();
    EXPECT_EQ(log().find("guide window shown"), std::string::npos) << "a returning user gets no guide";
    pause(1000ms);
    EXPECT_EQ(log().find("qrc:/qt/qml/"), std::string::npos) << "the menu's views load without errors\n" << log();
    EXPECT_EQ(m_program->state(), QProcess::Running);
    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
}

TEST_F(QuorvinEndToEnd, musicModeKeepsMpvPlayingAndAKilledProgramLeavesItAudibleAndTheNextStartWorks) {
    startMpv();
    storeChoices("音乐");
    SinkMonitor speakers(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(speakers.connected());
    const double tone = kToneAmplitude / std::sqrt(2.0);
    startProgram();
    hook("SessionStart");
    hook("UserPromptSubmit");
    pause(1500ms);
    hook("Stop");
    // Well past the countdown: music is never paused.
    pause(7000ms);
    EXPECT_EQ(playback(), "Playing") << log();

    EXPECT_NE(log().find("接入成功"), std::string::npos) << "mpv's sound was taken over\n" << log();

    stop(SIGKILL);
    // Whatever the program had done to mpv's sound went with its connection to PipeWire.
    EXPECT_TRUE(eventually([&] { return std::abs(speakers.rms() - tone) < 0.05; }, 2s))
        << "level " << speakers.rms() << "\n" << log();
    EXPECT_EQ(playback(), "Playing");

    // The next start takes the sound over again, and a stop signal gives it back.
    m_log.clear();
    startProgram();
    hook("UserPromptSubmit");
    ASSERT_TRUE(eventually([&] { return log().find("接入成功") != std::string::npos; }, 15s)) << log();
    stop(SIGTERM);
    EXPECT_EQ(m_program->exitCode(), 0) << log();
    EXPECT_NE(log().find("terminated"), std::string::npos) << log();
    EXPECT_TRUE(eventually([&] { return std::abs(speakers.rms() - tone) < 0.05; }, 2s)) << "level " << speakers.rms();
    EXPECT_EQ(playback(), "Playing");
}

TEST_F(QuorvinEndToEnd, musicModeSinksMpvUnderWaterWhileClaudeCodeWaitsForAPermissionAndGivesItBack) {
    namespace real = claude_payloads;
    startMpv();
    if (IsSkipped() || HasFatalFailure()) return;
    storeChoices("音乐");
    SinkMonitor speakers(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(speakers.connected());
    ASSERT_TRUE(speakers.waitLevel(kToneAmplitude / std::sqrt(2.0), 0.05)) << "mpv is heard before the program starts";
    const double own = toneLevel(speakers, 0.5);
    ASSERT_NEAR(own, kToneAmplitude, 0.05);
    const auto decibels = [](double level, double reference) { return 20 * std::log10(std::max(level, 1e-9) / reference); };

    startProgram();
    const Json start = {{"session_id", real::kSessionId}, {"hook_event_name", "SessionStart"}, {"cwd", m_graph.directory()}};
    hook("SessionStart", start);
    auto prompt = start;
    prompt["hook_event_name"] = "UserPromptSubmit";
    prompt["prompt"] = "make a file";
    hook("UserPromptSubmit", prompt);
    ASSERT_TRUE(eventually([&] { return log().find("接入成功") != std::string::npos; }, 20s)) << "mpv's sound was taken over\n" << log();

    // Claude Code announces the call; the music settles where the work puts it.
    hook("PreToolUse", Json::parse(real::kPreToolUse));
    pause(3000ms);
    const double working = toneLevel(speakers, 0.5);
    ASSERT_GT(working, 0.01) << "the taken-over tone is heard while the agent works\n" << log();

    // The permission dialog: its request names no call, yet the music sinks under water.
    hook("PermissionRequest", Json::parse(real::kPermissionRequest));
    double level = 0;
    const auto sunk = toneBecomes(speakers, [&](double l) { return decibels(l, working) <= -6; }, std::chrono::steady_clock::now(),
                                  2000ms, level);
    ASSERT_TRUE(sunk) << "the tone at " << decibels(level, working) << " dB after 2 s\n" << log();
    std::cout << "working " << decibels(working, own) << " dB of mpv's own level; under water after " << sunk->count()
              << " ms at " << decibels(level, working) << " dB\n";
    // It stays there while the dialog waits. Five seconds: a request the program pairs with no
    // call dips the music too (about 8 dB for some 3.5 s), which a shorter look would take for it.
    const auto held = judgeTone(speakers.record(5.0), kToneFrequency);
    ASSERT_EQ(held.levels.size(), 500u);
    double highest = -1000;  // the least deep 200 ms of the hold, in decibels, and when it was
    std::size_t highestAt = 0;
    for (std::size_t from = 0; from < held.levels.size(); from += 20) {
        ToneWindows part;
        part.levels.assign(held.levels.begin() + std::ptrdiff_t(from), held.levels.begin() + std::ptrdiff_t(from + 20));
        if (const double depth = decibels(part.medianLevel(), working); depth > highest) {
            highest = depth;
            highestAt = from * 10;
        }
    }
    EXPECT_LE(highest, -6) << "the tone rose " << highestAt << " ms into the wait\n" << log();
    std::cout << "held at " << highest << " dB or deeper for 5 s\n";

    // The user allowed it: the call ran and the music comes back up.
    hook("PostToolUse", Json::parse(real::kPostToolUse));
    const auto surfaced = toneBecomes(speakers, [&](double l) { return std::abs(decibels(l, working)) <= 2; },
                                      std::chrono::steady_clock::now(), 2000ms, level);
    ASSERT_TRUE(surfaced) << "the tone at " << decibels(level, working) << " dB after 2 s\n" << log();
    std::cout << "surfaced after " << surfaced->count() << " ms\n";

    // The next call waits for a permission too, and the user quits the program meanwhile: the
    // stop signal gives mpv its own sound back.
    auto nextCall = Json::parse(real::kPreToolUse);
    nextCall["tool_use_id"] = "toolu_01StandInBash0002";
    hook("PreToolUse", nextCall);
    hook("PermissionRequest", Json::parse(real::kPermissionRequest));
    ASSERT_TRUE(toneBecomes(speakers, [&](double l) { return decibels(l, working) <= -6; }, std::chrono::steady_clock::now(), 2000ms,
                            level))
        << "the tone at " << decibels(level, working) << " dB after 2 s\n" << log();

    const auto signalled = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(m_program->processId()), SIGTERM);
    const auto given = toneBecomes(speakers, [&](double l) { return std::abs(decibels(l, own)) <= 2; }, signalled, 1000ms, level);
    EXPECT_TRUE(given) << "mpv at " << decibels(level, own) << " dB of its own level 1 s after the stop signal\n" << log();
    if (given) std::cout << "mpv at its own level " << given->count() << " ms after the stop signal\n";
    ASSERT_TRUE(m_program->waitForFinished(15000)) << log();
    EXPECT_EQ(m_program->exitCode(), 0) << log();
    EXPECT_LE(std::abs(decibels(toneLevel(speakers, 0.5), own)), 2) << "mpv keeps its own level once the program is gone";
    EXPECT_EQ(playback(), "Playing");
}

}  // namespace
}  // namespace quorvin::testing
