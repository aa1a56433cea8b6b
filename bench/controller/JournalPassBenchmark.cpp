// The controller's journal passes at the size of a busy day: 4,000 event files already seen plus 10
// new ones.
// - CursorRead: the background part of a Cursor pass (the journal reads the changed folder, the
//   turn states are derived from its answer).
// - CursorPass / DesktopPass/main:1: the main-thread part of a pass over what was read (cues,
//   handoff entries, agents, status); this is the stall the main thread sees.
// - DesktopPass/main:0: the background part of a desktop pass (the filter, which asks the process
//   table about each host, the policies, the agents and the cue memories).
// Targets: each read at most 10 ms; each main-thread part at most 2 ms.
#include "app/connections/common/QtDelayedWorkScheduler.h"
#include "app/connections/cursor/CursorEventJournal.h"
#include "app/controller/CursorConnection.h"
#include "app/controller/DesktopConnection.h"
#include "app/support/ProcessTable.h"
#include "bench/controller/ControllerBenchSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace quorvin;
using bench::ensureApplication;
using bench::hexId;

// Fixed clock in milliseconds. Every record time and launch time here is an offset from it, so the
// ages stay the same whenever the benchmark runs.
constexpr double kNow = 1'800'000'000'000.0;
constexpr int kCovered = 4000;
constexpr int kNew = 10;

// Makes a fresh directory for one benchmark. mkdtemp replaces the X's inside `pattern` itself, so
// the string returned is the final path. Failure aborts the process, and the caller removes the
// folder at the end.
fs::path temporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvin-controller-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// Two records make a turn and ten turns a session: index 41 is the stop of turn 20 in session 2,
// one millisecond after its prompt, index 40. The index is also in the file name, so a new index
// adds a file instead of overwriting one. Times start 30 s before kNow, so index 30,000 would
// reach it.
void writeCursorRecord(const fs::path& events, int index) {
    // Both branches of the status are json values because the conditional needs one common type; a
    // prompt therefore carries an explicit null.
    const nlohmann::json record{{"schema", 1},          {"event", index % 2 ? "stop" : "beforeSubmitPrompt"},
                                {"session", hexId(index / 20)}, {"turn", hexId(index / 2)},
                                {"observedAt", kNow - 30'000 + index}, {"hostPID", 4100},
                                {"status", index % 2 ? nlohmann::json("completed") : nlohmann::json()}};
    std::ofstream(events / ("R" + std::to_string(index) + ".json")) << record.dump();
}

void CursorRead(benchmark::State& state) {
    const auto root = temporaryFolder();
    const auto events = root / "events";
    fs::create_directories(events);
    for (int i = 0; i < kCovered; ++i) writeCursorRecord(events, i);
    // The pid has to match the hostPID written in the records. Its time, an hour before kNow, is
    // earlier than that of the oldest record.
    const connections::CursorEventJournal::Hosts hosts{{4100, kNow - 3'600'000}};
    int next = kCovered;
    for (auto _ : state) {
        // Untimed setup: a new journal reads everything on disk once, and only then are ten files
        // added, so the timed call meets exactly ten it has not seen. Writing them before the
        // first read would leave nothing new to time. Files stay between iterations, so the folder
        // grows by ten each time.
        state.PauseTiming();
        connections::CursorEventJournal journal(events);
        journal.records(kNow - 60'000, hosts, kNow);
        for (int i = 0; i < kNew; ++i) writeCursorRecord(events, next++);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            controller::CursorConnection::journalPassOf(journal.records(kNow - 60'000, hosts, kNow), kNow));
    }
    fs::remove_all(root);
}
BENCHMARK(CursorRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds the records in memory and derives the pass once, outside the loop, so neither file
// reading nor derivation enters the time. Each iteration applies that same pass to the same
// connection.
void CursorPass(benchmark::State& state) {
    ensureApplication();
    const auto root = temporaryFolder();
    fs::create_directories(root / "support");
    std::ofstream(root / "support/control.json") << R"({"enabled": true, "since": 0})";
    connections::CursorEventJournal::Result reading;
    for (int i = 0; i < kCovered + kNew; ++i) {
        activity::EditorEventRelayRecord record;
        record.event = i % 2 ? "stop" : "beforeSubmitPrompt";
        record.session = hexId(i / 20);
        record.turn = hexId(i / 2);
        record.status = i % 2 ? std::optional<std::string>("completed") : std::nullopt;
        record.observedAt = kNow - 30'000 + i;
        record.hostPid = 4100 + i % 4;
        reading.records.push_back(record);
    }
    controller::CursorConnection::Dependencies deps;
    // Captures `root` by reference, so `root` must outlive the connection; it does, being declared
    // first.
    deps.makeInstaller = [&] {
        return std::optional(connections::EditorEventRelayInstaller(root / "hooks.json", root / "support", root / "relay"));
    };
    deps.scheduler = std::make_shared<connections::QtDelayedWorkScheduler>(nullptr);
    deps.background = controller::inlineRunner();
    controller::CursorConnection connection(std::move(deps), {});
    connection.checkCursorRelay();
    connection.startCursorJournal();
    const auto pass = controller::CursorConnection::journalPassOf(reading, kNow);
    for (auto _ : state) connection.applyJournalPass(pass, kNow);
    fs::remove_all(root);
}
BENCHMARK(CursorPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The argument picks the half to time: 0 repeats the derivation, 1 derives once and repeats only
// the application. Both start from the same 4,010 events.
void DesktopPass(benchmark::State& state) {
    ensureApplication();
    const auto root = temporaryFolder();
    connections::DesktopPluginInstaller installer(root, root / "resources", root / "helper", root / "support");
    // An output stream creates no directories, so the parent must exist before the control file is
    // written.
    fs::create_directories(installer.controlFile().parent_path());
    std::ofstream(installer.controlFile()) << R"({"enabled": true, "since": 0})";
    controller::DesktopConnection::Dependencies deps(installer);
    deps.desktopClientLaunch = [](std::int32_t) { return bench::desktopClientLaunchedAnHourAgo(kNow); };
    deps.nowMs = [] { return kNow; };
    deps.background = controller::inlineRunner();
    controller::DesktopConnection connection(std::move(deps), {});
    connection.restoreDesktopConnectionState();
    std::vector<activity::DesktopExperimentEvent> events;
    for (int i = 0; i < kCovered + kNew; ++i) events.push_back(bench::desktopEvent(i, kNow));
    controller::DesktopConnection::CueMemories memories;
    // The static derivation gets its clock and launch lookup from here, not from `deps`. The
    // lookup ignores the pid, so hosts 812 and 813 get the same answer: an hour before kNow, well
    // ahead of the first event at 50 s before it.
    const controller::DesktopConnection::PassContext context{
        kNow, 0, 0, [](std::int32_t) { return bench::desktopClientLaunchedAnHourAgo(kNow); }};
    if (state.range(0) == 0) {
        for (auto _ : state) benchmark::DoNotOptimize(controller::DesktopConnection::journalPassOf(events, true, context, memories));
    } else {
        const auto pass = controller::DesktopConnection::journalPassOf(events, true, context, memories);
        for (auto _ : state) connection.applyJournalPass(pass);
    }
    fs::remove_all(root);
}
BENCHMARK(DesktopPass)->ArgName("main")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
