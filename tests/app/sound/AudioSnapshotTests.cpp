/*
 * Checks how a snapshot is found by its raw name, how long a change between two snapshots lasts,
 * and which parameters apply on the way. A transition turns the time into a share of the way with
 * a smoothstep and hands that share to the interpolation. The interpolation and transition tests
 * use the same two end points, so their numbers can be compared.
 */
#include "app/sound/AudioSnapshot.h"

#include <gtest/gtest.h>

using namespace quorvin::sound;

namespace {

const SnapshotParameters kNeutral{};
// Each field differs from neutral, so a field left out of the interpolation would show.
const SnapshotParameters kDeep{-4.5f, 3, -6, 2000, 1};

}  // namespace

TEST(AudioSnapshot, buildsOnlyFromItsExactRawValues) {
    for (const AudioSnapshot snapshot : kAllAudioSnapshots) {
        EXPECT_EQ(audioSnapshotFromRaw(toRaw(snapshot)), snapshot);
    }
    EXPECT_EQ(toRaw(AudioSnapshot::cognitiveSpace), "cognitiveSpace");
    // Near misses in case, a trailing space and an empty name: the match is exact, with no
    // trimming or case folding.
    for (const char* raw : {"Neutral", "neutraL", "underWater", "cognitivespace", "", "neutral "}) {
        EXPECT_EQ(audioSnapshotFromRaw(raw), std::nullopt) << raw;
    }
}

TEST(AudioSnapshot, transitionDurationDependsOnThePair) {
    using enum AudioSnapshot;
    struct Case { AudioSnapshot from, to; double seconds; };
    // The target is decided first: going to underwater takes 0.08 s even from underwater itself.
    // Leaving it takes 0.28 s, and pairs without it take 2 s.
    for (const Case c : {Case{underwater, underwater, 0.08}, Case{neutral, underwater, 0.08},
                         Case{underwater, neutral, 0.28}, Case{underwater, cognitiveSpace, 0.28},
                         Case{cognitiveSpace, neutral, 2.0}, Case{neutral, neutral, 2.0}}) {
        EXPECT_EQ(transitionDuration(c.from, c.to), c.seconds) << toRaw(c.from) << " -> " << toRaw(c.to);
    }
}

TEST(SnapshotParameters, interpolatesGainsLinearlyAndTheCutoffInOctaves) {
    // The cutoff moves by equal ratios: 20000 Hz times (2000 / 20000) to the power 0.5 gives
    // 6324.6 Hz, and a quarter of the way gives 11246.8 Hz.
    const SnapshotParameters half = SnapshotParameters::interpolated(kNeutral, kDeep, 0.5);
    EXPECT_NEAR(half.lowPassCutoffHz, 6324.6, 0.05) << "the geometric mean, not 11000 Hz";
    EXPECT_FLOAT_EQ(half.gainDB, -2.25f);
    EXPECT_FLOAT_EQ(half.lowGainDB, 1.5f);
    EXPECT_FLOAT_EQ(half.midGainDB, -3.0f);
    EXPECT_FLOAT_EQ(half.extraLowPassMix, 0.5f);
    EXPECT_NEAR(SnapshotParameters::interpolated(kNeutral, kDeep, 0.25).lowPassCutoffHz, 11246.8, 0.1);

    struct Case { double progress; const SnapshotParameters& expected; };
    // Progress outside 0 to 1 is held at the nearer end. The comparison has no tolerance, so the
    // ends must come out exactly, without rounding from the logarithmic cutoff.
    for (const Case c : {Case{1.0000000001, kDeep}, Case{1, kDeep}, Case{1e-50, kNeutral}, Case{0, kNeutral},
                         Case{-3, kNeutral}, Case{7, kDeep}}) {
        EXPECT_EQ(SnapshotParameters::interpolated(kNeutral, kDeep, c.progress), c.expected) << c.progress;
    }
    EXPECT_EQ(SnapshotParameters::interpolated(kDeep, kDeep, 0.5), kDeep);
}

TEST(SnapshotTransition, followsASmoothstepFromStartToEnd) {
    const SnapshotTransition transition{kNeutral, kDeep, 100, 2};
    struct Case { double time; double share; };
    // With start 100 and length 2, time 100.5 is a quarter of the way, and 3 * 0.25^2 - 2 * 0.25^3
    // = 0.15625. Times before the start or after the end hold the end values.
    for (const Case c : {Case{99, 0}, Case{100, 0}, Case{100.5, 0.15625}, Case{101, 0.5}, Case{101.5, 0.84375},
                         Case{102, 1}, Case{500, 1}}) {
        EXPECT_EQ(snapshotTransitionValue(transition, c.time), SnapshotParameters::interpolated(kNeutral, kDeep, c.share))
            << c.time;
    }
    EXPECT_EQ(snapshotTransitionValue(transition, 100), kNeutral);
    EXPECT_EQ(snapshotTransitionValue(transition, 102), kDeep);
    EXPECT_EQ(snapshotTransitionValue({kDeep, kDeep, 0, 1}, 0.5), kDeep);
}
