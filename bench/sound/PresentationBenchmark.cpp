// The whole music presentation (low shelf, peaking band, low-pass, gain, then the depth low-pass
// with its blend) on one second of 48 kHz stereo in 128-frame blocks, as the output callback runs it.
// Target: one second of audio in at most 5 ms (median), i.e. 0.5 % of one core.
#include "app/sound/NativeAudioPresentation.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

using namespace quorvin::sound;

static void BM_PresentOneSecondAt48kHz(benchmark::State& state) {
    constexpr std::uint32_t kBlock = 128;
    constexpr int kBlocksPerSecond = 48000 / kBlock;
    NativeAudioPresentation presentation({-4.5f, 2, -3, 2500, 0.6f}, 48000);
    std::vector<float> tone(2 * kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
        tone[2 * i] = tone[2 * i + 1] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    }
    std::vector<float> block(2 * kBlock);
    AudioBuffer buffer{2, kBlock * 8, block.data()};
    for (auto _ : state) {
        for (int b = 0; b < kBlocksPerSecond; ++b) {
            std::copy(tone.begin(), tone.end(), block.begin());
            if (!presentation.present({&buffer, 1})) {
                // A refused block was not processed: timing it would measure nothing.
                state.SkipWithError("the presentation refused a block");
                return;
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["audio_seconds/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PresentOneSecondAt48kHz)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
