// Round trip of one hook event through the loopback receiver: connect, POST a 300-byte envelope,
// read the reply to the end. Reports the median over 10,000 requests (target: at most 0.5 ms) and
// the growth of the resident memory across them (target: none beyond noise).
#include "app/activity/CodexEventBridge.h"
#include "tests/common/LoopbackClient.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <vector>

using quorvin::activity::CodexEventBridge;
using quorvin::activity::CodexEventEnvelope;

namespace {

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string envelopeRequest(const std::string& token) {
    std::string body =
        R"({"hook_event_name":"PostToolUse","session_id":"0b7c1d52-6a4e-4f7e-9d8a-3c2b1a0f9e8d",)"
        R"("turn_id":"turn-42","tool_use_id":"toolu_01ABCDEFGHIJKLMNOPQRSTUV","tool_name":"Bash",)"
        R"("event_id":"5f0c6e2a9b8d4c3e1f7a6b5c4d3e2f1a","observed_at":1765860000.125,)"
        R"("terminal_application_id":"com.mitchellh.ghostty"})";
    body.resize(std::max<std::size_t>(body.size(), 300), ' ');
    return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/json\r\nx-velmoraine-token: " +
           token +
           "\r\nx-velmoraine-agent: claudeCode\r\nx-velmoraine-terminal-id: /dev/pts/3\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

void hookReceiverRoundTrip(benchmark::State& state) {
    const std::string token(64, 'a');
    std::atomic<std::size_t> accepted = 0;
    CodexEventBridge bridge([](bool) {}, [&](CodexEventEnvelope) { ++accepted; },
                            {.token = token, .port = 0});
    if (!bridge.start()) {
        state.SkipWithError("the receiver did not start");
        return;
    }
    const auto request = envelopeRequest(token);
    auto roundTrip = [&] {
        quorvin::testing::LoopbackClient client(bridge.port());
        client.send(request);
        return client.readToEnd();
    };
    for (int i = 0; i < 200; ++i) roundTrip();  // warm up allocator and caches
    // Filled before the first measurement so that its own pages do not count as growth.
    std::vector<double> microseconds(static_cast<std::size_t>(state.max_iterations), 0.0);
    std::size_t done = 0;
    const long residentBefore = residentKilobytes();

    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto response = roundTrip();
        if (!response.starts_with("HTTP/1.1 2")) {
            // A refused event was not received: timing it would measure nothing.
            state.SkipWithError("the receiver did not accept an event");
            return;
        }
        microseconds[done++] =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    microseconds.resize(done);
    const long residentAfter = residentKilobytes();
    std::nth_element(microseconds.begin(), microseconds.begin() + static_cast<long>(microseconds.size() / 2),
                     microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["rss_growth_kB"] = static_cast<double>(residentAfter - residentBefore);
    state.counters["accepted"] = static_cast<double>(accepted.load());
}

}  // namespace

BENCHMARK(hookReceiverRoundTrip)->Iterations(10'000)->Unit(benchmark::kMicrosecond);
