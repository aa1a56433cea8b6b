/*
 * Drives the cue mixer by hand, without an audio device. The tests schedule buffers on numbered
 * players, then call render with a chosen block size and host time and look at the samples that
 * come out. Since the test itself plays the audio side, the effect of a play, stop or volume
 * change can be tied to the block in which it arrives. Buffers of one constant value make it plain
 * which of them sounded at which frame.
 */
#include "app/platform/audio/CueMixer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvin::platform::audio {
namespace {

constexpr double kRate = 48000;
// Integer division drops a third of a nanosecond per frame, so 20 × kFrameNS falls about 7 ns
// short of the true time of frame 20. The timed tests add 100 ns to land safely past the frame's
// start.
constexpr std::uint64_t kFrameNS = 1000000000ull / 48000;  // 20833 ns

// A stereo buffer whose left channel holds `value` and right channel `-value`.
SharedPCMBuffer constant(float value, std::uint32_t frames) {
    auto buffer = std::make_shared<PCMBuffer>(PCMBuffer::make(kRate, 2, frames));
    for (std::uint32_t i = 0; i < frames; ++i) {
        buffer->channel(0)[i] = value;
        buffer->channel(1)[i] = -value;
    }
    buffer->frameLength = frames;
    return buffer;
}

struct Block {
    std::vector<float> left, right;
};

// Renders one block into vectors filled with 9, a value that no test buffer holds, so a frame the
// mixer failed to write would show up instead of passing as silence.
Block render(CueMixer& mixer, std::uint32_t frames, std::uint64_t hostTime) {
    Block block{std::vector<float>(frames, 9.0f), std::vector<float>(frames, 9.0f)};
    mixer.render(block.left.data(), block.right.data(), frames, hostTime, kRate);
    return block;
}

TEST(CueMixer, playsScheduledBuffersInOrderAndLetsGoOfThemWhenDone) {
    CueMixer mixer(3);
    ASSERT_TRUE(mixer.schedule(1, constant(0.25f, 3), {}));
    ASSERT_TRUE(mixer.schedule(1, constant(0.5f, 2), {}));
    const auto silent = render(mixer, 4, 0);
    EXPECT_EQ(silent.left, std::vector<float>(4, 0.0f)) << "nothing plays before play()";
    mixer.play(1);
    const auto block = render(mixer, 8, 0);
    // The second buffer follows at frame 3 without a gap, and the three frames after the queue
    // runs out are written as zeros.
    EXPECT_EQ(block.left, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0, 0, 0}));
    EXPECT_EQ(block.right, (std::vector<float>{-0.25f, -0.25f, -0.25f, -0.5f, -0.5f, 0, 0, 0}));
    EXPECT_EQ(mixer.retainedBuffers(1), 0u);
}

TEST(CueMixer, startsATimedBufferAtTheFrameItsHostTimeFallsOn) {
    CueMixer mixer(3);
    const std::uint64_t blockStart = 5'000'000'000ull;
    mixer.schedule(0, constant(1.0f, 2), {false, blockStart + 5 * kFrameNS + 100});
    mixer.schedule(2, constant(0.5f, 2), {false, blockStart - 1'000'000});  // already past: at once
    mixer.play(0);
    mixer.play(2);
    const auto block = render(mixer, 8, blockStart);
    // Player 2 starts at frame 0 because its time has passed. Player 0 is due 5.005 frames into
    // the block and starts at frame 5, so the fraction is dropped.
    EXPECT_EQ(block.left, (std::vector<float>{0.5f, 0.5f, 0, 0, 0, 1.0f, 1.0f, 0}));

    mixer.schedule(0, constant(1.0f, 2), {false, blockStart + 20 * kFrameNS + 100});
    mixer.play(0);
    const auto before = render(mixer, 8, blockStart + 8 * kFrameNS);
    EXPECT_EQ(before.left, std::vector<float>(8, 0.0f)) << "a later host time waits for its block";
    // This block covers frames 16 to 23 after blockStart, so a start at frame 20 falls on index 4.
    const auto at = render(mixer, 8, blockStart + 16 * kFrameNS);
    EXPECT_EQ(at.left, (std::vector<float>{0, 0, 0, 0, 1.0f, 1.0f, 0, 0}));
}

TEST(CueMixer, loopsUntilStoppedAndStopEmptiesTheQueue) {
    CueMixer mixer(3);
    mixer.schedule(2, constant(0.5f, 3), {true, std::nullopt});
    mixer.schedule(2, constant(0.25f, 3), {});  // never reached behind a loop
    mixer.play(2);
    // Seven frames of a three-frame loop wrap twice inside one block, so a gap at the seam would
    // show.
    EXPECT_EQ(render(mixer, 7, 0).left, std::vector<float>(7, 0.5f));
    EXPECT_EQ(mixer.retainedBuffers(2), 2u);
    mixer.stop(2);
    EXPECT_FALSE(mixer.isPlaying(2));
    // The render after stop() is the step that empties the queue, which is why the retained count
    // is read after it.
    EXPECT_EQ(render(mixer, 4, 0).left, std::vector<float>(4, 0.0f));
    EXPECT_EQ(mixer.retainedBuffers(2), 0u) << "buffers are let go once the stop reached the audio side";
    mixer.play(2);
    EXPECT_EQ(render(mixer, 4, 0).left, std::vector<float>(4, 0.0f)) << "the stop emptied the queue";
}

TEST(CueMixer, volumesGlideAcrossOneBlockAndMultiply) {
    CueMixer mixer(3);
    mixer.schedule(0, constant(1.0f, 64), {});
    mixer.play(0);
    mixer.setVolume(0, 0.5f);
    // The gain falls in a straight line from 1 to 0.5 over the four frames: 1 − 0.5 × 2 / 4 = 0.75
    // at index 2. The next block then stays at 0.5.
    const auto glide = render(mixer, 4, 0);
    EXPECT_FLOAT_EQ(glide.left[0], 1.0f);
    EXPECT_FLOAT_EQ(glide.left[2], 0.75f);
    EXPECT_FLOAT_EQ(render(mixer, 4, 0).left[3], 0.5f);
    mixer.setMainVolume(0.5f);
    // This block carries the glide of the main volume, so the steady product 0.5 × 0.5 = 0.25 is
    // read from the one after it.
    render(mixer, 4, 0);
    EXPECT_FLOAT_EQ(render(mixer, 4, 0).left[0], 0.25f);
}

TEST(CueMixer, refusesWhatItCannotHoldWithoutTouchingTheAudioSide) {
    CueMixer mixer(3);
    // Three players are numbered 0 to 2, so 3 is the first index out of range.
    EXPECT_FALSE(mixer.schedule(3, constant(1.0f, 4), {})) << "no such player";
    EXPECT_FALSE(mixer.schedule(0, nullptr, {}));
    EXPECT_FALSE(mixer.schedule(0, constant(1.0f, 0), {})) << "an empty buffer";
    for (std::uint32_t i = 0; i < CueMixer::kMaxScheduledPerPlayer; ++i) EXPECT_TRUE(mixer.schedule(0, constant(1.0f, 4), {}));
    EXPECT_FALSE(mixer.schedule(0, constant(1.0f, 4), {})) << "the player's queue is full";
    // Eight frames use up two of the four-frame buffers, and their places in the queue can be
    // taken again.
    mixer.play(0);
    render(mixer, 8, 0);  // two buffers finish
    EXPECT_TRUE(mixer.schedule(0, constant(1.0f, 4), {}));
}

}  // namespace
}  // namespace quorvin::platform::audio
