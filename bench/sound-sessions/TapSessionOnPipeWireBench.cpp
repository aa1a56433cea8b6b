// One 48 kHz stereo stream taken over by the tap session on a private headless PipeWire for a
// minute (QUORVIN_BENCH_SECONDS). Reported counters:
//   added_latency_ms        mean gap between the captured block and its playback time (target ≤ 20)
//   cpu_percent_of_core     user + system CPU of this process over wall time (target ≤ 2), leaving
//                           out the thread that receives the graph's profiles
//   player_cpu_percent_of_core  the same for the player (pw-play), a plain client of the same graph
//                           at the same cycle: what any client pays for waking once a cycle here
//   own_processing_percent_of_core  our node's wake-to-finish time per wall time, as the graph's
//                           profiler reports it
//   driver_xruns            xruns PipeWire's driver reports (target 0)
//   unfinished_cycles       cycles in which some node the driver runs did not finish in time
//   unfinished_at_our_node  of those, cycles our node was signalled in the first half and did not finish
//   unfinished_at_player    the same for the player's node, for comparison
//   missed_cycles           periods of the driver's timeline our procedure never saw
//   wake_latency_max_ms     longest time from our node's signal to its wake-up
//   failures                supervision failures of the session (expected 0)

#include "app/platform/audio/PipeWireAudioSystem.h"
#include "app/sound/AudioInspection.h"
#include "app/sound/TapSession.h"
#include "bench/sound-sessions/GraphProfile.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"
#include "tests/app/sound/FakeSessionClock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace quorvin;
using namespace std::chrono_literals;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double benchSeconds() {
    const char* text = std::getenv("QUORVIN_BENCH_SECONDS");
    const double seconds = text ? std::atof(text) : 60.0;
    return seconds > 0 ? seconds : 60.0;
}

void tapSessionOnHeadlessPipeWire(benchmark::State& state) {
    testing::HeadlessPipeWire graph;
    if (!graph.failure().empty()) {
        state.SkipWithError(graph.failure().c_str());
        return;
    }
    auto system = std::make_shared<platform::audio::PipeWireAudioSystem>();
    const pid_t player = graph.spawn({"pw-play", graph.writeTone(440, 0.5, benchSeconds() + 30)}, "pw-play.log");
    std::optional<sound::Source> source;
    for (int i = 0; i < 400 && !source; ++i) {
        for (const auto& candidate : sound::listProcesses(*system))
            if (candidate.pid == player && system->processOutputDevices(candidate.id).value.size() == 1) source = candidate;
        if (!source) std::this_thread::sleep_for(25ms);
    }
    if (!source) {
        state.SkipWithError("pw-play never appeared");
        return;
    }
    sound::testing::FakeSessionClock timers;
    auto environment = timers.environment(system);
    environment.clock = sound::uptimeSeconds;
    auto session = std::make_shared<sound::TapSession>(environment);
    session->requestedFrames = 128;
    // Measuring hooks. Each cycle's playback time is one period after the previous one; cycles the
    // driver skipped leave the count short of the span the first and last playback times cover.
    // The gap between a captured block and its playback time is the latency the take-over adds.
    struct Probe {
        std::atomic<std::uint64_t> cycles{0};
        std::atomic<std::uint64_t> latencyTotalNS{0};
        std::atomic<std::uint64_t> firstTime{0};
        std::atomic<std::uint64_t> lastTime{0};
        std::atomic<std::uint64_t> period{0};
        std::uint64_t inputTime = 0;
    };
    auto probe = std::make_shared<Probe>();
    session->probeInput = [probe](sound::AudioBufferList, const sound::AudioTimeStamp& time, double) {
        probe->inputTime = time.hostTime;
    };
    session->probeOutput = [probe](sound::AudioBufferList list, const sound::AudioTimeStamp& time, double rate) {
        probe->period = std::uint64_t(double(sound::stereoFrameCount(list)) * 1e9 / rate);
        if (probe->firstTime == 0) probe->firstTime = time.hostTime;
        probe->lastTime = time.hostTime;
        probe->latencyTotalNS.fetch_add(time.hostTime - probe->inputTime);
        probe->cycles.fetch_add(1);
    };
    int failures = 0;
    session->onFailure = [&failures](const std::string&) { ++failures; };

    bench::GraphProfile profile("quorvin-", "quorvin-tap-", "pw-play");
    if (!profile.connected()) {
        state.SkipWithError("the graph's profiler is not available");
        return;
    }

    for (auto _ : state) {
        session->start(*source, true, std::nullopt);
        std::this_thread::sleep_for(1s);  // settle: the graph's quantum follows our request
        probe->cycles = 0;
        probe->latencyTotalNS = 0;
        probe->firstTime = 0;
        profile.reset();
        const double playerBefore = bench::cpuSecondsOf("/proc/" + std::to_string(player) + "/stat");
        const double cpuBefore = cpuSeconds() - profile.receiverCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        const auto end = wallBefore + std::chrono::duration<double>(benchSeconds());
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(250ms);
            timers.advance(sound::kSupervisionIntervalSeconds);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double cpu = cpuSeconds() - profile.receiverCpuSeconds() - cpuBefore;
        const double playerCpu = bench::cpuSecondsOf("/proc/" + std::to_string(player) + "/stat") - playerBefore;
        const auto graph = profile.totals();
        const double counted = double(probe->cycles.load());
        const double span = double(probe->lastTime.load() - probe->firstTime.load());
        const double expected = probe->period ? std::round(span / double(probe->period.load())) + 1 : 0;
        state.counters["added_latency_ms"] = counted > 0 ? double(probe->latencyTotalNS.load()) / counted / 1e6 : -1;
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["player_cpu_percent_of_core"] = 100.0 * playerCpu / wall;
        state.counters["own_processing_percent_of_core"] = 100.0 * graph.ourBusySeconds / wall;
        state.counters["driver_xruns"] = double(graph.driverXruns);
        state.counters["unfinished_cycles"] = double(graph.unfinishedCycles);
        state.counters["unfinished_at_our_node"] = double(graph.unfinishedAtOurNode);
        state.counters["unfinished_at_player"] = double(graph.unfinishedAtReference);
        state.counters["profiled_cycles"] = double(graph.cycles);
        state.counters["wake_latency_max_ms"] = graph.ourWakeLatencyMaxMs;
        state.counters["missed_cycles"] = std::max(0.0, expected - counted);
        state.counters["cycles"] = counted;
        state.counters["failures"] = failures;
        session->stop();
        state.counters["release_confirmed"] = session->lastStopConfirmed() ? 1 : 0;
    }
    testing::HeadlessPipeWire::stop(player);
}

BENCHMARK(tapSessionOnHeadlessPipeWire)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
