/*
 * Measures what the music effects do to real tones and compares it with the responses of the
 * filters they are built from. NativeAudioPresentation is created for a fixed rate and processes
 * blocks in place, reporting by a bool whether it could. MusicPresentationGraph is attached to a
 * rate first; then apply and fade pass their values to the equaliser and the depth kernel, and
 * render runs the samples through them. Both keep filter history, so blocks must arrive in order
 * and a comparison needs a fresh object.
 */
#include "app/sound/LabError.h"
#include "app/sound/NativeAudioPresentation.h"
#include "tests/app/sound/FilterResponse.h"
#include "tests/app/sound/StereoBlock.h"

#include <gtest/gtest.h>
#include <limits>

using namespace quorvin::sound;
using quorvin::sound::testing::Layout;
using quorvin::sound::testing::levelDB;
using quorvin::sound::testing::responseDB;
using quorvin::sound::testing::StereoBlock;
using quorvin::sound::testing::tone;

namespace {

// Plays one second of a tone through the presentation in 128-frame blocks and returns the left
// channel; the right channel must carry the same samples negated.
std::vector<float> present(NativeAudioPresentation& presentation, const std::vector<float>& input,
                           Layout layout = Layout::interleaved) {
    std::vector<float> heard;
    StereoBlock block(128, layout);
    // Only whole blocks are played, so a tail shorter than 128 frames is dropped and the result
    // can be shorter than the input.
    for (std::size_t start = 0; start + 128 <= input.size(); start += 128) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            block.left(i) = input[start + i];
            // Opposite signs expose channels that leak into each other or share filter history:
            // the outputs would no longer be exact negatives.
            block.right(i) = -input[start + i];
        }
        EXPECT_TRUE(presentation.present(block.list()));
        for (std::uint32_t i = 0; i < 128; ++i) {
            heard.push_back(block.left(i));
            EXPECT_EQ(block.right(i), -block.left(i));
        }
    }
    return heard;
}

// What the equaliser's sections, the global gain and, at full mix, the depth low-pass do to a tone.
double expectedChangeDB(const SnapshotParameters& p, double frequency, double rate) {
    // Repeats the limit the presentation applies: 30000 Hz at a rate of 32000 is held at 14400 Hz.
    const double cutoff = std::min<double>(p.lowPassCutoffHz, 0.45 * rate);
    // The sections run one after another, so their levels in decibels simply add up.
    double db = p.gainDB + responseDB(*lowShelfCoefficients(120, p.lowGainDB, rate), frequency, rate) +
                responseDB(*peakingCoefficients(1750, p.midGainDB, 1.4, rate), frequency, rate) +
                responseDB(*lowPassCoefficients(cutoff, rate), frequency, rate);
    // At full mix the depth stage is the same low-pass once more. A partial mix adds dry and
    // filtered samples that differ in phase, which a sum of decibels cannot describe, so the cases
    // use only mix 0 or 1.
    if (p.extraLowPassMix >= 1) db += responseDB(*lowPassCoefficients(cutoff, rate), frequency, rate);
    return db;
}

}  // namespace

TEST(NativeAudioPresentation, shapesTonesAsTheBandsGainAndDepthPredict) {
    struct Case { SnapshotParameters parameters; double toneHz; double rate; };
    const Case cases[] = {
        {{}, 1000, 48000},                          // neutral: only the 20 kHz low-pass
        {{}, 15000, 48000},
        {{-6, 0, 0, 20000, 0}, 1000, 48000},
        {{0, 6, 0, 20000, 0}, 60, 48000},
        {{0, 0, -6, 20000, 0}, 1750, 44100},
        {{-4.5f, 0, 0, 500, 1}, 4000, 48000},       // under water: both low-passes at full mix
        {{0, 0, 0, 30000, 0}, 18000, 32000},        // a cutoff above the rate's range is held below it
    };
    for (const Case& c : cases) {
        NativeAudioPresentation presentation(c.parameters, c.rate);
        // Rounds one second down to whole blocks, 44100 frames becoming 44032, so that input and
        // output have the same length.
        const auto input = tone(c.toneHz, c.rate, static_cast<std::size_t>(c.rate) / 128 * 128);
        const auto heard = present(presentation, input);
        // The first quarter is left out of both levels, because the filters are still settling
        // from empty history.
        const std::size_t settled = heard.size() / 4;
        EXPECT_NEAR(levelDB(heard, settled) - levelDB(input, settled), expectedChangeDB(c.parameters, c.toneHz, c.rate),
                    0.05)
            << c.toneHz << " Hz at " << c.rate;
    }
}

TEST(NativeAudioPresentation, treatsPlanarAndInterleavedBlocksAlike) {
    // Two objects with equal settings, because a second run through the same one would start with
    // the history of the first. The half mix also covers the dry path, and the results must be
    // equal without tolerance.
    NativeAudioPresentation planar({-3, 2, -2, 3000, 0.5f}, 48000);
    NativeAudioPresentation interleaved({-3, 2, -2, 3000, 0.5f}, 48000);
    const auto input = tone(440, 48000, 4800);
    EXPECT_EQ(present(planar, input, Layout::planar), present(interleaved, input, Layout::interleaved));
}

TEST(NativeAudioPresentation, leavesSilenceWhenItCannotProcessABlock) {
    NativeAudioPresentation presentation({}, 48000);
    // Longer than the presentation accepts in one call. It refuses the block as a whole and does
    // not split it.
    StereoBlock tooLong(9000, Layout::planar);
    tooLong.fill(0.5f);
    EXPECT_FALSE(presentation.present(tooLong.list()));
    EXPECT_TRUE(tooLong.silent()) << "never the unprocessed block";

    std::vector<float> mono(256, 0.5f);
    // 1024 bytes of one channel are 256 frames. The list is not stereo, yet the refusal still has
    // to clear the full buffer.
    AudioBuffer monoBuffer{1, 1024, mono.data()};
    EXPECT_FALSE(presentation.present({&monoBuffer, 1}));
    EXPECT_EQ(mono, std::vector<float>(256, 0.0f));

    StereoBlock poisoned(128, Layout::interleaved);
    poisoned.fill(0.5f);
    // The infinity passes through the equaliser before the depth stage, so the history of both has
    // to be free of it for the next block.
    poisoned.left(7) = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(presentation.present(poisoned.list()));
    EXPECT_TRUE(poisoned.silent());

    StereoBlock next(128, Layout::interleaved);
    next.fill(0.5f);
    EXPECT_TRUE(presentation.present(next.list())) << "the equaliser does not keep the poisoned history";
    // A constant input passes the neutral settings almost unchanged once settled, so the last
    // frame of the block is back near 0.5.
    EXPECT_NEAR(next.left(127), 0.5f, 0.05f);
}

TEST(NativeAudioPresentation, refusesARateThatCannotCarryAStream) {
    // NaN compares false with everything, so a plain test for zero or below would let it through.
    for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        try {
            NativeAudioPresentation presentation({}, rate);
            ADD_FAILURE() << rate;
        } catch (const LabError& error) {
            EXPECT_EQ(error.description, "无法准备外部音源效果");
        }
    }
}

TEST(MusicPresentationGraph, followsTheAttachedRateAndRoundsFades) {
    MusicPresentationGraph graph;
    // The rate a graph has before it is attached to a stream.
    EXPECT_EQ(graph.sampleRate(), 48000);
    EXPECT_EQ(graph.appliedParameters(), SnapshotParameters{});
    graph.attach(44100);
    const SnapshotParameters deep{-4.5f, 0, 0, 2000, 1};
    graph.apply(deep);
    // The same low-pass goes to the depth kernel and to the equaliser's third section, designed
    // for the attached 44100 and not for the initial 48000. Applying before attaching would not
    // show this.
    EXPECT_EQ(graph.depth().pendingTarget()->filter, *lowPassCoefficients(2000, 44100));
    EXPECT_EQ(graph.equalizer().settings().sections[2], *lowPassCoefficients(2000, 44100));
    EXPECT_EQ(graph.appliedParameters(), deep);

    graph.attach(48000);
    struct Case { double seconds; std::int64_t frames; };
    // Seconds times 48000, rounded to the nearest frame and never below one: 2.5 frames become 3,
    // while zero and negative times become 1.
    for (const Case c : {Case{0, 1}, Case{0.01, 480}, Case{0.5 / 48000, 1}, Case{2.5 / 48000, 3}, Case{-1, 1}}) {
        graph.fade(c.seconds);
        EXPECT_EQ(graph.depth().pendingFadeFrames(), c.frames) << c.seconds;
    }
}

TEST(MusicPresentationGraph, fadeSilencesTheMusicUntilItIsAttachedAgain) {
    MusicPresentationGraph graph;
    graph.attach(48000);
    std::vector<float> left(480, 0.5f), right(480, 0.5f);
    // 0.01 s at 48000 is 480 frames, exactly one block here, so the fade is complete when the
    // first render returns.
    graph.fade(0.01);
    ASSERT_EQ(graph.render(left.data(), right.data(), 480), 0);
    // Half way the fade's gain is 0.25; the tolerance leaves room for the equaliser's own small
    // effect.
    EXPECT_NEAR(left[240], 0.5f * 0.25f, 0.01f);
    // Rendering is in place, so the left channel is filled again; otherwise its silence could come
    // from the already faded input.
    std::fill(left.begin(), left.end(), 0.5f);
    ASSERT_EQ(graph.render(left.data(), right.data(), 480), 0);
    EXPECT_EQ(left, std::vector<float>(480, 0.0f));
    // Attaching resets the fade even at an unchanged rate, so a graph that was faded out must be
    // attached again before it can be heard.
    graph.attach(48000);
    std::fill(left.begin(), left.end(), 0.5f);
    ASSERT_EQ(graph.render(left.data(), right.data(), 480), 0);
    EXPECT_NEAR(left[479], 0.5f, 0.01f);
}
