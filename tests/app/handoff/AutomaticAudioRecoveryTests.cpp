#include "app/handoff/AutomaticAudioRecovery.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using quorvin::handoff::AutomaticAudioRecovery;

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
const std::string kSource = "4242:1765000000123456";
const std::string kOtherSource = "4243:0";
}  // namespace

TEST(AutomaticAudioRecovery, backsOffTwoEightThirtySecondsThenBlocksTheSource) {
    AutomaticAudioRecovery recovery;
    EXPECT_TRUE(recovery.canAttempt(kSource, 0));

    struct Step { double retryAt; double justBefore; };
    const Step steps[] = {{2, 1.99}, {8, 7.99}, {30, 29.99}};
    for (const auto& step : steps) {
        recovery.recordFailure(kSource, 0);
        EXPECT_EQ(recovery.retryAt, step.retryAt);
        EXPECT_FALSE(recovery.canAttempt(kSource, step.justBefore));
        EXPECT_TRUE(recovery.canAttempt(kSource, step.retryAt));
    }
    recovery.recordFailure(kSource, 0);
    EXPECT_EQ(recovery.failures, 4);
    EXPECT_EQ(recovery.retryAt, kInfinity);
    for (double now : {0.0, 30.0, 1e9}) EXPECT_FALSE(recovery.canAttempt(kSource, now)) << now;

    // Another source is not held back by this one's failures, and a failure of it starts afresh.
    EXPECT_TRUE(recovery.canAttempt(kOtherSource, 0));
    recovery.recordFailure(kOtherSource, 50);
    EXPECT_EQ(recovery.key, kOtherSource);
    EXPECT_EQ(recovery.failures, 1);
    EXPECT_EQ(recovery.retryAt, 52);
}

TEST(AutomaticAudioRecovery, refusesAttemptsAtATimeThatIsNotFinite) {
    AutomaticAudioRecovery recovery;
    EXPECT_FALSE(recovery.canAttempt(kSource, std::nan("")));
    EXPECT_FALSE(recovery.canAttempt(kSource, kInfinity));
}

TEST(AutomaticAudioRecovery, forgivesFailuresAfterThirtySecondsOfVerifiedAudio) {
    AutomaticAudioRecovery recovery;
    recovery.recordFailure(kSource, 0);
    recovery.recordFailure(kSource, 2);
    recovery.recordStart(kSource, /*verified=*/true, 100);
    EXPECT_EQ(recovery.failures, 2);  // a start of the same source keeps its counters

    recovery.recordHealth(kSource, true, 129.9);
    EXPECT_EQ(recovery.failures, 2);
    EXPECT_EQ(recovery.retryAt, 10);
    recovery.recordHealth(kOtherSource, true, 130);  // checks of another source change nothing
    EXPECT_EQ(recovery.failures, 2);
    recovery.recordHealth(kSource, true, 130);
    EXPECT_EQ(recovery.failures, 0);
    EXPECT_EQ(recovery.retryAt, 0);
    EXPECT_EQ(recovery.verifiedSince, 100);
}

TEST(AutomaticAudioRecovery, anUnverifiedCheckRestartsTheThirtySeconds) {
    AutomaticAudioRecovery recovery;
    for (int i = 0; i < 4; ++i) recovery.recordFailure(kSource, 0);
    recovery.recordStart(kSource, /*verified=*/false, 100);  // started by hand while blocked
    EXPECT_FALSE(recovery.verifiedSince);

    recovery.recordHealth(kSource, true, 101);   // first verified check starts the stretch
    recovery.recordHealth(kSource, false, 120);  // a gap in verified audio
    recovery.recordHealth(kSource, true, 125);
    recovery.recordHealth(kSource, true, 154.9);
    EXPECT_EQ(recovery.failures, 4);
    EXPECT_FALSE(recovery.canAttempt(kSource, 154.9));
    recovery.recordHealth(kSource, true, 155);
    EXPECT_EQ(recovery.failures, 0);
    EXPECT_TRUE(recovery.canAttempt(kSource, 155));

    // A failure ends the verified stretch; a start of a new source begins clean.
    recovery.recordFailure(kSource, 160);
    EXPECT_FALSE(recovery.verifiedSince);
    recovery.recordStart(kOtherSource, true, 170);
    EXPECT_EQ(recovery, (AutomaticAudioRecovery{kOtherSource, 0, 0.0, 170.0}));
}
