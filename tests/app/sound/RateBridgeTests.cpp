/*
 * Drives the queue between audio arriving at one sample rate and blocks leaving at another. write
 * adds frames, render takes a block out and passes it through the Processor it is given; both
 * answer false on refusal and leave the reason in failure(). Rates that practically agree use a
 * plain copy, which needs a whole block queued from the first call on. Other rates go through a
 * converter, which first lets 4096 frames gather and reports success meanwhile. Most tests pass a
 * disabled Processor, so that output samples can be compared with the input directly.
 */
#include "app/sound/LabError.h"
#include "app/sound/RateBridge.h"
#include "tests/app/sound/StereoBlock.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

using namespace quorvin::sound;
using quorvin::sound::testing::Layout;
using quorvin::sound::testing::StereoBlock;

TEST(RateBridge, refusesRatesAndBlockSizesOutsideItsLimits) {
    struct Case { std::uint32_t frames; double input, output; bool created; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {128, 8000, 192000, true},   {8192, 48000, 44100, true}, {1, 48000, 48000, true},
        {128, 7999, 48000, false},   {128, 48000, 192001, false}, {128, nan, 48000, false},
        {128, 48000, std::numeric_limits<double>::infinity(), false},
        {0, 48000, 48000, false},    {8193, 48000, 48000, false},
    };
    // Both branches check the expectation, so a bridge created where a refusal is due fails as
    // surely as an unexpected refusal. The limits are inclusive: 8000 to 192000 Hz and 1 to 8192
    // frames. NaN has its own row because ordered comparisons with it are false, so asking only
    // whether a rate is too low or too high would let it in.
    for (const Case& c : cases) {
        try {
            RateBridge bridge(c.frames, c.input, c.output);
            EXPECT_TRUE(c.created) << c.frames << " " << c.input << " " << c.output;
        } catch (const LabError& error) {
            EXPECT_FALSE(c.created) << c.frames << " " << c.input << " " << c.output;
            EXPECT_EQ(error.description, "无法创建系统采样率转换器，未接管音源");
        }
    }
}

TEST(RateBridge, copiesDirectlyOnlyWhenTheRatesDifferByLessThanAThousandthHertz) {
    EXPECT_TRUE(RateBridge(128, 48000, 48000.0005).direct());
    EXPECT_FALSE(RateBridge(128, 48000, 48000.002).direct());
    EXPECT_FALSE(RateBridge(128, 44100, 48000).direct());
}

TEST(RateBridge, directPathCopiesFramesThroughTheProcessorWithoutPreRoll) {
    RateBridge bridge(4, 48000, 48000);
    Processor dry(false, 48000);
    StereoBlock out(4, Layout::planar);
    EXPECT_FALSE(bridge.render(out.list(), dry));
    EXPECT_EQ(bridge.failure(), "同速输入不足");

    StereoBlock in(6, Layout::interleaved);
    in.fillRamp(1);
    ASSERT_TRUE(bridge.write(in.list()));
    ASSERT_TRUE(bridge.render(out.list(), dry));
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out.left(i), 1.0f + i);
        EXPECT_EQ(out.right(i), -(1.0f + i));
    }
    // Six frames written less four copied. The failed render that follows takes none, so frames 5
    // and 6 are still first in the queue for the wet block below.
    EXPECT_EQ(bridge.count(), 2u);
    EXPECT_FALSE(bridge.render(out.list(), dry)) << "two frames are not a block";
    EXPECT_EQ(bridge.renderedFrames(), 4u);
    EXPECT_EQ(bridge.inputFrames(), 6u);

    Processor wet(true, 1);   // full recede from the first frame: every sample is processed
    ASSERT_TRUE(bridge.write(in.list()));
    ASSERT_TRUE(bridge.render(out.list(), wet));
    // The queue opens with 5 and the filter state starts at 0, so the first output is 5 times the
    // coefficient times the quiet gain.
    EXPECT_NEAR(out.left(0), 5.0f * wet.coefficient() * Processor::kQuietGain, 1e-5);

    // The graph may change its cycle while a connection runs: blocks of other sizes are copied on,
    // in order, as long as the queue holds them.
    RateBridge resized(4, 48000, 48000);
    StereoBlock ramp(12, Layout::planar);
    ramp.fillRamp(1);
    ASSERT_TRUE(resized.write(ramp.list()));
    StereoBlock larger(8, Layout::planar);
    StereoBlock smaller(2, Layout::interleaved);
    ASSERT_TRUE(resized.render(larger.list(), dry)) << resized.failure();
    ASSERT_TRUE(resized.render(smaller.list(), dry)) << resized.failure();
    EXPECT_EQ(larger.left(7), 8.0f);
    EXPECT_EQ(smaller.left(0), 9.0f);
    EXPECT_EQ(smaller.right(1), -10.0f);
    EXPECT_FALSE(resized.render(larger.list(), dry)) << "two frames left are not a block of eight";
    EXPECT_EQ(resized.failure(), "同速输入不足");
}

TEST(RateBridge, rejectsMalformedListsAndOverflowWithoutQueueing) {
    RateBridge bridge(128, 44100, 48000);
    Processor dry(false, 48000);
    StereoBlock unequal(128, Layout::planar);
    // 508 bytes are 127 float frames against 128 in the other buffer, so the two channels
    // disagree.
    unequal.buffers()[1].dataByteSize = 508;
    EXPECT_FALSE(bridge.write(unequal.list()));
    EXPECT_EQ(bridge.failure(), "输入缓冲布局不支持");
    EXPECT_FALSE(bridge.render(unequal.list(), dry));
    EXPECT_EQ(bridge.failure(), "输出缓冲布局不支持");
    // A converting bridge holds to the block size it was built with, here 128, whereas the copying
    // path takes blocks of other sizes.
    StereoBlock wrongSize(256, Layout::interleaved);
    EXPECT_FALSE(bridge.render(wrongSize.list(), dry));
    EXPECT_EQ(bridge.failure(), "输出块大小变化");

    float sample = 0;
    AudioBuffer empty{2, 0, &sample};
    EXPECT_TRUE(bridge.write({&empty, 1})) << "a well-formed empty block queues nothing";
    StereoBlock big(65536 - 100, Layout::planar);
    ASSERT_TRUE(bridge.write(big.list()));
    StereoBlock rest(100, Layout::planar);
    ASSERT_TRUE(bridge.write(rest.list())) << "filling exactly to capacity is accepted";
    StereoBlock one(1, Layout::planar);
    // One frame beyond 65536 is refused, and neither the queue nor the input total moves.
    EXPECT_FALSE(bridge.write(one.list()));
    EXPECT_EQ(bridge.failure(), "输入 FIFO 溢出");
    EXPECT_EQ(bridge.count(), 65536u);
    EXPECT_EQ(bridge.inputFrames(), 65536u);
}

TEST(RateBridge, converterWaitsForItsPreRollThenFailsWhenInputRunsOut) {
    RateBridge bridge(128, 44100, 48000);
    Processor dry(false, 48000);
    StereoBlock in(4095, Layout::planar);
    in.fill(0.5f);
    ASSERT_TRUE(bridge.write(in.list()));
    StereoBlock out(128, Layout::interleaved);
    out.fill(0.125f);
    EXPECT_TRUE(bridge.render(out.list(), dry));
    EXPECT_EQ(out.left(0), 0.125f) << "the pre-roll leaves the caller's block as it was";
    EXPECT_EQ(bridge.renderedFrames(), 0u);
    EXPECT_FALSE(bridge.primed());

    StereoBlock last(1, Layout::planar);
    ASSERT_TRUE(bridge.write(last.list()));
    int blocks = 0;
    while (bridge.render(out.list(), dry)) {
        ++blocks;
        ASSERT_LT(blocks, 100);
    }
    EXPECT_TRUE(bridge.primed());
    EXPECT_EQ(bridge.failure(), "转换器输入耗尽");
    // 4096 frames at 44.1 kHz are about 4458 at 48 kHz, give or take the converter's filter delay.
    EXPECT_GE(blocks, 30);
    EXPECT_LE(blocks, 40);
    // The call that ran out adds nothing: only full blocks of 128 are counted.
    EXPECT_EQ(bridge.renderedFrames(), static_cast<std::uint64_t>(blocks) * 128);
}

TEST(RateBridge, converterKeepsPitchAndLevelOfASine) {
    constexpr double kIn = 44100, kOut = 48000, kTone = 1000;
    RateBridge bridge(128, kIn, kOut);
    Processor dry(false, kOut);
    StereoBlock in(441, Layout::interleaved);
    StereoBlock out(128, Layout::planar);
    std::uint64_t written = 0;
    std::vector<float> left, right;
    while (left.size() < 48000) {
        // Topped up to at least 4352 frames before each block: past the pre-roll, so the very
        // first render yields sound, and well above the 118 or so input frames that one output
        // block uses up.
        while (bridge.count() < 4096 + 256) {
            // written runs on over all blocks, so the sine has no phase jump where one block meets
            // the next.
            for (std::uint32_t i = 0; i < in.frames(); ++i, ++written) {
                const auto x = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kTone * written / kIn));
                in.left(i) = x;
                in.right(i) = -x;
            }
            ASSERT_TRUE(bridge.write(in.list()));
        }
        ASSERT_TRUE(bridge.render(out.list(), dry)) << bridge.failure();
        for (std::uint32_t i = 0; i < 128; ++i) {
            left.push_back(out.left(i));
            right.push_back(out.right(i));
        }
    }
    // Skip the first quarter second (the converter's start-up), then compare with the ideal tone.
    double energy = 0;
    int crossings = 0;
    const std::size_t from = 12000;
    for (std::size_t i = from; i < left.size(); ++i) {
        energy += left[i] * left[i];
        EXPECT_EQ(right[i], -left[i]);
        if (left[i - 1] < 0 && left[i] >= 0) ++crossings;
    }
    const double rms = std::sqrt(energy / static_cast<double>(left.size() - from));
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.005);
    // 36000 frames at 48 kHz are 0.75 s, so a 1 kHz tone has 750 upward crossings, give or take
    // one where the window cuts.
    EXPECT_NEAR(crossings, kTone * static_cast<double>(left.size() - from) / kOut, 1.0);
}

TEST(RateBridge, converterConsumesInputAtTheRealRateForMinutes) {
    // Input arrives exactly as fast as a 44.1 kHz device delivers it, in 441-frame blocks against
    // 128-frame output blocks; the bridge must neither run dry nor hoard frames.
    for (const auto& [inputRate, outputRate] : {std::pair{44100.0, 48000.0}, {48000.0, 44100.0}, {32000.0, 96000.0}}) {
        RateBridge bridge(128, inputRate, outputRate);
        Processor dry(false, outputRate);
        const auto inputBlock = static_cast<std::uint32_t>(inputRate / 100);
        StereoBlock in(inputBlock, Layout::planar);
        in.fill(0.25f);
        StereoBlock out(128, Layout::planar);
        double owed = 0;   // input frames the device has delivered by now
        std::uint32_t lowest = RateBridge::kCapacityFrames, highest = 0;
        const int renders = static_cast<int>(180 * outputRate / 128);   // three minutes of output
        for (int i = 0; i < renders; ++i) {
            // From 44.1 to 48 kHz each render owes 117.6 frames, so a 441-frame block falls due
            // about every 3.75 renders. The fraction stays in owed; dropping it would make the
            // input too slow over three minutes.
            owed += 128 * inputRate / outputRate;
            while (owed >= inputBlock) {
                ASSERT_TRUE(bridge.write(in.list())) << bridge.failure();
                owed -= inputBlock;
            }
            ASSERT_TRUE(bridge.render(out.list(), dry)) << bridge.failure() << " after " << i << " blocks";
            // The first tenth, 18 s, is left out so that filling the queue does not count as
            // drift.
            if (bridge.primed() && i > renders / 10) {
                lowest = std::min(lowest, bridge.count());
                highest = std::max(highest, bridge.count());
            }
        }
        // For 441-frame blocks the bound is 1394 frames. Had the bridge never primed, highest -
        // lowest would wrap to a huge unsigned value and fail here too.
        EXPECT_LT(highest - lowest, 2 * inputBlock + 512) << "the queue stays level: " << inputRate << " -> " << outputRate;
    }
}
