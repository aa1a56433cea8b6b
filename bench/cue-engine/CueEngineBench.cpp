// The cue engine on a private headless PipeWire. Reported counters:
//   first_sound_ms_median      from schedule+play to the first non-silent sample at the speakers'
//                              monitor, median of 20 cues 0.3 s apart (target ≤ 30)
//   first_sound_after_rest_ms_median  the same for 5 cues after 2.5 s of silence, when the engine's
//                              stream rests and must wake first
//   quantum_frames             the graph's cycle while the cues were measured
//   idle_cpu_percent_of_core   this process's CPU while the engine runs with nothing scheduled
//                              (target ≤ 0.5), over QUORVIN_BENCH_SECONDS (default 10), after the
//                              monitor that measured the cues is gone
//   render_allocations         allocations made by the mixer's render of a block with three players
//                              busy (target 0)

#include "app/platform/audio/CueMixer.h"
#include "app/platform/audio/PipeWireCueEngine.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"
#include "tests/common/AllocationCounter.h"

#include <benchmark/benchmark.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace quorvin;
using namespace std::chrono_literals;
using platform::audio::PCMBuffer;
using platform::audio::SharedPCMBuffer;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double benchSeconds() {
    const char* text = std::getenv("QUORVIN_BENCH_SECONDS");
    const double seconds = text ? std::atof(text) : 10.0;
    return seconds > 0 ? seconds : 10.0;
}

SharedPCMBuffer tone(double seconds) {
    const auto frames = std::uint32_t(seconds * 48000);
    auto buffer = std::make_shared<PCMBuffer>(PCMBuffer::make(48000, 2, frames));
    for (std::uint32_t i = 0; i < frames; ++i) buffer->channel(0)[i] = buffer->channel(1)[i] = float(0.3 * std::sin(i * 0.05));
    buffer->frameLength = frames;
    return buffer;
}

// Watches the speakers' monitor and notes the host time of the first block holding sound after it
// was armed.
struct FirstSoundProbe {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::atomic<bool> armed{false};
    std::atomic<std::uint64_t> heardAt{0};
    std::atomic<std::uint32_t> quantum{0};

    FirstSoundProbe() {
        loop = pw_thread_loop_new("cue-probe", nullptr);
        pw_thread_loop_start(loop);
        pw_thread_loop_lock(loop);
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT,
                                                 testing::HeadlessPipeWire::kSpeakers, nullptr);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = [](void* data) {
                auto* self = static_cast<FirstSoundProbe*>(data);
                pw_buffer* b = pw_stream_dequeue_buffer(self->stream);
                if (!b) return;
                const auto& d = b->buffer->datas[0];
                const auto* samples = static_cast<const float*>(d.data);
                const std::uint32_t n = d.chunk->size / sizeof(float);
                self->quantum = n / 2;
                if (self->armed && samples) {
                    for (std::uint32_t i = 0; i < n; ++i)
                        if (std::fabs(samples[i]) > 1e-4f) {
                            self->heardAt = platform::audio::monotonicHostTime();
                            self->armed = false;
                            break;
                        }
                }
                pw_stream_queue_buffer(self->stream, b);
            };
            return e;
        }();
        stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), "cue-probe", props, &events, this);
        std::uint8_t pod[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = 48000;
        info.channels = 2;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                          pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                          params, 1);
        pw_thread_loop_unlock(loop);
    }
    ~FirstSoundProbe() {
        pw_thread_loop_lock(loop);
        pw_stream_destroy(stream);
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        pw_thread_loop_destroy(loop);
    }
};

void cueEngineOnHeadlessPipeWire(benchmark::State& state) {
    testing::HeadlessPipeWire graph;
    if (!graph.failure().empty()) {
        state.SkipWithError(graph.failure().c_str());
        return;
    }
    platform::audio::PipeWireCueEngine engine;
    if (!engine.start()) {
        state.SkipWithError("the cue engine did not start");
        return;
    }
    auto probe = std::make_unique<FirstSoundProbe>();
    std::this_thread::sleep_for(1s);
    const auto cue = tone(0.2);
    // One cue after `rest` of silence: milliseconds from the request to its first sound, or -1.
    const auto measure = [&](std::chrono::milliseconds rest) {
        engine.stop(0);
        std::this_thread::sleep_for(rest);
        probe->heardAt = 0;
        probe->armed = true;
        const std::uint64_t asked = platform::audio::monotonicHostTime();
        engine.schedule(0, cue);
        engine.play(0);
        for (int wait = 0; wait < 500 && probe->heardAt == 0; ++wait) std::this_thread::sleep_for(1ms);
        return probe->heardAt ? double(probe->heardAt - asked) / 1e6 : -1.0;
    };
    const auto median = [](std::vector<double> values) {
        std::erase(values, -1.0);
        std::sort(values.begin(), values.end());
        return values.empty() ? -1.0 : values[values.size() / 2];
    };
    std::vector<double> warm, cold;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) warm.push_back(measure(300ms));
        // After a rest the stream has stopped pulling samples and must wake first.
        for (int i = 0; i < 5; ++i) cold.push_back(measure(2500ms));
        state.counters["quantum_frames"] = probe->quantum.load();
        probe.reset();
        engine.stop(0);
        std::this_thread::sleep_for(3s);
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(benchSeconds()));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        state.counters["idle_cpu_percent_of_core"] = 100.0 * (cpuSeconds() - cpuBefore) / wall;
    }
    state.counters["first_sound_ms_median"] = median(warm);
    state.counters["first_sound_after_rest_ms_median"] = median(cold);
}
BENCHMARK(cueEngineOnHeadlessPipeWire)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void mixerRender(benchmark::State& state) {
    platform::audio::CueMixer mixer(3);
    for (std::uint32_t p = 0; p < 3; ++p) {
        mixer.schedule(p, tone(1.0), {true, std::nullopt});
        mixer.play(p);
        mixer.setVolume(p, 0.5f);
    }
    std::vector<float> left(256), right(256);
    std::uint64_t hostTime = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = testing::threadAllocations();   // only the thread that renders counts
        mixer.render(left.data(), right.data(), 256, hostTime += 5'333'333, 48000);
        allocations += testing::threadAllocations() - before;
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["render_allocations"] = double(allocations);
}
BENCHMARK(mixerRender);

}  // namespace

BENCHMARK_MAIN();
