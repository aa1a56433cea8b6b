// The tone judge the dropout measurements rest on: a clean tone shows no break, and each way a
// real-time path loses sound (a zeroed block, a skipped block, a repeated block) shows where it is.
#include "tests/app/platform/audio/ToneWindows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quorvin::testing {
namespace {

constexpr double kRate = 48000;
constexpr double kTone = 2900;

// `phase` is in samples, so tone(n, p) carries on exactly where a tone of p samples stopped; the
// cases below splice pieces with it.
std::vector<float> tone(std::size_t frames, std::size_t phase = 0) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = float(0.5 * std::sin(2 * M_PI * kTone * double(i + phase) / kRate));
    return samples;
}

TEST(ToneWindows, countsEachBreakOfATone) {
    constexpr std::size_t kFrames = 48000;
    constexpr std::size_t kBlock = 128;
    struct Case {
        const char* name;
        std::function<std::vector<float>()> make;
        std::size_t breaks, zeroRuns;
    };
    const Case cases[] = {
        {"clean", [] { return tone(kFrames); }, 0, 0},
        {"a zeroed block", [] {
             // Both edges of the block break the tone, at 4096 and 4224, while the zeros between
             // them satisfy the recurrence. The 128 zeros pass the default minimum of 32 as one
             // run.
             auto s = tone(kFrames);
             std::fill(s.begin() + 4096, s.begin() + 4096 + kBlock, 0.0f);
             return s;
         }, 2, 1},
        {"a skipped block", [] {
             // The tone jumps from phase 4096 to 4224 at a single joint. 128 samples are about
             // 7.73 periods, so the joint shows; a block of whole periods would join without a
             // break.
             auto s = tone(4096);
             const auto rest = tone(kFrames - 4096, 4096 + kBlock);
             s.insert(s.end(), rest.begin(), rest.end());
             return s;
         }, 1, 0},
        {"a repeated block", [] {
             // Samples 4096 to 4223 are heard twice, with one joint where the phase falls back by
             // 128 samples.
             auto s = tone(4096 + kBlock);
             const auto rest = tone(kFrames - 4096 - kBlock, 4096);
             s.insert(s.end(), rest.begin(), rest.end());
             return s;
         }, 1, 0},
        {"two zeroed blocks a second apart", [] {
             // Two seconds of tone leave room for the block at 49000. Each block adds two edges
             // and one zero run, hence 4 and 2.
             auto s = tone(2 * kFrames);
             for (const std::size_t at : {1000u, 49000u}) std::fill(s.begin() + at, s.begin() + at + kBlock, 0.0f);
             return s;
         }, 4, 2},
    };
    for (const Case& c : cases) {
        const auto judged = judgeTone(c.make(), kTone);
        EXPECT_EQ(judged.discontinuities, c.breaks) << c.name;
        EXPECT_EQ(judged.zeroRuns, c.zeroRuns) << c.name;
    }
    // The generated amplitude is 0.5, so the median level checks the scaling as well as the
    // steadiness.
    const auto quiet = judgeTone(tone(kFrames), kTone);
    EXPECT_DOUBLE_EQ(quiet.seconds, 1.0);
    EXPECT_NEAR(quiet.medianLevel(), 0.5, 1e-3);
}

}  // namespace
}  // namespace quorvin::testing
