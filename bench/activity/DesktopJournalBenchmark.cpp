// One desktop journal refresh over a folder of covered files (already merged into the checkpoint by
// an interrupted full pass) plus new event files. Target: median at most 10 ms for 4,000 covered
// plus 10 new files, with the cost following the new files rather than the covered ones: compare
// the 400- and 4,000-covered rows, and the 10- and 100-new rows.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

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

// Covered files, the checkpoint naming them (holding their events), and new files.
void prepare(const fs::path& root, int covered, int fresh, double nowMs) {
    fs::remove_all(root);
    fs::create_directories(root / "events");
    DesktopExperimentJournal::Checkpoint checkpoint;
    for (int i = 0; i < covered; ++i) {
        const std::string name = "covered-" + std::to_string(i) + ".json";
        std::ofstream(root / "events" / name) << toJson(sampleEvent(i, nowMs)).dump();
        checkpoint.coveredFiles.push_back(name);
        if (i < 50) checkpoint.records.push_back(sampleEvent(i, nowMs));
    }
    std::ofstream(root / "checkpoint.json") << DesktopExperimentJournal::toJson(checkpoint).dump();
    for (int i = 0; i < fresh; ++i) {
        std::ofstream(root / "events" / ("new-" + std::to_string(i) + ".json"))
            << toJson(sampleEvent(covered + i, nowMs)).dump();
    }
}

void desktopJournalRefresh(benchmark::State& state) {
    const auto covered = static_cast<int>(state.range(0));
    const auto fresh = static_cast<int>(state.range(1));
    std::string pattern = (fs::temp_directory_path() / "quorvin-journal-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path root = fs::path(pattern) / "root";
    for (auto _ : state) {
        const double now = wallClockMs();
        prepare(root, covered, fresh, now);
        DesktopExperimentJournal journal(root.string(), [](std::int32_t) { return true; });
        const auto start = std::chrono::steady_clock::now();
        const auto reading = journal.refresh(now);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!reading.healthy) state.SkipWithError("unhealthy refresh");
        benchmark::DoNotOptimize(reading);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    fs::remove_all(pattern);
}

// The steady state between full passes: a checkpoint of merged records and a few new files, read by
// a light pass (nothing written or deleted).
void desktopJournalLightRefresh(benchmark::State& state) {
    const auto records = static_cast<int>(state.range(0));
    const auto fresh = static_cast<int>(state.range(1));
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
        DesktopExperimentJournal::Checkpoint checkpoint;
        for (int i = 0; i < records; ++i) checkpoint.records.push_back(sampleEvent(i, now));
        std::ofstream(root / "checkpoint.json") << DesktopExperimentJournal::toJson(checkpoint).dump();
        DesktopExperimentJournal journal(root.string(), [](std::int32_t) { return true; });
        journal.refresh(now);  // the first full pass
        for (int i = 0; i < fresh; ++i) {
            std::ofstream(root / "events" / ("new-" + std::to_string(i) + ".json"))
                << toJson(sampleEvent(records + i, now)).dump();
        }
        const auto start = std::chrono::steady_clock::now();
        const auto reading = journal.refresh(now + 1000);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!reading.healthy || !fs::exists(root / "events" / "new-0.json"))
            state.SkipWithError("not a light pass");
        benchmark::DoNotOptimize(reading);
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    fs::remove_all(pattern);
}

}  // namespace

BENCHMARK(desktopJournalLightRefresh)
    ->ArgNames({"records", "new"})
    ->Args({400, 10})
    ->Args({4000, 10})
    ->Args({4000, 100})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

BENCHMARK(desktopJournalRefresh)
    ->ArgNames({"covered", "new"})
    ->Args({400, 10})
    ->Args({4000, 10})
    ->Args({4000, 100})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
