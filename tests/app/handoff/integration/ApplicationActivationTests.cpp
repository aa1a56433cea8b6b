// Bringing a media application forward: its MPRIS player (a small one of ours on a private D-Bus
// daemon, served by this process) raised when it can raise, else a window of the application
// through the X server (a scripted workspace here), and a refusal only when neither exists.
#include "app/handoff/AgentNavigation.h"
#include "app/support/ApplicationIdentity.h"
#include "app/terminals/TerminalNavigation.h"
#include "tests/common/QtTestSupport.h"
#include "tests/app/terminals/FakeWorkspace.h"
#include "tests/common/FakeMprisPlayer.h"
#include "tests/common/PrivateSessionBus.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace quorvin::handoff {
namespace {

using testing::FakeMprisPlayer;
using testing::FakeWorkspace;
using testing::PrivateSessionBus;

enum class Player { none, canRaise, cannotRaise };

struct ActivationCase {
    const char* name;
    Player player;
    bool ours;            // the player is a process of the application asked for
    bool windowed;        // the X server has a window of the application
    bool activated;       // the answer
    int raises;           // Raise calls the player received
    bool windowAsked;     // the X server was asked
    friend void PrintTo(const ActivationCase& given, std::ostream* out) { *out << given.name; }
};

class ApplicationActivation : public ::testing::TestWithParam<ActivationCase> {
protected:
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
    }
    void TearDown() override {
        m_player.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("player"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
    QDBusConnection connection(const QString& name) {
        return QDBusConnection::connectToBus(QString::fromStdString(m_bus.address()), name);
    }

    PrivateSessionBus m_bus;
    std::unique_ptr<FakeMprisPlayer> m_player;
};

TEST_P(ApplicationActivation, raisesThePlayerThatCanElseActivatesAWindow) {
    const auto& given = GetParam();
    // This process serves the player, so its identity is the player's application.
    const auto ours = support::applicationIdentity(::getpid());
    ASSERT_FALSE(ours.empty());
    const std::string application = given.ours ? ours : "someone-else";
    if (given.player != Player::none) {
        m_player = std::make_unique<FakeMprisPlayer>(given.player == Player::canRaise);
        ASSERT_TRUE(m_player->serve(connection(QStringLiteral("player")), QStringLiteral("quorvin_test")));
    }
    FakeWorkspace workspace;
    if (given.windowed) workspace.applicationsWithWindows.insert(application);

    std::optional<bool> activated;
    const auto collect = [](QCoro::Task<bool> task, std::optional<bool>& into) -> QCoro::Task<> {
        into = co_await task;
    };
    auto running = collect(activateApplication(application, workspace, connection(QStringLiteral("client"))), activated);
    ASSERT_TRUE(testing::waitUntil([&] { return activated.has_value(); }, 10000));

    EXPECT_EQ(*activated, given.activated);
    EXPECT_EQ(m_player ? m_player->raises() : 0, given.raises);
    EXPECT_EQ(!workspace.applicationActivations.empty(), given.windowAsked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplicationActivation,
    ::testing::Values(
        ActivationCase{"aPlayerThatCanRaiseIsRaisedWithoutAnyWindow", Player::canRaise, true, false, true, 1, false},
        ActivationCase{"aPlayerThatCannotRaiseLeavesItToAWindow", Player::cannotRaise, true, true, true, 0, true},
        ActivationCase{"aPlayerThatCannotRaiseAndNoWindowIsARefusal", Player::cannotRaise, true, false, false, 0, true},
        ActivationCase{"anotherApplicationsPlayerIsNotRaised", Player::canRaise, false, false, false, 0, true},
        ActivationCase{"withoutAPlayerAWindowIsActivated", Player::none, true, true, true, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplicationActivationWithoutBus, aMissingBusLeavesOnlyTheWindow) {
    testing::ensureApplication();
    FakeWorkspace workspace;
    workspace.applicationsWithWindows.insert("mpv");
    std::optional<bool> activated;
    const auto collect = [](QCoro::Task<bool> task, std::optional<bool>& into) -> QCoro::Task<> {
        into = co_await task;
    };
    auto running = collect(activateApplication("mpv", workspace, QDBusConnection(QStringLiteral("absent"))), activated);
    ASSERT_TRUE(testing::waitUntil([&] { return activated.has_value(); }, 5000));
    EXPECT_TRUE(*activated);
    EXPECT_EQ(workspace.applicationActivations, std::vector<std::string>{"mpv"});
}

// Taking the user to an agent's terminal: the terminal above the session's terminal device (kitty,
// 100, above the shell 101), its windows, and the routes that have no way there. The window search
// itself is tested on its own; here it answers the terminal, the shell and the windows the terminal
// named. Window 500 belongs to another program; 1000 and 1001 to the terminal.
struct NavigationCase {
    const char* name;
    std::optional<std::string> application;
    unsigned long active;                     // the active window before
    std::vector<unsigned long> terminalWindows;  // the windows of the terminal's process
    std::vector<unsigned long> named;         // the windows the terminal named for the session
    bool honoured;                            // the window manager activates what it is asked for
    bool accepted;
    std::vector<unsigned long> activations;
    std::vector<std::string> applicationActivations;
    friend void PrintTo(const NavigationCase& given, std::ostream* out) { *out << given.name; }
};

class AgentNavigationTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(AgentNavigationTest, theSessionsTerminalWindowIsBroughtForwardOrFoundInFront) {
    const auto& given = GetParam();
    testing::ensureApplication();
    FakeWorkspace workspace;
    workspace.windows[500] = 50;
    for (const auto window : given.terminalWindows) workspace.windows[window] = 100;
    workspace.active = given.active;
    workspace.honoursWindows = given.honoured;
    workspace.applicationsWithWindows = {"net.kovidgoyal.kitty", "com.mitchellh.ghostty"};
    GlobalHandoffPolicy::Agent agent;
    agent.id = "session";
    agent.application = given.application;
    agent.terminal = "/dev/pts/3";
    std::vector<std::string> searched;
    const auto finder = [&](std::string path,
                            std::optional<std::string> application) -> QCoro::Task<terminals::TerminalWindowCandidates> {
        searched.push_back(path);
        EXPECT_EQ(application, given.application);
        co_return terminals::TerminalWindowCandidates{{101, 100}, given.named};
    };
    terminals::TerminalNavigation navigation;
    std::optional<bool> accepted;
    const auto collect = [](QCoro::Task<bool> task, std::optional<bool>& into) -> QCoro::Task<> {
        into = co_await task;
    };
    auto running = collect(navigateToAgent(agent, navigation, workspace, QDBusConnection(QStringLiteral("absent")), finder),
                           accepted);
    ASSERT_TRUE(testing::waitUntil([&] { return accepted.has_value(); }, 5000));
    EXPECT_EQ(*accepted, given.accepted);
    EXPECT_EQ(searched, std::vector<std::string>{"/dev/pts/3"});
    EXPECT_EQ(workspace.windowActivations, given.activations);
    EXPECT_EQ(workspace.applicationActivations, given.applicationActivations);
}

const std::string kKitty = "net.kovidgoyal.kitty";

INSTANTIATE_TEST_SUITE_P(
    Table, AgentNavigationTest,
    ::testing::Values(
        NavigationCase{"kittyIsActivated", kKitty, 500, {1000}, {}, true, true, {1000}, {}},
        NavigationCase{"kittyAlreadyInFrontIsReached", kKitty, 1000, {1000}, {}, true, true, {}, {}},
        NavigationCase{"anActivationTheWindowManagerIgnoresIsARefusal", kKitty, 500, {1000}, {}, false, false, {1000}, {}},
        NavigationCase{"withoutTheTerminalsWindowAWindowOfTheApplication", kKitty, 500, {}, {}, true, true, {},
                       {kKitty}},
        NavigationCase{"aTerminalKnownByItsTtyAloneIsNotActivated", std::nullopt, 500, {1000}, {}, true, false, {}, {}},
        NavigationCase{"aTerminalKnownByItsTtyAloneInFrontIsReached", std::nullopt, 1000, {1000}, {}, true, true, {}, {}},
        NavigationCase{"aGhosttyTerminalInFrontIsReached", "com.mitchellh.ghostty", 1000, {1000}, {}, true, true, {}, {}},
        NavigationCase{"aGhosttyWindowIsActivated", "com.mitchellh.ghostty", 500, {1000}, {}, true, true, {1000}, {}},
        // One process serving two windows (kitty --single-instance, gnome-terminal-server): the
        // window it named for the session is the one, whichever of its windows is in front.
        NavigationCase{"theNamedOfTwoWindowsIsActivated", kKitty, 1000, {1000, 1001}, {1001}, true, true, {1001}, {}},
        NavigationCase{"theNamedOfTwoWindowsInFrontIsReached", kKitty, 1001, {1000, 1001}, {1001}, true, true, {}, {}},
        NavigationCase{"aNamedWindowOfAnotherProgramDoesNotCount", kKitty, 1000, {1000, 1001}, {500}, true, false, {}, {}},
        NavigationCase{"twoWindowsNoneNamedAreNeitherReachedNorRaised", kKitty, 1000, {1000, 1001}, {}, true, false, {},
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentNavigation, onlyACmuxSurfaceAndAnApplicationUnderXHaveAWayBack) {
    struct Case {
        const char* name;
        std::optional<std::string> application;
        std::optional<std::string> terminal;
        bool hasX11;
        bool reachable;
    };
    const Case cases[] = {
        {"kitty under X", "net.kovidgoyal.kitty", "/dev/pts/3", true, true},
        {"kitty without X", "net.kovidgoyal.kitty", "/dev/pts/3", false, false},
        {"a tty alone", std::nullopt, "/dev/pts/3", true, false},
        {"a legacy tty", std::nullopt, "/dev/ttys004", true, false},
        {"Ghostty under X", "com.mitchellh.ghostty", "/dev/pts/3", true, true},
        {"Ghostty by a terminal id", "com.mitchellh.ghostty", "8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F", true, false},
        {"cmux", "com.cmuxterm.app",
         "cmux:0f8fad5b-d9cb-469f-a165-70867728950e:7c9e6679-7425-40de-944b-e07fc1f90ae7", false, true},
        {"nothing", std::nullopt, std::nullopt, true, false},
    };
    for (const auto& given : cases) {
        GlobalHandoffPolicy::Agent agent;
        agent.application = given.application;
        agent.terminal = given.terminal;
        EXPECT_EQ(canNavigateToAgent(agent, given.hasX11), given.reachable) << given.name;
        // A terminal found serving several windows, none named for the session, has no way back.
        EXPECT_EQ(canNavigateToAgent(agent, given.hasX11, true), given.reachable && given.application == "com.cmuxterm.app")
            << given.name;
    }
}

}  // namespace
}  // namespace quorvin::handoff
