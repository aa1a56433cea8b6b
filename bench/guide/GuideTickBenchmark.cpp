// One pass of the guide's demo loop as the view runs it every 0.05 s: the demo's tick, its media
// policy and the two frames the AI window draws. Target: at most 50 µs per pass.
#include "app/guide/GuideDemo.h"

#include <benchmark/benchmark.h>

using namespace quorvin::guide;

static void BM_GuideTick(benchmark::State& state) {
    GuideDemo demo;
    double now = 1000;
    demo.setMedia(quorvin::handoff::MediaMode::video, false, now);
    demo.reset(true, now);
    demo.mediaPrepared(demo.generation, false, now);
    for (auto _ : state) {
        now += 0.05;
        demo.tick(false, now);
        if (demo.phase == GuideDemo::Phase::countdown) demo.handoffNow(0, true, now);
        if (demo.phase == GuideDemo::Phase::human) demo.confirmHandoff(now);
        benchmark::DoNotOptimize(demo.mediaPolicy());
        benchmark::DoNotOptimize(demo.conversationFrame(false, now));
        benchmark::DoNotOptimize(GuideAIWorkFrame{true, demo.workClock(now), false}.lines());
    }
}
BENCHMARK(BM_GuideTick)->Unit(benchmark::kMicrosecond);
