// The guide player's real-time mix: the song and the narration, each through its own music
// presentation graph (the song receded, as behind the work window), summed with a song gain ramp,
// on one second of 48 kHz stereo in 256-frame blocks as the playback callback runs it.
// Targets: one second of audio in at most 10 ms (1 % of one core); no allocation in the callback
// (the "allocations" counter must read 0).
#include "app/guide/ExperienceMixer.h"
#include "app/sound/MusicPresentationGraph.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>

// Every allocation of the process is counted, C libraries' included, by interposing the allocator.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}
extern "C" {
void* malloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

using namespace quorvin::guide;

namespace {

quorvin::platform::audio::SharedPCMBuffer tone(double seconds, double frequency, float amplitude) {
    const auto frames = std::uint32_t(seconds * 48000);
    auto buffer = quorvin::platform::audio::PCMBuffer::make(48000, 2, frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float v = amplitude * float(std::sin(2 * M_PI * frequency * double(i) / 48000));
        buffer.channel(0)[i] = buffer.channel(1)[i] = v;
    }
    buffer.frameLength = frames;
    return std::make_shared<const quorvin::platform::audio::PCMBuffer>(std::move(buffer));
}

}  // namespace

static void BM_MixSongAndNarrationOneSecondAt48kHz(benchmark::State& state) {
    constexpr std::uint32_t kBlock = 256;
    constexpr int kBlocksPerSecond = 48000 / kBlock;
    quorvin::sound::MusicPresentationGraph song, narration;
    song.attach(48000);
    narration.attach(48000);
    song.apply({-4.5f, 0, 0, 2000, 1});
    ExperienceMixer mixer;
    mixer.attach(0, &song);
    mixer.attach(1, &narration);
    mixer.schedule(0, tone(3.1, 440, 0.5f));
    mixer.schedule(1, tone(2.3, 660, 0.3f));
    mixer.setPlaying(0, true);
    mixer.setPlaying(1, true);
    std::vector<float> left(kBlock), right(kBlock);
    mixer.render(left.data(), right.data(), kBlock);   // the first cycle takes the buffers over
    const auto before = g_allocations.load();
    float gain = 1;
    for (auto _ : state) {
        for (int b = 0; b < kBlocksPerSecond; ++b) {
            gain = gain > 0.2f ? gain - 0.01f : 1.0f;
            mixer.setVolume(0, gain);
            mixer.render(left.data(), right.data(), kBlock);
        }
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = double(g_allocations.load() - before);
    state.counters["audio_seconds/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixSongAndNarrationOneSecondAt48kHz)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
