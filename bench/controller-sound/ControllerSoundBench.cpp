// The controller in music mode with one 48 kHz stereo stream (pw-play) taken over on a private
// headless PipeWire, its following reading the player once a second. Reported counters:
//   cpu_percent_of_core   user + system CPU of this whole process over wall time while the stream is
//                         taken over (target ≤ 3), over QUORVIN_BENCH_SECONDS (default 30)
//   player_cpu_percent_of_core  the same for the player (pw-play), a plain client of the same graph:
//                         what any client pays for waking once a cycle on this machine
//   taken_over            1 when the stream was taken over for the whole measurement

#include "tests/app/controller/ControllerHarness.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"

#include "app/platform/audio/AudioSystem.h"
#include "app/sound/AudioInspection.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <sstream>
#include <unistd.h>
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

// User + system CPU seconds of another process, from /proc/<pid>/stat.
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double benchSeconds() {
    const char* text = std::getenv("QUORVIN_BENCH_SECONDS");
    const double seconds = text ? std::atof(text) : 30.0;
    return seconds > 0 ? seconds : 30.0;
}

// Runs the main thread's event loop for a while without spinning.
void serve(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

void controllerTakingOverOneStream(benchmark::State& state) {
    testing::ControllerHarness harness;
    testing::HeadlessPipeWire graph;
    if (!graph.failure().empty()) {
        state.SkipWithError(graph.failure().c_str());
        return;
    }
    const pid_t player = graph.spawn({"pw-play", graph.writeTone(440, 0.5, benchSeconds() + 60)}, "pw-play.log");
    std::optional<sound::Source> source;
    for (int i = 0; i < 200 && !source; ++i) {
        for (const auto& candidate : sound::listProcesses(*platform::audio::defaultAudioSystem()))
            if (candidate.pid == player) source = candidate;
        if (!source) std::this_thread::sleep_for(25ms);
    }
    if (!source) {
        state.SkipWithError("pw-play never appeared");
        return;
    }
    handoff::MediaSourceObservation reading;
    reading.available = true;
    reading.bundleIdentifier = "pw-play";
    reading.sources = std::vector{handoff::MediaSourceObservation::AudioProcess{
        source->id, source->pid, source->bundleIdentifier.value_or(""), "pw-play", true, source->startTime}};

    auto deps = harness.dependencies();
    const auto production = controller::AudioController::Dependencies::production();
    deps.makeExternalSession = production.makeExternalSession;
    deps.listExternalSources = production.listExternalSources;
    deps.externalClock = production.externalClock;
    deps.sleep = production.sleep;
    deps.makeCueEngine = production.makeCueEngine;
    deps.readMediaOwner = [reading]() -> QCoro::Task<std::optional<handoff::MediaSourceObservation>> {
        auto answer = std::optional(reading);
        co_return answer;
    };
    controller::AudioController controller(true, false, true, deps);
    controller.setAssistanceEnabled(true);
    for (int i = 0; i < 300 && !controller.externalSource(); ++i) serve(0.05);
    if (!controller.externalSource()) {
        state.SkipWithError("the stream was not taken over");
        return;
    }
    controller.applySnapshot(sound::AudioSnapshot::cognitiveSpace);
    serve(3);
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds();
        const double playerBefore = processCpuSeconds(player);
        const auto wallBefore = std::chrono::steady_clock::now();
        serve(benchSeconds());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        state.counters["cpu_percent_of_core"] = 100.0 * (cpuSeconds() - cpuBefore) / wall;
        state.counters["player_cpu_percent_of_core"] = 100.0 * (processCpuSeconds(player) - playerBefore) / wall;
    }
    state.counters["taken_over"] = controller.externalSource() ? 1 : 0;
    controller.shutdown();
    testing::HeadlessPipeWire::stop(player);
}
BENCHMARK(controllerTakingOverOneStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
