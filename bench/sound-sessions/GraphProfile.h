#pragma once
// What the PipeWire graph itself reports about its cycles, read through the server's profiler: every
// cycle the driver publishes its own xrun count and, for each node it drives, when the node was
// signalled, woke up and finished. A node still waiting or running when the profile is taken did not
// finish its cycle in time; it is charged to our node only when our node was signalled within the
// first half of the cycle, so it had the time and still did not finish.

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace quorvin::bench {

struct GraphProfileTotals {
    std::uint64_t cycles = 0;           // profiled cycles of the driver
    std::uint64_t driverXruns = 0;         // the driver's own xrun count since the reset
    std::uint64_t unfinishedCycles = 0;    // cycles with some node not finished in time
    std::uint64_t unfinishedAtOurNode = 0; // of those, the ones our node had the time for
    std::uint64_t unfinishedAtReference = 0; // the same for the reference node
    double ourBusySeconds = 0;          // sum of our node's wake-to-finish times
    double ourWakeLatencyMaxMs = 0;     // longest signal-to-wake time of our node
};

// User + system CPU seconds from a /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat file.
double cpuSecondsOf(const std::string& statPath);

class GraphProfile {
public:
    // Connects to the graph of the current environment and follows nodes whose name starts with
    // `ourNodePrefix` (and not with `excludedPrefix`), and for comparison the node named `reference`.
    GraphProfile(std::string ourNodePrefix, std::string excludedPrefix, std::string reference);
    ~GraphProfile();
    GraphProfile(const GraphProfile&) = delete;
    GraphProfile& operator=(const GraphProfile&) = delete;

    bool connected() const;
    // CPU seconds of the thread that receives the profiles (to leave it out of our process's CPU).
    double receiverCpuSeconds() const;
    void reset();
    GraphProfileTotals totals() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace quorvin::bench
