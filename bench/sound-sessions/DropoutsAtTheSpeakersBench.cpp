// Dropouts at the speakers: a private PipeWire with WirePlumber at PipeWire's own clock settings (no
// forced quantum: the graph runs what its clients ask for, as on a user's desktop), whose only output
// is a null sink that says it is the machine's own card (form factor "internal") or a USB headset;
// mpv plays a steady 2900 Hz tone at 48 kHz and the speakers' monitor is recorded for 6 s. The same
// tone is heard taken over by the controller's sound session at neutral parameters (nothing should
// change the sound) and then, a moment later on the same graph, from mpv alone; idle and with every
// core kept busy. The machine's own load is not ours to control: compare the two halves of one case
// (ratios), not absolutes across runs. Reported per case:
//   taken_over_off_percent / alone_off_percent   10 ms windows whose tone level is more than 0.5 dB
//                                                off the player-alone median
//   taken_over_zero_runs / alone_zero_runs       runs of at least 32 exact zeros
//   taken_over_breaks_per_s / alone_breaks_per_s discontinuities of the tone per second, sample by
//                                                sample (lost, repeated or zeroed samples)
//   quantum_before / quantum_taken_over / quantum_after   the speakers' driver quantum as the graph's
//                                                profiler reports it (music mode must leave it alone)
//   load_average                                 the machine's one-minute load average at the start
//   verified                                     1 when the session admitted the take-over
// Goal: taken over within 1 percentage point and 1 zero run of the player alone, and no more than
// 0.2 breaks per second above it; the three quanta equal.

#include "app/platform/audio/PipeWireAudioSystem.h"
#include "app/sound/AudioInspection.h"
#include "app/sound/AudioSnapshot.h"
#include "app/sound/NativeAudioPresentation.h"
#include "app/sound/WitnessedAudioSession.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"
#include "tests/app/platform/audio/ToneWindows.h"
#include "tests/app/sound/FakeSessionClock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <csignal>
#include <unistd.h>

namespace {

using namespace quorvin;
using namespace std::chrono_literals;
using testing::HeadlessPipeWire;

constexpr double kToneHz = 2900;
constexpr double kToneAmplitude = 0.5;
constexpr double kRecordSeconds = 6;
constexpr double kOffDecibels = 0.5;

// Keeps every core busy until destroyed (at most ten minutes): one `yes` per core at normal priority.
class BusyCores {
public:
    BusyCores(HeadlessPipeWire& graph, bool busy) {
        if (!busy) return;
        for (long i = 0, cores = sysconf(_SC_NPROCESSORS_ONLN); i < cores; ++i)
            m_pids.push_back(graph.spawn({"timeout", "600", "sh", "-c", "exec yes > /dev/null"}, "busy.log"));
    }
    ~BusyCores() {
        for (const pid_t pid : m_pids) HeadlessPipeWire::stop(pid);
    }

private:
    std::vector<pid_t> m_pids;
};

double loadAverage() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

void dropoutsAtTheSpeakers(benchmark::State& state) {
    const bool builtIn = state.range(0) != 0;  // the tap session, else the admitted split path
    const bool loaded = state.range(1) != 0;
    HeadlessPipeWire graph(builtIn, true, false);
    if (!graph.failure().empty()) {
        state.SkipWithError(graph.failure().c_str());
        return;
    }
    auto system = std::make_shared<platform::audio::PipeWireAudioSystem>();
    const pid_t player = graph.spawn({"mpv", "--no-video", "--no-config", "--ao=pipewire", "--loop-file=inf",
                                      graph.writeTone(kToneHz, kToneAmplitude, 60)},
                                     "mpv.log");
    std::optional<sound::Source> source;
    for (int i = 0; i < 400 && !source; ++i) {
        for (const auto& candidate : sound::listProcesses(*system))
            if (candidate.pid == player && system->processOutputDevices(candidate.id).value.size() == 1) source = candidate;
        if (!source) std::this_thread::sleep_for(25ms);
    }
    testing::SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    if (!source || !monitor.connected()) {
        state.SkipWithError("mpv or the speakers' monitor never appeared");
        return;
    }
    sound::testing::FakeSessionClock timers;
    auto environment = timers.environment(system);
    environment.clock = sound::uptimeSeconds;
    auto supervise = [&](double seconds) {
        for (double t = 0; t < seconds; t += sound::kSupervisionIntervalSeconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(sound::kSupervisionIntervalSeconds));
            timers.advance(sound::kSupervisionIntervalSeconds);
        }
    };

    for (auto _ : state) {
        state.counters["load_average"] = loadAverage();
        BusyCores busy(graph, loaded);
        const auto quantum = [] { return double(testing::driverQuantum(HeadlessPipeWire::kSpeakers).value_or(0)); };
        state.counters["quantum_before"] = quantum();
        auto session = std::make_shared<sound::WitnessedAudioSession>(environment);
        session->makePresentation = [](std::uint32_t, double rate) {
            return std::make_shared<sound::NativeAudioPresentation>(sound::SnapshotParameters{},
                                                                    rate);
        };
        int failures = 0;
        session->onFailure = [&failures](const std::string&) { ++failures; };
        session->start(*source, false, std::nullopt);
        for (int i = 0; i < 60 && !session->hasVerifiedAudio() && failures == 0; ++i) supervise(0.25);
        supervise(1.0);
        const bool verified = session->hasVerifiedAudio() && failures == 0;
        const auto takenOver = testing::judgeTone(monitor.record(kRecordSeconds), kToneHz);
        state.counters["quantum_taken_over"] = quantum();
        session->stop();
        supervise(1.0);
        const auto alone = testing::judgeTone(monitor.record(kRecordSeconds), kToneHz);
        state.counters["quantum_after"] = quantum();
        const double reference = alone.medianLevel();
        const auto perSecond = [](const testing::ToneWindows& judged) {
            return judged.seconds > 0 ? double(judged.discontinuities) / judged.seconds : -1;
        };
        state.counters["verified"] = verified ? 1 : 0;
        state.counters["release_confirmed"] = session->lastStopConfirmed() ? 1 : 0;
        state.counters["taken_over_off_percent"] = takenOver.percentOff(reference, kOffDecibels);
        state.counters["alone_off_percent"] = alone.percentOff(reference, kOffDecibels);
        state.counters["taken_over_zero_runs"] = double(takenOver.zeroRuns);
        state.counters["alone_zero_runs"] = double(alone.zeroRuns);
        state.counters["taken_over_breaks_per_s"] = perSecond(takenOver);
        state.counters["alone_breaks_per_s"] = perSecond(alone);
        state.counters["taken_over_level_db"] =
            takenOver.medianLevel() > 0 ? 20 * std::log10(takenOver.medianLevel() / reference) : -200;
    }
    HeadlessPipeWire::stop(player);
}

BENCHMARK(dropoutsAtTheSpeakers)
    ->ArgNames({"built_in", "loaded"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
