// Wall-clock round trips of "--serve" requests: a request line to one running NowPlayingScout child
// and its whole reply line back, the way the application asks once per second, repeated many times
// over one server. Every reply is checked (its id, a list of sources), so a refused or broken
// answer is counted as a failure instead of being timed. Reports the median, 99th and 99.9th
// percentiles and whether the server ended. Run it through run.sh, which provides the session bus,
// PipeWire and players that play, pause, quit and join meanwhile.
// Usage: now_playing_scout_serve_benchmark [requests]   (NOW_PLAYING_SCOUT names the program)
#include "app/support/ChildProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    const char* helper = std::getenv("NOW_PLAYING_SCOUT");
    if (helper == nullptr) {
        std::fprintf(stderr, "NOW_PLAYING_SCOUT names no helper program\n");
        return 2;
    }
    const long requests = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10'000;
    using quorvin::support::ChildProcess;
    auto child = ChildProcess::start({helper, {"--serve"}, ChildProcess::Stream::pipe, ChildProcess::Stream::pipe,
                                      ChildProcess::Stream::null});
    if (!child) {
        std::fprintf(stderr, "the helper did not start\n");
        return 2;
    }
    std::vector<double> milliseconds;
    milliseconds.reserve(static_cast<std::size_t>(std::max(requests, 0L)));
    std::string reply;
    char buffer[65536];
    long failures = 0;
    bool ended = false;
    for (long id = 1; id <= requests; ++id) {
        const std::string request = "{\"id\":" + std::to_string(id) + "}\n";
        const auto start = std::chrono::steady_clock::now();
        if (::write(child->inputDescriptor(), request.data(), request.size()) != ssize_t(request.size())) {
            ended = true;
            break;
        }
        reply.clear();
        while (reply.empty() || reply.back() != '\n') {
            const ssize_t n = ::read(child->outputDescriptor(), buffer, sizeof buffer);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        const auto end = std::chrono::steady_clock::now();
        if (reply.empty() || reply.back() != '\n') {
            ended = true;  // the server ended: its alarm or a failed read of the graph
            break;
        }
        const auto answer = nlohmann::json::parse(reply, nullptr, false);
        if (!answer.is_object() || answer.value("id", -1L) != id || !answer.contains("sources") ||
            !answer["sources"].is_array()) {
            ++failures;
            continue;
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    child->closeInput();
    child->waitForExit(2);
    std::sort(milliseconds.begin(), milliseconds.end());
    const auto percentile = [&](double p) {
        if (milliseconds.empty()) return 0.0;
        const auto at = static_cast<std::size_t>(p * static_cast<double>(milliseconds.size() - 1));
        return milliseconds[at];
    };
    std::printf("serve round trips: %zu answered of %ld, %ld unusable, server %s\n", milliseconds.size(), requests,
                failures, ended ? "ENDED" : "kept running");
    std::printf("median %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f ms (targets: median <= 1, p99.9 <= 20)\n",
                percentile(0.5), percentile(0.99), percentile(0.999), milliseconds.empty() ? 0.0 : milliseconds.back());
    return ended || failures > 0 ? 1 : 0;
}
