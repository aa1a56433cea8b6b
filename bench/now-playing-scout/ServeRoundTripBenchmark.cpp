// One "--serve" request round trip: a request line to a running NowPlayingScout child and its
// whole reply line back, the way the application asks once per second. Run it through run.sh,
// which provides the session bus, PipeWire and a playing mpv.
#include "app/support/ChildProcess.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void serveRoundTrip(benchmark::State& state) {
    const char* helper = std::getenv("NOW_PLAYING_SCOUT");
    if (helper == nullptr) {
        state.SkipWithError("NOW_PLAYING_SCOUT names no helper program");
        return;
    }
    using quorvin::support::ChildProcess;
    auto child = ChildProcess::start({helper, {"--serve"}, ChildProcess::Stream::pipe, ChildProcess::Stream::pipe,
                                      ChildProcess::Stream::null});
    if (!child) {
        state.SkipWithError("the helper did not start");
        return;
    }
    std::uint64_t id = 0;
    std::string reply;
    char buffer[65536];
    for (auto _ : state) {
        const std::string request = "{\"id\":" + std::to_string(++id) + "}\n";
        if (::write(child->inputDescriptor(), request.data(), request.size()) != ssize_t(request.size())) {
            state.SkipWithError("request not written");
            break;
        }
        reply.clear();
        while (reply.empty() || reply.back() != '\n') {
            const ssize_t n = ::read(child->outputDescriptor(), buffer, sizeof buffer);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        if (reply.empty() || reply.back() != '\n') {
            state.SkipWithError("the server ended");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    child->closeInput();
    child->waitForExit(2);
}

BENCHMARK(serveRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
