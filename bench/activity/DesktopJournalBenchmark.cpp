// Desktop journal refreshes.
// - Recovery: a folder of covered files (already merged into the checkpoint by an interrupted full
//   pass) plus new event files; the refresh skips the covered files unread, merges the new ones and
//   deletes them all. Compare the 400- and 4,000-covered rows and the 10- and 100-new rows.
// - Steady state: a checkpoint of merged records plus a few new files, read by a light pass.
// - Maintenance: the same a minute after the last full pass, when the journal merges the new files
//   into the checkpoint, compacts it, writes it (twice) and deletes what it merged.
// Target: median at most 10 ms for 4,000 covered (or merged) plus 10 new, growing with the new files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/activity/DesktopExperimentJournal.h"

using quorvin::activity::DesktopExperimentEvent;
using quorvin::activity::DesktopExperimentJournal;
namespace fs = std::filesystem;

namespace {

double wallClockMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

DesktopExperimentEvent sampleEvent(int index, double nowMs) {
    return {
        "desktop_candidate", "UserPromptSubmit", "aaaaaaaaaaaaaaaaaaaaaaaa", "111111111111111111111111", 4242,
        nowMs - 1000 - index};
}

void writeEvents(const fs::path& events, const std::string& prefix, int first, int count, double nowMs,
                 std::vector<std::string>* names = nullptr) {
    for (int i = first; i < first + count; ++i) {
        const std::string name = prefix + std::to_string(i) + ".json";
        std::ofstream(events / name) << toJson(sampleEvent(i, nowMs)).dump();
        if (names) names->push_back(name);
    }
}

// Prepares a fresh root for one iteration and returns the journal ready for the timed refresh.
using Setup = std::function<void(const fs::path& root, DesktopExperimentJournal& journal, double nowMs)>;

void timeRefreshes(benchmark::State& state, const Setup& setup, double timedRefreshOffsetMs) {
    std::string pattern = (fs::temp_directory_path() / "quorvin-journal-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path root = fs::path(pattern) / "root";
    for (auto _ : state) {
        const double now = wallClockMs();
        fs::remove_all(root);
        fs::create_directories(root / "events");
        DesktopExperimentJournal journal(root.string(), [](std::int32_t) { return true; });
        setup(root, journal, now);
        const auto start = std::chrono::steady_clock::now();
        const auto reading = journal.refresh(now + timedRefreshOffsetMs);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!reading.healthy) state.SkipWithError("unhealthy refresh");
        benchmark::DoNotOptimize(reading);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    fs::remove_all(pattern);
}

void desktopJournalRecoveryRefresh(benchmark::State& state) {
    const auto covered = static_cast<int>(state.range(0));
    const auto fresh = static_cast<int>(state.range(1));
    timeRefreshes(
        state,
        [&](const fs::path& root, DesktopExperimentJournal&, double now) {
            DesktopExperimentJournal::Checkpoint checkpoint;
            writeEvents(root / "events", "covered-", 0, covered, now, &checkpoint.coveredFiles);
            for (int i = 0; i < std::min(covered, 50); ++i) checkpoint.records.push_back(sampleEvent(i, now));
            std::ofstream(root / "checkpoint.json") << DesktopExperimentJournal::toJson(checkpoint).dump();
            writeEvents(root / "events", "new-", covered, fresh, now);
        },
        0);
}

// A checkpoint of `range(0)` merged records read by a first full pass, then `range(1)` new files,
// refreshed `laterMs` after that pass.
void timeRefreshAfterFullPass(benchmark::State& state, double laterMs) {
    const auto records = static_cast<int>(state.range(0));
    const auto fresh = static_cast<int>(state.range(1));
    timeRefreshes(
        state,
        [&](const fs::path& root, DesktopExperimentJournal& journal, double now) {
            DesktopExperimentJournal::Checkpoint checkpoint;
            for (int i = 0; i < records; ++i) checkpoint.records.push_back(sampleEvent(i, now));
            std::ofstream(root / "checkpoint.json") << DesktopExperimentJournal::toJson(checkpoint).dump();
            journal.refresh(now);
            writeEvents(root / "events", "new-", records, fresh, now);
        },
        laterMs);
}

// A second after the full pass: a light one.
void desktopJournalLightRefresh(benchmark::State& state) {
    timeRefreshAfterFullPass(state, 1000);
}

// A minute after it: the next full pass.
void desktopJournalMaintenanceRefresh(benchmark::State& state) {
    timeRefreshAfterFullPass(state, DesktopExperimentJournal::kMaintenanceIntervalMs);
}

void configure(benchmark::internal::Benchmark* benchmark, const char* firstName) {
    benchmark->ArgNames({firstName, "new"})
        ->Args({400, 10})
        ->Args({4000, 10})
        ->Args({4000, 100})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->Repetitions(7)
        ->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(desktopJournalLightRefresh)->Apply([](auto* b) { configure(b, "records"); });
BENCHMARK(desktopJournalRecoveryRefresh)->Apply([](auto* b) { configure(b, "covered"); });
BENCHMARK(desktopJournalMaintenanceRefresh)->Apply([](auto* b) { configure(b, "records"); });
