// The coordinator with its real media path: the staged NowPlayingScout reading and commanding mpv
// over MPRIS on a private session bus, the agents injected as the application hands them over.
#include "app/handoff/BasicNarrativeController.h"
#include "app/handoff/MediaHelperCommand.h"
#include "tests/app/handoff/HandoffAgents.h"
#include "tests/common/BuildTree.h"
#include "tests/common/PrivateMediaSession.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace quorvin::handoff {
namespace {

using quorvin::testing::PrivateMediaSession;
using quorvin::testing::eventually;
using State = GlobalHandoffPolicy::State;
using namespace std::chrono_literals;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "handoff_integration_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The one agent of these cases, as its terminal session reports it.
GlobalHandoffPolicy::Agent agent(State state, std::optional<std::string> turn = std::nullopt) {
    return testing::agent("4f7a1c2e-session", state, std::move(turn));
}

class CoordinatorWithPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        const auto problem = session.start();
        ASSERT_TRUE(problem.empty()) << problem;
    }

    // The coordinator as the application builds it, minus the desktop-facing parts (banner window,
    // desktop session, terminal navigation), which are recorded instead.
    std::unique_ptr<BasicNarrativeController> coordinator(const std::string& mediaOwner) {
        BasicNarrativeController::Dependencies deps;
        deps.helper = quorvin::testing::builtProgram(SCOUT_PROGRAM).string();
        deps.useScoutReader();
        deps.send = sendMediaCommand;
        deps.navigateToAgent = [this](GlobalHandoffPolicy::Agent target) -> QCoro::Task<bool> {
            navigations.push_back(target.id);
            co_return true;
        };
        auto controller = std::make_unique<BasicNarrativeController>(std::move(deps));
        controller->setAgents([this] { return agents; });
        controller->setMediaTarget([mediaOwner] { return std::optional<std::string>(mediaOwner); });
        controller->setMode(MediaMode::podcast);
        return controller;
    }

    PrivateMediaSession session;
    std::vector<GlobalHandoffPolicy::Agent> agents;
    std::vector<std::string> navigations;
};

TEST_F(CoordinatorWithPlayer, aWaitingAgentPausesMpvAfterTheCountdownAndWorkPlaysItAgain) {
    ASSERT_EQ(session.startPlayer(), "");
    agents = {agent(State::working)};
    const auto controller = coordinator("mpv");
    controller->setEnabled(true);
    ASSERT_TRUE(eventually([&] { return controller->status() == BasicNarrativeController::kStatusResumeSent; }, 10s))
        << controller->status();

    agents = {agent(State::ready, "turn-1")};
    const auto waited = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return controller->countdown().has_value(); }, 2s));
    QCoreApplication::processEvents();
    EXPECT_EQ(session.playbackStatus(), "Playing") << "nothing happens before the countdown ends";
    ASSERT_TRUE(eventually([&] { return session.playbackStatus() == "Paused"; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - waited, 4900ms);
    ASSERT_TRUE(eventually([&] { return !navigations.empty(); }, 5s));
    EXPECT_EQ(navigations.front(), "4f7a1c2e-session");

    agents = {agent(State::working)};
    EXPECT_TRUE(eventually([&] { return session.playbackStatus() == "Playing"; }, 5s));
    EXPECT_TRUE(eventually([&] { return controller->status() == BasicNarrativeController::kStatusResumeSent; }, 5s))
        << controller->status();
}

TEST_F(CoordinatorWithPlayer, aProtectedApplicationAsTheOwnerIsNeverPaused) {
    // mpv under the executable name of the native Zoom client: protected through its alias.
    ASSERT_EQ(session.startPlayer("zoom"), "");
    agents = {agent(State::working)};
    const auto controller = coordinator("zoom");
    controller->setEnabled(true);
    agents = {agent(State::ready, "turn-1")};
    ASSERT_TRUE(eventually([&] { return !navigations.empty(); }, 10s)) << "the user is still taken to the agent";
    EXPECT_EQ(controller->status(), BasicNarrativeController::kStatusNavigated);
    EXPECT_EQ(session.playbackStatus(), "Playing");
    EXPECT_FALSE(controller->mediaFailure());
}

}  // namespace
}  // namespace quorvin::handoff
