#include "app/shell/AIWorkSleepController.h"

#include <QSignalSpy>
#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

using Kind = AIWorkSleepController::AssertionKind;
using activity::AIWorkSleepEvidence;

constexpr AIWorkSleepEvidence kWorking{true};
constexpr AIWorkSleepEvidence kIdle{false};

// Scripted power assertions: each call takes the next scripted answer of its kind (success with a
// fresh id when nothing is scripted) and is recorded. Answers come at once, or, while `deferred`,
// wait in `waiting` until the test lets them come, as a service that answers later.
struct Power {
    std::deque<AIWorkSleepController::Created> systemAnswers, displayAnswers;
    std::deque<std::int32_t> releaseAnswers;
    std::vector<Kind> created;
    std::vector<std::uint32_t> released;
    std::uint32_t nextID = 100;
    bool deferred = false;
    std::deque<std::function<void()>> waiting;
    std::function<void(std::uint32_t)> drop;

    void answer(std::function<void()> reply) {
        if (deferred) waiting.push_back(std::move(reply));
        else reply();
    }
    // Lets the oldest answer still out come.
    void answerNext() {
        auto reply = std::move(waiting.front());
        waiting.pop_front();
        reply();
    }

    AIWorkSleepController::Assertions assertions() {
        return {[this](Kind kind, std::function<void(AIWorkSleepController::Created)> reply) {
                    created.push_back(kind);
                    auto& answers = kind == Kind::system ? systemAnswers : displayAnswers;
                    AIWorkSleepController::Created outcome;
                    if (answers.empty()) {
                        outcome = {0, nextID++};
                    } else {
                        outcome = answers.front();
                        answers.pop_front();
                    }
                    answer([reply, outcome] { reply(outcome); });
                },
                [this](std::uint32_t id, std::function<void(std::int32_t)> reply) {
                    released.push_back(id);
                    std::int32_t outcome = 0;
                    if (!releaseAnswers.empty()) {
                        outcome = releaseAnswers.front();
                        releaseAnswers.pop_front();
                    }
                    answer([reply, outcome] { reply(outcome); });
                },
                [this](std::function<void(std::uint32_t)> dropped) { drop = std::move(dropped); }};
    }
};

TEST(AIWorkSleepController, holdsBothWhileEnabledWorkGoesOnAndCreatesEachOnce) {
    Power power;
    AIWorkSleepController controller(power.assertions());
    QSignalSpy systemSpy(&controller, &AIWorkSleepController::isPreventingIdleSleepChanged);

    controller.update(true, kWorking);
    controller.update(true, kWorking);
    EXPECT_EQ(power.created, (std::vector<Kind>{Kind::system, Kind::display}));
    EXPECT_TRUE(controller.isPreventingIdleSleep());
    EXPECT_TRUE(controller.isKeepingDisplayAwake());
    EXPECT_EQ(systemSpy.count(), 1);

    // Work stops: the display goes first, then the system.
    controller.update(true, kIdle);
    EXPECT_EQ(power.released, (std::vector<std::uint32_t>{101, 100}));
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_FALSE(controller.isKeepingDisplayAwake());
    EXPECT_EQ(systemSpy.count(), 2);
}

TEST(AIWorkSleepController, switchedOffReleasesAHeldPairAndHoldsNothingNew) {
    Power power;
    AIWorkSleepController controller(power.assertions());
    controller.update(true, kWorking);
    controller.update(false, kWorking);  // the handoff switch or the keep-awake preference went off
    EXPECT_EQ(power.released.size(), 2u);
    controller.update(false, kWorking);
    EXPECT_EQ(power.created.size(), 2u);
    EXPECT_FALSE(controller.isPreventingIdleSleep());
}

TEST(AIWorkSleepController, aFailedSystemAssertionIsRetriedAloneWhileTheDisplayStaysAwake) {
    Power power;
    power.systemAnswers = {{-5, 0}};
    AIWorkSleepController controller(power.assertions());

    controller.update(true, kWorking);
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_TRUE(controller.isKeepingDisplayAwake());
    EXPECT_EQ(controller.lastErrorCode(), -5);
    EXPECT_EQ(controller.lastDisplayErrorCode(), std::nullopt);

    controller.update(true, kWorking);
    EXPECT_EQ(power.created, (std::vector<Kind>{Kind::system, Kind::display, Kind::system}));
    EXPECT_TRUE(controller.isPreventingIdleSleep());
    EXPECT_EQ(controller.lastErrorCode(), std::nullopt);
}

TEST(AIWorkSleepController, successWithoutAnIdHoldsNothingAndReportsTheGeneralError) {
    Power power;
    power.systemAnswers = {{0, 0}};
    power.displayAnswers = {{0, 0}};
    AIWorkSleepController controller(power.assertions());
    controller.update(true, kWorking);
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_FALSE(controller.isKeepingDisplayAwake());
    EXPECT_EQ(controller.lastErrorCode(), kIOReturnError);
    EXPECT_EQ(controller.lastDisplayErrorCode(), kIOReturnError);
    controller.releaseAll();
    EXPECT_TRUE(power.released.empty());
}

TEST(AIWorkSleepController, aFailedReleaseKeepsTheIdForTheNextRelease) {
    Power power;
    power.releaseAnswers = {-7};  // the display's first release fails
    AIWorkSleepController controller(power.assertions());
    controller.update(true, kWorking);

    controller.releaseAll();
    EXPECT_TRUE(controller.isKeepingDisplayAwake());
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_EQ(controller.lastDisplayErrorCode(), -7);

    controller.releaseAll();
    EXPECT_EQ(power.released, (std::vector<std::uint32_t>{101, 100, 101}));
    EXPECT_FALSE(controller.isKeepingDisplayAwake());
    EXPECT_EQ(controller.lastDisplayErrorCode(), std::nullopt);
}

TEST(AIWorkSleepController, destructionReleasesWhatIsHeld) {
    Power power;
    {
        AIWorkSleepController controller(power.assertions());
        controller.update(true, kWorking);
    }
    EXPECT_EQ(power.released, (std::vector<std::uint32_t>{101, 100}));
}

// A failed release has had its attempt (as the program ends, its releaseAll): destruction asks only
// for what no release was refused for.
TEST(AIWorkSleepController, destructionDoesNotAskAgainForAnAssertionWhoseReleaseFailed) {
    Power power;
    power.releaseAnswers = {-7};  // the display's release fails
    {
        AIWorkSleepController controller(power.assertions());
        controller.update(true, kWorking);  // system 100, display 101
        controller.update(true, kIdle);
        controller.update(true, kWorking);  // system 102
    }
    EXPECT_EQ(power.released, (std::vector<std::uint32_t>{101, 100, 102}));
}

// The services answer when they do: what is published is what the answers said, and an answer
// that no longer fits the work is acted on when it comes.
TEST(AIWorkSleepController, anAssertionAnsweredAfterWorkStoppedIsGivenBackAtOnce) {
    Power power;
    power.deferred = true;
    AIWorkSleepController controller(power.assertions());
    controller.update(true, kWorking);
    controller.update(true, kWorking);
    EXPECT_EQ(power.created.size(), 2u) << "an assertion being asked for is not asked for again";
    EXPECT_FALSE(controller.isPreventingIdleSleep()) << "held only once the service said so";

    controller.update(true, kIdle);
    EXPECT_TRUE(power.released.empty());
    power.answerNext();  // system: 100
    EXPECT_EQ(power.released, std::vector<std::uint32_t>{100});
    power.answerNext();  // display: 101
    power.answerNext();  // the system's release
    power.answerNext();  // the display's release
    EXPECT_EQ(power.released, (std::vector<std::uint32_t>{100, 101}));
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_FALSE(controller.isKeepingDisplayAwake());
}

TEST(AIWorkSleepController, workResumedWhileAReleaseIsOutTakesTheAssertionAgainOnceItIsAnswered) {
    Power power;
    AIWorkSleepController controller(power.assertions());
    controller.update(true, kWorking);
    power.deferred = true;
    controller.update(true, kIdle);
    controller.update(true, kWorking);
    EXPECT_EQ(power.created.size(), 2u);
    EXPECT_TRUE(controller.isKeepingDisplayAwake());

    power.answerNext();  // the display's release
    power.answerNext();  // the system's release
    EXPECT_EQ(power.created, (std::vector<Kind>{Kind::system, Kind::display, Kind::display, Kind::system}));
    power.answerNext();
    power.answerNext();
    EXPECT_TRUE(controller.isKeepingDisplayAwake());
    EXPECT_TRUE(controller.isPreventingIdleSleep());
}

// An assertion its service dropped (the screen saver was replaced) is asked for again only while
// work goes on; after a release that failed, its drop is the release that was wanted.
struct DropCase {
    const char* name;
    bool working;
    bool keptAwake;
};

class DroppedAssertion : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedAssertion, isAskedForAgainOnlyWhileWorkGoesOn) {
    Power power;
    power.releaseAnswers = {-7};  // the display's release fails
    AIWorkSleepController controller(power.assertions());
    controller.update(true, kWorking);  // system 100, display 101
    controller.update(true, kIdle);
    ASSERT_TRUE(controller.isKeepingDisplayAwake());
    if (GetParam().working) controller.update(true, kWorking);

    power.drop(101);
    const auto again = std::count(power.created.begin(), power.created.end(), Kind::display) - 1;
    EXPECT_EQ(again, GetParam().working ? 1 : 0);
    EXPECT_EQ(controller.isKeepingDisplayAwake(), GetParam().keptAwake);
    EXPECT_EQ(controller.lastDisplayErrorCode(), std::nullopt);
    power.drop(101);  // no longer ours
    EXPECT_EQ(controller.isKeepingDisplayAwake(), GetParam().keptAwake);
}

INSTANTIATE_TEST_SUITE_P(Table, DroppedAssertion,
                         ::testing::Values(DropCase{"noAgentWorks", false, false}, DropCase{"anAgentWorksAgain", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin::shell
