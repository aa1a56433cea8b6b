// Music mode's controller takes one player (pw-play) over on a private headless PipeWire and lets it
// go again, with the graph's session manager running (healthy) and without it (gone: it crashed or
// restarts, and nothing links the streams). Reported counters, over QUORVIN_BENCH_TAKEOVERS
// take-overs (default 5), each started and stopped by a controller of its own:
//   longest_gap_ms_median  the median over the take-overs of the longest time the main thread was
//                          away from its event loop (the widest space between two ticks of a 1 ms
//                          main-thread timer) from the start's request to the end of its stop
//                          (goal ≤ 50 with the session manager gone)
//   longest_gap_ms_max     the largest of them
//   started                how many of the starts answered with a running take-over

#include "tests/app/controller/SoundStage.h"
#include "tests/common/MainThreadGaps.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace quorvin;

int takeOvers() {
    const char* text = std::getenv("QUORVIN_BENCH_TAKEOVERS");
    const int count = text ? std::atoi(text) : 5;
    return count > 0 ? count : 5;
}

void takeOverGaps(benchmark::State& state, bool sessionManager) {
    testing::SoundStage stage;
    if (!stage.graph.failure().empty()) {
        state.SkipWithError(stage.graph.failure().c_str());
        return;
    }
    const pid_t player = stage.graph.spawn({"pw-play", stage.graph.writeTone(440, 0.5, 600)}, "pw-play.log");
    if (!stage.followMpv(player)) {
        state.SkipWithError("pw-play never appeared");
        return;
    }
    if (!sessionManager) stage.graph.stopSessionManager();
    std::vector<double> gaps;
    int started = 0;
    for (auto _ : state) {
        for (int i = 0; i < takeOvers(); ++i) {
            // A controller of its own each time: a release left unconfirmed blocks its later starts.
            controller::AudioController controller(false, true, false, stage.soundDependencies());
            const auto ended = [&] {
                return std::count_if(stage.logs.begin(), stage.logs.end(), [](const auto& line) {
                    return line.second.find("结束音源处理") != std::string::npos;
                });
            };
            const auto endedBefore = ended();
            testing::MainThreadGaps watch;
            std::optional<bool> running;
            controller.startExternalSession(*stage.followed, [&](bool answer) { running = answer; });
            testing::settleUntil([&] { return running.has_value(); }, 30);
            if (running == true) {
                ++started;
                testing::settleUntil([] { return false; }, 0.5);  // it plays a moment
            }
            controller.stopExternalSession(false);
            if (running == true) testing::settleUntil([&] { return ended() > endedBefore; }, 10);
            testing::settleUntil([] { return false; }, 0.5);  // whatever the session thread had left
            gaps.push_back(watch.longestSeconds() * 1000.0);
        }
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["longest_gap_ms_median"] = gaps.empty() ? 0 : gaps[gaps.size() / 2];
    state.counters["longest_gap_ms_max"] = gaps.empty() ? 0 : gaps.back();
    state.counters["started"] = started;
    testing::HeadlessPipeWire::stop(player);
}

void healthyGraph(benchmark::State& state) { takeOverGaps(state, true); }
void sessionManagerGone(benchmark::State& state) { takeOverGaps(state, false); }
BENCHMARK(healthyGraph)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sessionManagerGone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
