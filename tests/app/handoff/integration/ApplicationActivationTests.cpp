// Bringing a media application forward: its MPRIS player (a small one of ours on a private D-Bus
// daemon, served by this process) raised when it can raise, else a window of the application
// through the X server (a scripted workspace here), and a refusal only when neither exists.
#include "app/handoff/AgentNavigation.h"
#include "app/support/ApplicationIdentity.h"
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

}  // namespace
}  // namespace quorvin::handoff
