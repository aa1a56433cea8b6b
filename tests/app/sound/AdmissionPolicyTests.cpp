#include "app/sound/AudioAdmissionPolicy.h"
#include "app/sound/AudioContinuityPolicy.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace quorvin::sound;
using Action = AudioAdmissionPolicy::Action;
using Phase = AudioAdmissionPolicy::Phase;
using Counters = AudioAdmissionPolicy::SignalCounters;
using Decision = AudioContinuityPolicy::Decision;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Counters counters(std::uint64_t blocks, std::uint64_t nonzero) {
    return {.blocks = blocks, .frames = blocks * 128, .nonzeroBlocks = nonzero};
}

// A connection whose counters advance by one block per call, audible or silent.
struct Feed {
    std::uint64_t blocks = 0, nonzero = 0, output = 0;
    AudioAdmissionPolicy::Sample next(bool audible, bool reachesOutput = true) {
        ++blocks;
        nonzero += audible ? 1 : 0;
        output += reachesOutput ? 128 : 0;
        return {counters(blocks, nonzero), counters(blocks, nonzero), output, false};
    }
};

AudioAdmissionPolicy makePolicy(double start = 0, std::vector<double> intervals = {2, 4, 8, 10}) {
    auto policy = AudioAdmissionPolicy::create("g0", start, {std::move(intervals), 0.5, 2.0});
    EXPECT_TRUE(policy.has_value());
    return *policy;
}

}  // namespace

TEST(AdmissionConfiguration, acceptsOnlyNonDecreasingPositiveFiniteValues) {
    struct Case { std::vector<double> intervals; double freshness, timeout; bool valid; };
    const Case cases[] = {
        {{2, 4, 8, 10}, 0.5, 2.0, true}, {{2, 2, 2}, 0.5, 2.0, true},  {{2, 1}, 0.5, 2.0, false},
        {{}, 0.5, 2.0, false},           {{0, 2}, 0.5, 2.0, false},    {{2, kInf}, 0.5, 2.0, false},
        {{-1}, 0.5, 2.0, false},         {{2}, 0, 2.0, false},         {{2}, kInf, 2.0, false},
        {{2}, 0.5, 0, false},            {{2}, 0.5, kInf, false},      {{2}, std::nan(""), 2.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeAdmissionConfiguration(c.intervals, c.freshness, c.timeout).has_value(), c.valid);
        EXPECT_EQ(AudioAdmissionPolicy::create("g", 0, {c.intervals, c.freshness, c.timeout}).has_value(), c.valid);
    }
    EXPECT_FALSE(AudioAdmissionPolicy::create("g", kInf, {{2}, 0.5, 2.0}).has_value());
    const auto policy = makePolicy(5);
    EXPECT_EQ(policy.phase, Phase::observing);
    EXPECT_EQ(policy.observationRenewalAt, 7.0);
    EXPECT_FALSE(policy.verificationDeadline.has_value());
}

TEST(AudioAdmissionPolicy, promotesAfterTwoConsecutiveFreshAudibleWindows) {
    AudioAdmissionPolicy policy = makePolicy();
    Feed feed;
    EXPECT_EQ(policy.observe("g0", feed.next(true), 0.25), std::nullopt) << "the first sample has nothing to compare";
    EXPECT_EQ(policy.observe("g0", feed.next(true), 0.50), std::nullopt);
    EXPECT_EQ(policy.freshPCMWindows, 1);
    EXPECT_EQ(policy.observe("g0", feed.next(false), 0.75), std::nullopt) << "a silent window resets the count";
    EXPECT_EQ(policy.freshPCMWindows, 0);
    EXPECT_EQ(policy.observe("g0", feed.next(true), 1.00), std::nullopt);
    EXPECT_EQ(policy.observe("other", feed.next(true), 1.10), std::nullopt) << "another connection's sample";
    EXPECT_EQ(policy.observe("g0", feed.next(true), 1.25), Action::promoteToFull);
    EXPECT_EQ(policy.observe("g0", feed.next(true), 1.50), std::nullopt) << "sealed until applied";

    EXPECT_FALSE(policy.applyRenewObservation("g1", 1.5)) << "another action is sealed";
    EXPECT_FALSE(policy.applyPromoteToFull("g0", 1.5)) << "the same generation";
    EXPECT_FALSE(policy.applyPromoteToFull("g1", 1.0)) << "before the last sample";
    EXPECT_EQ(policy.sealedAction, Action::promoteToFull);
    ASSERT_TRUE(policy.applyPromoteToFull("g1", 1.5));
    EXPECT_EQ(policy.phase, Phase::verifying);
    EXPECT_EQ(policy.verificationDeadline, 3.5);
    EXPECT_FALSE(policy.observationRenewalAt.has_value());
    EXPECT_FALSE(policy.lastTime.has_value());
}

TEST(AudioAdmissionPolicy, staleTimesAndLateSamplesAreNotFresh) {
    AudioAdmissionPolicy policy = makePolicy();
    Feed feed;
    policy.observe("g0", feed.next(false), 1.9);
    EXPECT_EQ(policy.observe("g0", feed.next(false), 2.5), std::nullopt)
        << "0.6 s after the previous sample: not fresh, so no renewal although it is due";
    EXPECT_EQ(policy.observe("g0", feed.next(true), 2.5), std::nullopt) << "time did not move";
    EXPECT_FALSE(policy.previous.has_value());
    EXPECT_EQ(policy.observe("g0", feed.next(true), 2.6), std::nullopt);
    EXPECT_EQ(policy.observe("g0", feed.next(false), 2.75), Action::renewObservation);
}

TEST(AudioAdmissionPolicy, renewsSilentObservationAtGrowingIntervals) {
    AudioAdmissionPolicy policy = makePolicy(100);
    Feed feed;
    std::vector<double> waits;
    double t = 100;
    int generation = 0;
    while (waits.size() < 6) {
        t += 0.25;
        if (policy.observe(policy.generation, feed.next(false), t) == Action::renewObservation) {
            waits.push_back(t - policy.startedAt);
            EXPECT_FALSE(policy.applyRenewObservation(policy.generation, t)) << "the same generation";
            ASSERT_TRUE(policy.applyRenewObservation("g" + std::to_string(++generation), t));
        }
        ASSERT_LT(t, 200);
    }
    EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 10, 10, 10}));
    EXPECT_EQ(policy.observationBackoffIndex, 3u);
}

TEST(AudioAdmissionPolicy, releasesOnFailuresWithPreStageErrorsCountingOnlyWhileVerifying) {
    {
        AudioAdmissionPolicy policy = makePolicy();
        Feed feed;
        auto sample = feed.next(true);
        sample.pre.invalidBlocks = 1;
        EXPECT_EQ(policy.observe("g0", sample, 0.25), std::nullopt) << "pre errors do not count while observing";
        sample = feed.next(true);
        sample.processingFailed = true;
        EXPECT_EQ(policy.observe("g0", sample, 0.5), Action::releaseUnverified);
        EXPECT_EQ(policy.observe("g0", feed.next(true), 0.75), std::nullopt) << "final";
        EXPECT_FALSE(policy.applyRenewObservation("g1", 1));
        EXPECT_FALSE(policy.applyPromoteToFull("g1", 1));
    }
    for (const bool raw : {true, false}) {
        AudioAdmissionPolicy policy = makePolicy();
        policy.sealedAction = Action::promoteToFull;
        ASSERT_TRUE(policy.applyPromoteToFull("g1", 1));
        Feed feed;
        auto sample = feed.next(true);
        (raw ? sample.raw : sample.pre).nonFiniteSamples = 2;
        EXPECT_EQ(policy.observe("g1", sample, 1.25), Action::releaseUnverified) << raw;
    }
}

TEST(AudioAdmissionPolicy, verifiesWhenAudioAdvancesThroughEveryStageBeforeTheDeadline) {
    AudioAdmissionPolicy policy = makePolicy();
    policy.sealedAction = Action::promoteToFull;
    ASSERT_TRUE(policy.applyPromoteToFull("g1", 10));
    Feed feed;
    EXPECT_EQ(policy.observe("g1", feed.next(true), 10.25), std::nullopt);
    EXPECT_EQ(policy.observe("g1", feed.next(true), 10.50), std::nullopt);
    EXPECT_EQ(policy.observe("g1", feed.next(true, false), 10.75), std::nullopt) << "the output did not advance";
    EXPECT_EQ(policy.freshPCMWindows, 0);
    EXPECT_EQ(policy.observe("g1", feed.next(true), 11.00), std::nullopt);
    EXPECT_EQ(policy.observe("g1", feed.next(true), 11.25), Action::markVerified);
    EXPECT_EQ(policy.phase, Phase::verified);
    EXPECT_EQ(policy.observe("g1", feed.next(true), 11.5), std::nullopt);

    AudioAdmissionPolicy late = makePolicy();
    late.sealedAction = Action::promoteToFull;
    ASSERT_TRUE(late.applyPromoteToFull("g1", 10));
    Feed lateFeed;
    late.observe("g1", lateFeed.next(true), 11.50);
    late.observe("g1", lateFeed.next(true), 11.75);
    EXPECT_EQ(late.observe("g1", lateFeed.next(true), 12.0), Action::releaseUnverified)
        << "the deadline is tested before a second fresh window";
}

TEST(AudioContinuityPolicy, countersAdvanceOnlyWhenBothAreCleanAndGrow) {
    struct Case { Counters current, previous; bool advanced; };
    const Case cases[] = {
        {counters(2, 0), counters(1, 0), true},
        {counters(2, 2), counters(1, 1), true},
        {counters(2, 0), counters(2, 0), false},
        {counters(2, 0), counters(1, 1), false},
        {{2, 0, 0}, counters(1, 0), false},           // frames did not grow
        {{3, 384, 4}, counters(1, 0), false},         // more nonzero blocks than blocks
        {{3, 384, 0, 1}, counters(1, 0), false},      // an invalid block
        {counters(3, 0), {1, 0, 0}, false},           // a previous block without frames
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countersAdvanced(c.current, c.previous), c.advanced);
    }
}

TEST(AudioContinuityPolicy, asksForAWitnessAfterTwoSecondsOfSilentProgress) {
    for (const double nextWitnessAt : {0.0, 13.0}) {
        AudioContinuityPolicy policy;
        policy.nextWitnessAt = nextWitnessAt;
        std::optional<double> startedAt;
        std::uint64_t blocks = 0;
        for (double t = 10; t <= 14 && !startedAt; t += 0.25) {
            if (policy.evaluateContinuity(counters(++blocks, 0), std::nullopt, t) == Decision::startWitness) {
                startedAt = t;
            }
        }
        EXPECT_EQ(policy.silentSince, 10.0);
        EXPECT_EQ(startedAt, std::max(12.0, nextWitnessAt));
    }

    AudioContinuityPolicy gap;
    gap.evaluateContinuity(counters(1, 0), std::nullopt, 10);
    gap.evaluateContinuity(counters(2, 0), std::nullopt, 10.25);
    EXPECT_EQ(gap.evaluateContinuity(counters(3, 0), std::nullopt, 10.8), Decision::noChange);
    EXPECT_FALSE(gap.silentSince.has_value()) << "a gap above 0.5 s starts the stretch again";
}

TEST(AudioContinuityPolicy, declaresMismatchWhenTheWitnessHearsAudioForHalfASecond) {
    struct Case { double step; int mismatchAt; };   // mismatchAt: the evaluation of the witness stretch
    for (const Case c : {Case{0.25, 2}, Case{0.2, 3}}) {
        AudioContinuityPolicy policy;
        policy.witnessActive = true;
        policy.silentSince = 0;
        std::uint64_t blocks = 1;
        policy.evaluateContinuity(counters(blocks, 0), counters(blocks, 0), 0);
        int window = 0;
        Decision decision = Decision::noChange;
        for (double t = c.step; decision != Decision::mismatch && window < 6; t += c.step) {
            ++blocks;
            decision = policy.evaluateContinuity(counters(blocks, 0), counters(blocks, blocks - 1), t);
            ++window;
        }
        EXPECT_EQ(window, c.mismatchAt) << c.step;
    }

    AudioContinuityPolicy interrupted;
    interrupted.witnessActive = true;
    interrupted.evaluateContinuity(counters(1, 0), counters(1, 0), 0);
    EXPECT_EQ(interrupted.evaluateContinuity(counters(2, 0), counters(2, 1), 0.25), Decision::noChange);
    EXPECT_EQ(interrupted.evaluateContinuity(counters(3, 0), counters(3, 1), 0.5), Decision::noChange)
        << "a silent witness window ends the stretch";
    EXPECT_EQ(interrupted.mismatchWindows, 0);
    EXPECT_EQ(interrupted.evaluateContinuity(counters(4, 0), counters(4, 2), 0.75), Decision::noChange);
    EXPECT_EQ(interrupted.evaluateContinuity(counters(5, 0), counters(5, 3), 1.0), Decision::mismatch);
}

TEST(AudioContinuityPolicy, stopsTheWitnessWhenThePrimaryRecoversBreaksOrTheWitnessTimesOut) {
    AudioContinuityPolicy policy;
    policy.witnessActive = true;
    policy.evaluateContinuity(counters(1, 0), counters(1, 0), 0);
    EXPECT_EQ(policy.evaluateContinuity(counters(2, 1), counters(2, 1), 0.25), Decision::stopWitness)
        << "the primary carries audio again";

    EXPECT_EQ(policy.evaluateContinuity({3, 384, 5}, std::nullopt, 0.5), Decision::stopWitness)
        << "more nonzero blocks than blocks: not clean";
    EXPECT_FALSE(policy.previous.has_value());
    policy.witnessActive = false;
    EXPECT_EQ(policy.evaluateContinuity({3, 384, 5}, std::nullopt, 0.75), Decision::noChange);
    EXPECT_EQ(policy.evaluateContinuity(counters(4, 0), std::nullopt, std::nan("")), Decision::noChange);

    policy.witnessActive = true;
    policy.witnessDeadline = 5;
    policy.evaluateContinuity(counters(5, 0), counters(5, 0), 4.75);
    EXPECT_EQ(policy.evaluateContinuity(counters(6, 0), counters(6, 0), 5), Decision::stopWitness);
}
