// One 48 kHz stereo stream taken over by the tap session on a private headless PipeWire for a
// minute (QUORVIN_BENCH_SECONDS); below it, the latency a listener hears (clickThroughTheTakeOver,
// target: added_latency_ms ≤ 20). Reported counters of the first:
//   added_latency_ms        mean gap between the captured block and its playback time: one cycle of
//                           the graph, whose length the player's own latency request sets now that
//                           the take-over leaves it alone (pw-play asks for 100 ms: 2048 frames,
//                           42.7 ms); the target ≤ 20 holds for a player that asks for ≤ 20 ms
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
#include <sndfile.h>

#include <algorithm>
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

// The player's stream once the graph lists it with its one output device.
std::optional<sound::Source> waitForPlayer(platform::audio::PipeWireAudioSystem& system, pid_t player) {
    for (int i = 0; i < 400; ++i) {
        for (const auto& candidate : sound::listProcesses(system))
            if (candidate.pid == player && system.processOutputDevices(candidate.id).value.size() == 1) return candidate;
        std::this_thread::sleep_for(25ms);
    }
    return std::nullopt;
}

void tapSessionOnHeadlessPipeWire(benchmark::State& state) {
    testing::HeadlessPipeWire graph;
    if (!graph.failure().empty()) {
        state.SkipWithError(graph.failure().c_str());
        return;
    }
    auto system = std::make_shared<platform::audio::PipeWireAudioSystem>();
    const pid_t player = graph.spawn({"pw-play", graph.writeTone(440, 0.5, benchSeconds() + 30)}, "pw-play.log");
    const auto source = waitForPlayer(*system, player);
    if (!source) {
        state.SkipWithError("pw-play never appeared");
        return;
    }
    sound::testing::FakeSessionClock timers;
    auto environment = timers.environment(system);
    environment.clock = sound::uptimeSeconds;
    // As music mode makes it: no block size asked for, the graph's cycle left as the player set it.
    auto session = std::make_shared<sound::TapSession>(environment);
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
        std::this_thread::sleep_for(1s);  // settle: the take-over's first cycles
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

// Where each click starts in a recording: the first frame above half scale after at least a tenth
// of an interval of quiet, in seconds from the recording's start.
std::vector<double> clickOnsets(const std::string& path, double interval) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<double> onsets;
    if (!file || info.channels < 1) return onsets;
    const auto quietFrames = sf_count_t(interval * info.samplerate / 10);
    std::vector<float> block(std::size_t(info.channels) * 4800);
    sf_count_t frame = 0, lastLoud = -quietFrames;
    for (sf_count_t n; (n = sf_readf_float(file, block.data(), 4800)) > 0;) {
        for (sf_count_t i = 0; i < n; ++i, ++frame) {
            if (std::fabs(block[std::size_t(i * info.channels)]) < 0.5f) continue;
            if (frame - lastLoud >= quietFrames) onsets.push_back(double(frame) / info.samplerate);
            lastLoud = frame;
        }
    }
    sf_close(file);
    return onsets;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What a listener hears: clicks every half second from a player, recorded at the speakers' monitor,
// first played straight to the speakers and then taken over. Player and recorder run on the graph's
// clock, so each click's offset from its place in the player's signal is constant as long as the
// path stays the same; the take-over's added latency is how much that offset grows (median of 20
// clicks each side).
void clickThroughTheTakeOver(benchmark::State& state) {
    constexpr double kInterval = 0.5;
    constexpr int kClicks = 20;
    const double phaseSeconds = kClicks * kInterval;
    testing::HeadlessPipeWire graph;
    if (!graph.failure().empty()) {
        state.SkipWithError(graph.failure().c_str());
        return;
    }
    auto system = std::make_shared<platform::audio::PipeWireAudioSystem>();
    const std::string recording = graph.directory() + "/speakers.wav";
    const pid_t recorder = graph.spawn({"pw-record", "-P", "{ stream.capture.sink = true }", "--target",
                                        testing::HeadlessPipeWire::kSpeakers, "--rate", "48000", "--channels", "2",
                                        "--format", "s16", recording},
                                       "pw-record.log");
    std::this_thread::sleep_for(500ms);
    const std::string clicks = graph.writeClicks(kInterval, 4 * phaseSeconds);
    const auto playerStarted = std::chrono::steady_clock::now();
    // The player asks for a short cycle, which the take-over keeps: both halves run the graph at the
    // same period and the difference is the take-over's own.
    const pid_t player = graph.spawn({"pw-play", "--latency", "128", clicks}, "pw-play.log");
    const auto source = waitForPlayer(*system, player);
    if (!recorder || !source) {
        state.SkipWithError("pw-record or pw-play never started");
        return;
    }
    sound::testing::FakeSessionClock timers;
    auto environment = timers.environment(system);
    environment.clock = sound::uptimeSeconds;
    auto session = std::make_shared<sound::TapSession>(environment);

    // When the take-over began, in seconds of the player's signal (to within its start-up time).
    double takeOverAt = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::duration<double>(phaseSeconds + 1));
        takeOverAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - playerStarted).count();
        session->start(*source, true, std::nullopt);
        std::this_thread::sleep_for(std::chrono::duration<double>(phaseSeconds + 2));
        session->stop();
    }
    testing::HeadlessPipeWire::stop(player);
    testing::HeadlessPipeWire::stop(recorder);

    // The clicks heard well before the take-over began and the last ones heard through it; a second
    // on either side of its start is left out (the player's start-up and the take-over's first cycles
    // blur it).
    const auto onsets = clickOnsets(recording, kInterval);
    if (onsets.size() < 2 * kClicks) {
        state.SkipWithError(("only " + std::to_string(onsets.size()) + " clicks reached the speakers").c_str());
        return;
    }
    // Each click's place in the player's signal follows from the gaps between arrivals (a gap of two
    // intervals is a click the speakers never got); its offset from that place is the path's delay
    // plus whatever the graph dropped or repeated so far. How far single gaps stray from the
    // interval shows such drops on each side.
    const double first = onsets.front();
    const double takeOverInSignal = takeOverAt - kInterval / 2;  // the first click comes half an interval in
    std::vector<double> direct, takenOver;
    double directJitter = 0, takenOverJitter = 0;
    long place = 0;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        const double gap = i == 0 ? kInterval : onsets[i] - onsets[i - 1];
        if (i > 0) place += std::max(1L, std::lround(gap / kInterval));
        const double offset = (onsets[i] - first - double(place) * kInterval) * 1000.0;
        const double stray = i == 0 ? 0.0 : std::fabs(gap - std::round(gap / kInterval) * kInterval) * 1000.0;
        if (onsets[i] - first < takeOverInSignal - 1.0) {
            direct.push_back(offset);
            directJitter = std::max(directJitter, stray);
        } else if (onsets[i] - first > takeOverInSignal + 1.0) {
            takenOver.push_back(offset);
            takenOverJitter = std::max(takenOverJitter, stray);
        }
    }
    if (takenOver.size() > std::size_t(kClicks)) takenOver.erase(takenOver.begin(), takenOver.end() - kClicks);
    if (direct.size() < kClicks - 2 || takenOver.size() < kClicks - 2) {
        state.SkipWithError("too few clicks on one side of the take-over");
        return;
    }
    state.counters["added_latency_ms"] = medianOf(takenOver) - medianOf(direct);
    state.counters["clicks_direct"] = double(direct.size());
    state.counters["clicks_taken_over"] = double(takenOver.size());
    state.counters["largest_gap_error_direct_ms"] = directJitter;
    state.counters["largest_gap_error_taken_over_ms"] = takenOverJitter;
    // More clicks than the player made: the original stream still reached the speakers as well.
    state.counters["clicks_heard_per_click_made"] = double(onsets.size()) / double(place + 1);
}

BENCHMARK(clickThroughTheTakeOver)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
