// Ring throughput: one write and one read of a 128-frame block per iteration, the shape of one
// capture cycle followed by one output cycle. Target: at least 100 million frames per second.
#include "app/platform/audio/ring/StereoRing.h"

#include <benchmark/benchmark.h>
#include <vector>

using namespace quorvin::sound;

static void BM_StereoRingWriteRead128(benchmark::State& state) {
    constexpr std::uint32_t kBlock = 128;
    StereoRing* ring = createStereoRing(4096);
    std::vector<float> in(2 * kBlock, 0.25f), left(kBlock), right(kBlock);
    AudioBuffer source{2, kBlock * 8, in.data()};
    AudioBuffer destination[2] = {{1, kBlock * 4, left.data()}, {1, kBlock * 4, right.data()}};
    stereoRingWrite(ring, {&source, 1});   // keep one block queued so the pre-roll is passed
    for (auto _ : state) {
        stereoRingWrite(ring, {&source, 1});
        if (stereoRingRead(ring, destination) != stereoRingDelivered) {
            state.SkipWithError("a block was not read whole");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (stereoRingFaulted(ring)) state.SkipWithError("ring faulted");
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                    benchmark::Counter::kIsRate);
    destroyStereoRing(ring);
}
BENCHMARK(BM_StereoRingWriteRead128)->Repetitions(5)->ReportAggregatesOnly(true);

