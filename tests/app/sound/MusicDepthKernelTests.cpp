/*
 * Checks the biquad designs by their frequency response, then the depth kernel by the samples it
 * renders. Targets and fades are set from outside and stay pending until a render call takes them;
 * that call pulls its input, filters and mixes it in place and applies the fade. Render resources
 * must be allocated before rendering, and the tested failures return a status and leave silence in
 * the block. Filter history and fade position live in the kernel and carry over from block to
 * block.
 */
#include "app/sound/Biquad.h"
#include "app/sound/LabError.h"
#include "app/sound/MusicDepthKernel.h"
#include "tests/app/sound/FilterResponse.h"
#include "tests/app/sound/StereoBlock.h"

#include <gtest/gtest.h>
#include <limits>

using namespace quorvin::sound;
using quorvin::sound::testing::Layout;
using quorvin::sound::testing::responseDB;
using quorvin::sound::testing::StereoBlock;

TEST(Biquad, lowPassIsUnityAtDcMinusThreeDecibelsAtCutoffAndZeroAtNyquist) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        // 0.45 of the rate is the highest cutoff tried; the kernel and the presentation hold their
        // cutoffs at the same share.
        for (const double cutoff : {200.0, 2000.0, 8000.0, 0.45 * rate}) {
            const auto c = lowPassCoefficients(cutoff, rate);
            ASSERT_TRUE(c.has_value());
            EXPECT_NEAR(responseDB(*c, 0, rate), 0, 1e-9);
            EXPECT_NEAR(responseDB(*c, cutoff, rate), -3.0103, 0.001) << cutoff << " at " << rate;
            // At Nyquist z is -1, which turns the numerator into b0 - b1 + b2. It is tested
            // directly because the level of a zero has no finite value in decibels.
            EXPECT_NEAR(c->b0 - c->b1 + c->b2, 0, 1e-12) << "a double zero at Nyquist";
            // Starts above the 0 dB of the passband so that the first step passes; from then on
            // each level is compared with the one before it.
            double before = 1;
            for (double f = 10; f < rate / 2; f *= 1.25) {
                const double db = responseDB(*c, f, rate);
                EXPECT_LE(db, before + 1e-9) << "monotonic at " << f;
                before = db;
            }
        }
    }
    // A zero or negative cutoff, one exactly at Nyquist, a zero rate and NaN give no coefficients
    // at all, so callers must check the optional before using it.
    for (const auto& [cutoff, rate] : {std::pair{0.0, 48000.0}, {24000.0, 48000.0}, {-5.0, 48000.0},
                                        {1000.0, 0.0}, {std::nan(""), 48000.0}}) {
        EXPECT_FALSE(lowPassCoefficients(cutoff, rate).has_value()) << cutoff << " " << rate;
    }
}

TEST(Biquad, shelfAndPeakReachTheirGainWhereTheyShouldAndLeaveTheRestAlone) {
    constexpr double rate = 48000;
    for (const double gain : {-12.0, -4.5, 6.0}) {
        const auto shelf = lowShelfCoefficients(120, gain, rate);
        ASSERT_TRUE(shelf.has_value());
        EXPECT_NEAR(responseDB(*shelf, 0, rate), gain, 1e-6);
        // The shelf reaches half its decibels at its corner: a gain of -12 dB gives -6 dB at 120
        // Hz.
        EXPECT_NEAR(responseDB(*shelf, 120, rate), gain / 2, 1e-6);
        EXPECT_NEAR(responseDB(*shelf, 20000, rate), 0, 0.01);

        const auto peak = peakingCoefficients(1750, gain, 1.4, rate);
        ASSERT_TRUE(peak.has_value());
        EXPECT_NEAR(responseDB(*peak, 1750, rate), gain, 1e-6);
        // The peak must leave both ends of the spectrum alone, DC here and Nyquist on the next
        // line, whatever its gain.
        EXPECT_NEAR(responseDB(*peak, 0, rate), 0, 1e-9);
        EXPECT_NEAR(responseDB(*peak, 24000, rate), 0, 1e-6);
        EXPECT_LT(std::fabs(responseDB(*peak, 1750 * 4, rate)), std::fabs(gain) / 2) << "two octaves up";
    }
    EXPECT_EQ(*peakingCoefficients(1750, 0, 1.4, rate) == *peakingCoefficients(1750, 0, 1.4, rate), true);
    const auto flat = lowShelfCoefficients(120, 0, rate);
    EXPECT_NEAR(responseDB(*flat, 60, rate), 0, 1e-9);
    // A zero third argument and an infinite gain are refused with an empty optional, just like a
    // bad cutoff.
    EXPECT_FALSE(peakingCoefficients(1750, 3, 0, rate).has_value());
    EXPECT_FALSE(lowShelfCoefficients(120, std::numeric_limits<double>::infinity(), rate).has_value());
}

namespace {

// Renders blocks whose input is whatever the test put into the list (processing is in place).
struct KernelFixture {
    MusicDepthKernel kernel;
    // Reports success without touching the list, so the samples already in the block become the
    // kernel's input.
    static std::int32_t passThrough(void*, std::uint32_t&, std::uint32_t, AudioBufferList) { return 0; }
    // 8192 frames is the longest block this kernel will accept; a block of 8193 is refused further
    // down.
    KernelFixture() { kernel.allocateRenderResources(8192); }
    // The flags start from zero on each call, so a flag seen by the caller was set during this
    // render and not left over.
    std::int32_t render(StereoBlock& block, std::uint32_t* flagsOut = nullptr) {
        std::uint32_t flags = 0;
        const auto status = kernel.render(flags, block.frames(), block.list(), {&passThrough, nullptr});
        if (flagsOut) *flagsOut = flags;
        return status;
    }
};

}  // namespace

TEST(MusicDepthKernel, targetsCapTheCutoffClampTheMixAndIgnoreInvalidValues) {
    MusicDepthKernel kernel;
    kernel.setTarget(30000, 1, 48000);
    // 30000 Hz is above what the rate allows and is held at 0.45 * 48000 = 21600 Hz.
    EXPECT_EQ(kernel.pendingTarget(), (MusicDepthKernel::Target{*lowPassCoefficients(21600, 48000), 1.0f}));
    EXPECT_NEAR(responseDB(kernel.pendingTarget()->filter, 21600, 48000), -3.0103, 0.001);

    struct MixCase { float given, stored; };
    for (const MixCase c : {MixCase{1.7f, 1}, MixCase{-0.2f, 0}, MixCase{0.3f, 0.3f}}) {
        kernel.setTarget(2000, c.given, 48000);
        EXPECT_EQ(kernel.pendingTarget()->mix, c.stored) << c.given;
    }
    // Holds the last valid target, 2000 Hz at mix 0.3. A refused call must leave it whole: taking
    // over only the valid half of a bad pair would show in the comparison below.
    const auto before = kernel.pendingTarget();
    const double inf = std::numeric_limits<double>::infinity();
    kernel.setTarget(0, 1, 48000);
    kernel.setTarget(2000, 1, -48000);
    kernel.setTarget(2000, 1, inf);
    kernel.setTarget(inf, 1, 48000);
    kernel.setTarget(2000, std::numeric_limits<float>::quiet_NaN(), 48000);
    EXPECT_EQ(kernel.pendingTarget(), before);
}

TEST(MusicDepthKernel, passesSamplesUntouchedAtMixZeroWhileTheFilterRuns) {
    KernelFixture f;
    // At mix 0 the filter is not heard but still runs, so its history already follows the music
    // when the mix is raised later.
    f.kernel.setTarget(1000, 0, 48000);
    StereoBlock block(64, Layout::planar);
    block.fillRamp(0.001f);
    StereoBlock copy(64, Layout::planar);
    copy.fillRamp(0.001f);
    ASSERT_EQ(f.render(block), 0);
    EXPECT_EQ(f.kernel.current().mix, 0.0f) << "the target is taken at the block";
    for (std::uint32_t i = 0; i < 64; ++i) {
        // Compared without tolerance: at mix 0 the dry samples must come through bit for bit.
        ASSERT_EQ(block.left(i), copy.left(i));
        ASSERT_EQ(block.right(i), copy.right(i));
    }
    EXPECT_FALSE(f.kernel.historyClear());
}

TEST(MusicDepthKernel, fullMixFiltersAToneAsTheLowPassPredicts) {
    KernelFixture f;
    f.kernel.setTarget(1000, 1, 48000);
    std::vector<float> heard;
    for (int block = 0; block < 40; ++block) {
        StereoBlock b(480, Layout::planar);
        const auto samples = quorvin::sound::testing::tone(4000, 48000, 480 * 40);
        // The index runs on across blocks, so the 40 blocks form one unbroken tone. A kernel that
        // lost its history between blocks would put a disturbance at each edge and miss the
        // expected level.
        for (std::uint32_t i = 0; i < 480; ++i) b.left(i) = b.right(i) = samples[block * 480 + i];
        ASSERT_EQ(f.render(b), 0);
        for (std::uint32_t i = 0; i < 480; ++i) heard.push_back(b.left(i));
    }
    // The input tone's level plus the filter's response at 4000 Hz. The first 4800 frames, ten
    // blocks, are left out of the measured level to let the filter settle.
    const double expected = quorvin::sound::testing::levelDB(quorvin::sound::testing::tone(4000, 48000, 48000)) +
                            responseDB(*lowPassCoefficients(1000, 48000), 4000, 48000);
    EXPECT_NEAR(quorvin::sound::testing::levelDB(heard, 4800), expected, 0.05);
}

TEST(MusicDepthKernel, fadeFallsQuadraticallyToSilenceAndStaysSilent) {
    KernelFixture f;
    // The gain at frame i is (1 - i / 480) squared: half way it is 0.25, and at frame 360 it is
    // 0.0625. The first frame is still at full level.
    f.kernel.setFade(480);
    StereoBlock block(480, Layout::planar);
    block.fill(1);
    ASSERT_EQ(f.render(block), 0);
    EXPECT_EQ(block.left(0), 1.0f);
    EXPECT_EQ(block.left(240), 0.25f);
    EXPECT_EQ(block.right(240), 0.25f);
    EXPECT_FLOAT_EQ(block.left(360), 0.0625f);
    // The position stops at the fade's length, and that is what keeps the following block silent.
    EXPECT_EQ(f.kernel.fadePosition(), 480);
    block.fill(1);
    ASSERT_EQ(f.render(block), 0);
    EXPECT_TRUE(block.silent()) << "stays silent after the fade";

    // A length of zero is raised to one frame: frame 0 plays at full level and frame 1 is already
    // silent. Setting a fade also restarts the position, which ends the silence of the earlier
    // fade.
    f.kernel.setFade(0);
    EXPECT_EQ(f.kernel.pendingFadeFrames(), 1) << "at least one frame";
    block.fill(1);
    ASSERT_EQ(f.render(block), 0);
    EXPECT_EQ(block.left(0), 1.0f) << "a new fade starts again from full level";
    EXPECT_EQ(block.left(1), 0.0f);

    // Allocating again drops the finished fade, so a reused kernel does not stay mute.
    f.kernel.allocateRenderResources(8192);
    block.fill(1);
    ASSERT_EQ(f.render(block), 0);
    EXPECT_EQ(block.left(479), 1.0f) << "new render resources end the silence";
}

TEST(MusicDepthKernel, nonFiniteInputSilencesTheBlockAndClearsTheHistory) {
    KernelFixture f;
    f.kernel.setTarget(2000, 0.5f, 48000);
    StereoBlock warm(128, Layout::planar);
    warm.fill(0.5f);
    ASSERT_EQ(f.render(warm), 0);
    ASSERT_FALSE(f.kernel.historyClear());

    for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        StereoBlock block(128, Layout::planar);
        block.fill(0.5f);
        // One bad sample, late in one channel. The other channel and the 100 good frames before it
        // must be silenced too, so no part of a failed block is heard.
        block.right(100) = bad;
        std::uint32_t flags = 0;
        EXPECT_EQ(f.render(block, &flags), kAudioParameterError);
        EXPECT_TRUE(block.silent());
        // An infinity or NaN kept in a recursive filter would spoil the blocks that follow, so the
        // history has to be emptied along with the output.
        EXPECT_TRUE(f.kernel.historyClear());
        EXPECT_NE(flags & kRenderOutputIsSilence, 0u);
    }
    StereoBlock next(128, Layout::planar);
    next.fill(0.5f);
    EXPECT_EQ(f.render(next), 0) << "the next block starts clean";
    // From empty history the first filtered sample is b0 * 0.5. Mixed half and half with the dry
    // 0.5, that gives 0.5 * (1 + b0) / 2. Leftover history would raise the value, and a lost
    // target would change the mix, so both are covered here.
    EXPECT_NEAR(next.left(0), 0.5f * (1 + lowPassCoefficients(2000, 48000)->b0) / 2, 1e-6);
}

TEST(MusicDepthKernel, refusesListsAndStatesItCannotRenderWithSilence) {
    // One buffer with both channels interleaved is refused: the kernel works on separate channel
    // buffers. The samples are zeroed all the same.
    StereoBlock interleaved(64, Layout::interleaved);
    interleaved.fill(0.5f);
    KernelFixture f;
    EXPECT_EQ(f.render(interleaved), kAudioParameterError);
    EXPECT_TRUE(interleaved.silent());

    // Has never been given render resources. Rendering fails with a status instead of allocating
    // on the spot.
    MusicDepthKernel unprepared;
    StereoBlock block(64, Layout::planar);
    block.fill(0.5f);
    std::uint32_t flags = 0;
    EXPECT_EQ(unprepared.render(flags, 64, block.list(), {&KernelFixture::passThrough, nullptr}),
              kAudioNoConnectionError);
    EXPECT_TRUE(block.silent());
    block.fill(0.5f);
    // The empty input carries no pull function, and that is checked even though the kernel itself
    // is ready.
    EXPECT_EQ(f.kernel.render(flags, 64, block.list(), {}), kAudioNoConnectionError) << "no input to pull";
    // One frame more than was allocated, so the kernel's buffers could not hold the block.
    StereoBlock tooLong(8193, Layout::planar);
    EXPECT_EQ(f.render(tooLong), kAudioNoConnectionError);

    // After this the kernel refuses to render just as one that was never prepared does.
    f.kernel.deallocateRenderResources();
    block.fill(0.5f);
    EXPECT_EQ(f.render(block), kAudioNoConnectionError);
    // A capacity of zero frames is reported by an exception at allocation, not by a status at the
    // first render.
    EXPECT_THROW(MusicDepthKernel().allocateRenderResources(0), LabError);
}

TEST(MusicDepthKernel, rendersIntoItsOwnMemoryWhenTheListHasNoneAndHonoursSilentInput) {
    KernelFixture f;
    // Null data with zero byte sizes asks the kernel to supply the memory. Afterwards the list
    // points into the kernel's buffers, so the pointers must not be used after the kernel is gone.
    // 32 frames of 4 bytes give the 128 bytes expected below.
    AudioBuffer buffers[2] = {{1, 0, nullptr}, {1, 0, nullptr}};
    struct Source {
        static std::int32_t pull(void*, std::uint32_t& flags, std::uint32_t frames, AudioBufferList list) {
            // Nonzero samples, so zeros in the output prove that the kernel acted on the flag and
            // did not just pass the data on.
            for (std::uint32_t i = 0; i < frames; ++i) list[0].data[i] = list[1].data[i] = 0.75f;
            flags |= kRenderOutputIsSilence;   // claims silence although it wrote samples
            return 0;
        }
    };
    std::uint32_t flags = 0;
    ASSERT_EQ(f.kernel.render(flags, 32, buffers, {&Source::pull, nullptr}), 0);
    ASSERT_NE(buffers[0].data, nullptr);
    EXPECT_EQ(buffers[0].dataByteSize, 128u);
    EXPECT_EQ(buffers[1].data[31], 0.0f) << "input flagged as silence is rendered as zeros";
    // The flag set by the input is not handed on to the caller, although the rendered samples are
    // zeros.
    EXPECT_EQ(flags & kRenderOutputIsSilence, 0u);

    struct Failing {
        static std::int32_t pull(void*, std::uint32_t&, std::uint32_t, AudioBufferList) { return -42; }
    };
    StereoBlock block(32, Layout::planar);
    block.fill(0.5f);
    // The status of a failing input is returned unchanged, and the old 0.5 samples are replaced by
    // silence rather than left to be played.
    EXPECT_EQ(f.kernel.render(flags, 32, block.list(), {&Failing::pull, nullptr}), -42);
    EXPECT_TRUE(block.silent());
}
