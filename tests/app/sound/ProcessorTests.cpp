/*
 * Checks a sample-by-sample stereo effect that blends between the untouched input and a quieter,
 * low-passed version of it, and the latency counters kept beside rendering. setEnabled only sets
 * the direction and length of a ramp; the process calls then carry it out, and those for channel 0
 * alone are enough to move it on by a frame. Many checks demand exact floats, because both ends of
 * the ramp have to be reached without a rounding remainder.
 */
#include "app/sound/Processor.h"
#include "app/sound/RenderMetrics.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace quorvin::sound;

TEST(Processor, derivesItsFilterAndRampsFromTheRateAt48kHz) {
    Processor processor(false, 48000);
    EXPECT_NEAR(processor.coefficient(), 0.64908, 1e-5);
    EXPECT_EQ(processor.coefficient(), static_cast<float>(1 - std::exp(-2 * std::numbers::pi * 8000 / 48000.0)));
    EXPECT_EQ(Processor::kQuietGain, 0.5956621766090393f);
    EXPECT_EQ(processor.remaining(), 0) << "created disabled it stays dry";

    // Enabling lasts 0.6 s, so 48000 * 0.6 = 28800 frames; disabling lasts 0.9 s, so 43200. The
    // step is the distance left in the mix divided by those frames.
    processor.setEnabled(true);
    EXPECT_EQ(processor.remaining(), 28800);
    EXPECT_EQ(processor.step(), 1.0f / 28800);
    for (int frame = 0; frame < 28800; ++frame) processor.process(0, 0);
    EXPECT_EQ(processor.mix(), 1.0f);
    EXPECT_EQ(processor.gain(), Processor::kQuietGain);

    processor.setEnabled(false);
    EXPECT_EQ(processor.remaining(), 43200);
    EXPECT_EQ(processor.step(), -1.0f / 43200);
}

TEST(Processor, rampLengthsNeverFallBelowOneFrame) {
    struct Case { double rate; bool enable; std::int64_t frames; };
    // Lengths are cut down to whole frames but held at one or more: 3 Hz gives 1.8 frames, hence
    // 1, and 1 Hz gives 0.6, hence also 1. At 10 Hz the enabling ramp is 6 frames, so the ten
    // calls below complete it.
    for (const Case c : {Case{1, true, 1}, Case{1, false, 1}, Case{3, true, 1}, Case{10, false, 9}}) {
        Processor processor(!c.enable, c.rate);
        if (!c.enable) {
            for (int i = 0; i < 10; ++i) processor.process(0, 0);   // finish the enabling ramp
        }
        processor.setEnabled(c.enable);
        EXPECT_EQ(processor.remaining(), c.frames) << c.rate << " " << c.enable;
    }
}

TEST(Processor, reversingHalfwayContinuesFromTheMixReached) {
    Processor processor(true, 48000);
    for (int frame = 0; frame < 100; ++frame) processor.process(0, 0);
    const float reached = processor.mix();
    EXPECT_NEAR(reached, 100.0f / 28800, 1e-6);
    processor.setEnabled(true);
    EXPECT_EQ(processor.remaining(), 28700) << "enabling again does not restart the ramp";

    processor.setEnabled(false);
    EXPECT_EQ(processor.remaining(), 43200);
    // The slope starts from the mix reached, not from 1: about 0.00347 over 43200 frames. The last
    // frame has to land on 0 exactly, which summed float steps need not do.
    EXPECT_EQ(processor.step(), (0.0f - reached) / 43200);
    for (int frame = 0; frame < 43199; ++frame) processor.process(0, 0);
    EXPECT_GE(processor.mix(), 0.0f);
    processor.process(0, 0);
    EXPECT_EQ(processor.mix(), 0.0f);
    EXPECT_EQ(processor.gain(), 1.0f);
}

TEST(Processor, isExactlyDryAtMixZeroAndQuietLowPassAtMixOne) {
    Processor dry(false, 48000);
    for (const float x : {0.5f, -0.25f, 1e-7f, 0.9f}) {
        EXPECT_EQ(dry.process(0, x), x);
        EXPECT_EQ(dry.process(1, -x), -x);
    }

    Processor wet(true, 1);   // a one-frame ramp: full mix from the first frame on
    const float k = wet.coefficient();
    float left = 0, right = 0;
    for (const float x : {1.0f, 1.0f, -0.5f}) {
        // One filter state per channel; the quiet gain scales the output only and is not fed back
        // into the state.
        left = left + k * (x - left);
        right = right + k * (-x - right);
        EXPECT_FLOAT_EQ(wet.process(0, x), left * Processor::kQuietGain);
        EXPECT_FLOAT_EQ(wet.process(1, -x), right * Processor::kQuietGain) << "channels keep their own state";
    }
}

TEST(RenderMetrics, countsOnlyValidPlausibleLatencies) {
    RenderMetrics metrics;
    const AudioTimeStamp input{1'000'000'000, kAudioTimeStampHostTimeValid};
    struct Case { AudioTimeStamp in, out; bool counted; };
    const Case cases[] = {
        {input, {input.hostTime + 10'000'000'000, 2}, false},    // exactly 10 s
        {input, {input.hostTime + 9'900'000'000, 2}, true},      // 9.9 s
        {input, {input.hostTime + 5'000'000, 2}, true},
        {input, {input.hostTime + 20'000'000, 2}, true},
        {input, {input.hostTime - 1, 2}, false},                 // output before input
        {{input.hostTime, 1}, {input.hostTime + 5, 2}, false},   // host time not valid
        {input, {input.hostTime + 5, 0}, false},
    };
    std::uint64_t timed = 0;
    for (const Case& c : cases) {
        metrics.measureLatency(c.in, c.out);
        timed += c.counted ? 1 : 0;
        EXPECT_EQ(metrics.snapshot.timed, timed);
    }
    EXPECT_EQ(metrics.snapshot.latestNS, 20'000'000u);
    EXPECT_EQ(metrics.snapshot.minNS, 5'000'000u);
    EXPECT_EQ(metrics.snapshot.maxNS, 9'900'000'000u);
    // The three counted rows: 9.9 s + 5 ms + 20 ms = 9.925 s.
    EXPECT_EQ(metrics.snapshot.totalNS, 9'925'000'000u);

    RenderMetrics ticks(125.0 / 3.0);   // a clock whose ticks are not nanoseconds
    // 300 ticks of 125/3 ns each make 12500 ns.
    ticks.measureLatency({300, 2}, {600, 2});
    EXPECT_EQ(ticks.snapshot.latestNS, 12500u);

    CallbackMailbox* mailbox = mailboxCreate();
    metrics.snapshot.callbacks = 7;
    metrics.publish(mailbox);
    EXPECT_EQ(mailboxRenderSnapshot(mailbox), metrics.snapshot);
    mailboxDestroy(mailbox);
}
