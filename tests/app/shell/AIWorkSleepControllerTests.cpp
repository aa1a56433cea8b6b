#include "app/shell/AIWorkSleepController.h"

#include <QSignalSpy>
#include <deque>
#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

using Kind = AIWorkSleepController::AssertionKind;
using activity::AIWorkSleepEvidence;

constexpr AIWorkSleepEvidence kWorking{true};
constexpr AIWorkSleepEvidence kIdle{false};

// Scripted power assertions: each call takes the next scripted answer of its kind (success with a
// fresh id when nothing is scripted) and is recorded.
struct Power {
    std::deque<AIWorkSleepController::Created> systemAnswers, displayAnswers;
    std::deque<std::int32_t> releaseAnswers;
    std::vector<Kind> created;
    std::vector<std::uint32_t> released;
    std::uint32_t nextID = 100;

    AIWorkSleepController::Assertions assertions() {
        return {[this](Kind kind) {
                    created.push_back(kind);
                    auto& answers = kind == Kind::system ? systemAnswers : displayAnswers;
                    if (answers.empty()) return AIWorkSleepController::Created{0, nextID++};
                    const auto answer = answers.front();
                    answers.pop_front();
                    return answer;
                },
                [this](std::uint32_t id) {
                    released.push_back(id);
                    if (releaseAnswers.empty()) return std::int32_t{0};
                    const auto answer = releaseAnswers.front();
                    releaseAnswers.pop_front();
                    return answer;
                }};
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

}  // namespace
}  // namespace quorvin::shell
