// What the desktop connection's background passes cost the main thread, at the size of a busy day.
// - DesktopJournalCycle: one 2-second journal cycle over 4,000 merged events plus 10 new event
//   files, while the connection waits for the desktop client's relaunch after a plugin update, with
//   a process table of 2,000 (each entry as costly to look at as a real one: owner and executable
//   from /proc). The read, the relaunch lookup and the pass together.
// - DesktopHealthCheck: one 60-second health check (the client located, the hook log rotated, the
//   installed plugin checked against the bundled one).
// Each reports the main thread's share as its time and the background's share as "background_ms".
// Target: the main thread's share at most 2 ms.
#include "app/activity/DesktopExperimentEvent.h"
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/controller/DesktopConnection.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/ProcessTable.h"
#include "app/terminals/AgentHostLocator.h"
#include "bench/controller/ControllerBenchSupport.h"
#include "tests/common/BuildTree.h"
#include "tests/common/TemporaryHome.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quorvin;
using bench::ensureApplication;
using Clock = std::chrono::steady_clock;

constexpr double kNow = 1'800'000'000'000.0;
constexpr int kMerged = 4000;
constexpr int kNew = 10;
constexpr int kProcesses = 2000;

// Work scheduled by the connection, run when the benchmark says: each loop's next step by its delay.
class ManualScheduler : public connections::DelayedWorkScheduler {
public:
    struct Item : WorkItem {
        double delay = 0;
        std::function<void()> work;
        void cancel() override { work = nullptr; }
    };
    std::shared_ptr<WorkItem> schedule(double delaySeconds, std::function<void()> work) override {
        auto item = std::make_shared<Item>();
        item->delay = delaySeconds;
        item->work = std::move(work);
        m_items.push_back(item);
        return item;
    }
    // Runs what is scheduled with that delay (and not cancelled); work scheduled meanwhile waits.
    void run(double delaySeconds) {
        auto items = std::exchange(m_items, {});
        for (const auto& item : items) {
            if (item->delay != delaySeconds) {
                m_items.push_back(item);
            } else if (auto work = std::exchange(item->work, nullptr)) {
                work();
            }
        }
    }

private:
    std::vector<std::shared_ptr<Item>> m_items;
};

// Runs the background work at once, on this thread, and keeps how long it took apart.
struct SplitTime {
    Clock::duration background{};
    controller::BackgroundRunner runner() {
        return [this](std::function<void()> work, std::function<void()> then) {
            const auto start = Clock::now();
            work();
            background += Clock::now() - start;
            then();
        };
    }
};

// A process table of kProcesses entries, each looked at as the relaunch lookup does (owner, then
// executable; here always this process), one of them the desktop client launched an hour ago.
std::optional<double> launchInFakeProcessTable(const std::string&) {
    const pid_t self = ::getpid();
    std::optional<double> launch;
    for (int entry = 0; entry < kProcesses; ++entry) {
        if (support::processOwner(self) != ::getuid()) continue;
        const auto executable = support::processExecutablePath(self);
        if (!executable || entry != kProcesses / 2) continue;
        if (support::processStartTimeMilliseconds(self)) launch = kNow - 3'600'000;
    }
    return launch;
}

void writeEvent(const fs::path& events, int index) {
    std::ofstream(events / ("E" + std::to_string(index) + ".json")) << activity::toJson(bench::desktopEvent(index, kNow)).dump();
}

// A desktop connection switched on in a temporary home, its plugin installed and updated an hour
// after the client started: it waits for the client's relaunch.
struct Desk {
    quorvin::testing::TemporaryHome home;
    connections::DesktopPluginInstaller installer{home.path(),
                                                  quorvin::testing::sourceRoot() / "resources/DesktopPlugin",
                                                  home / "bundle/DesktopHook", home / "support"};
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    SplitTime split;
    std::unique_ptr<controller::DesktopConnection> connection;

    Desk() {
        ensureApplication();
        fs::create_directories(home / "bundle");
        std::ofstream(home / "bundle/DesktopHook") << "#!/bin/sh\nexit 0\n";
        fs::permissions(home / "bundle/DesktopHook", fs::perms(0755));
        try {
            installer.install();
        } catch (const std::exception&) {
            fs::create_directories(installer.pluginDirectory());  // the check then reports the plugin
        }
        desktopClientBundle(home / "Applications/ChatGPT.app");
        fs::create_directories(installer.validationDirectory() / "events");
        std::ofstream(installer.controlFile()) << R"({"enabled": true, "since": 0})";
        platform::PreferenceStore().setNumber(controller::DesktopConnection::kVerificationSinceKey,
                                              kNow - 1000);

        controller::DesktopConnection::Dependencies deps(installer);
        deps.locateHost = [](terminals::AgentConnectionTool tool, std::optional<std::string> preferred) {
            const auto locator =
                terminals::AgentHostLocator::production({}, {}, [](const std::optional<std::string>& bundle) {
                    std::optional<fs::path> path;
                    if (bundle) path = *bundle;
                    return connections::checkDesktopApp(path);
                });
            const auto found = locator.locate(tool, preferred);
            // The client is where the benchmark put it, whatever the signature check says.
            if (std::holds_alternative<std::string>(found)) return found;
            return terminals::AgentHostLocator::Result(
                (fs::path(std::getenv("HOME")) / "Applications/ChatGPT.app").string());
        };
        deps.hostLaunchDate = launchInFakeProcessTable;
        deps.desktopClientLaunch = [](std::int32_t) { return bench::desktopClientLaunchedAnHourAgo(kNow); };
        deps.hostIsAlive = [](std::int32_t) { return true; };
        deps.nowMs = [] { return kNow; };
        deps.preferences = platform::PreferenceStore();
        deps.scheduler = scheduler;
        deps.background = split.runner();
        deps.hookEventLog = home / "hook-events.log";
        std::ofstream(*deps.hookEventLog) << std::string(4096, 'x') << '\n';
        connection = std::make_unique<controller::DesktopConnection>(std::move(deps),
                                                                     controller::ConnectionCallbacks{});
        connection->restoreDesktopConnectionState();
    }

    static void desktopClientBundle(const fs::path& path) {
        fs::create_directories(path / "Contents/MacOS");
        fs::create_directories(path / "Contents/Resources");
        std::ofstream(path / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "  <key>CFBundleExecutable</key>\n  <string>ChatGPT</string>\n"
               "  <key>CFBundleIdentifier</key>\n  <string>com.openai.codex</string>\n</dict>\n</plist>\n";
        for (const auto* program : {"Contents/MacOS/ChatGPT", "Contents/Resources/codex"}) {
            std::ofstream(path / program) << "#!/bin/sh\n";
            fs::permissions(path / program, fs::perms(0755));
        }
    }

    // Runs the loop step scheduled with that delay; answers the main thread's share of it.
    Clock::duration mainThreadShareOf(double delaySeconds) {
        split.background = {};
        const auto start = Clock::now();
        scheduler->run(delaySeconds);
        return Clock::now() - start - split.background;
    }
};

void reportBackground(benchmark::State& state, Clock::duration background) {
    state.counters["background_ms"] = benchmark::Counter(
        std::chrono::duration<double, std::milli>(background).count(), benchmark::Counter::kAvgIterations);
}

void DesktopJournalCycle(benchmark::State& state) {
    Desk desk;
    const auto events = desk.installer.validationDirectory() / "events";
    for (int i = 0; i < kMerged; ++i) writeEvent(events, i);
    desk.scheduler->run(0);  // the first cycle merges the files into the checkpoint
    if (!desk.connection->desktopAwaitingRelaunchAt()) state.SkipWithError("not waiting for a relaunch");
    int next = kMerged;
    Clock::duration background{};
    for (auto _ : state) {
        for (int i = 0; i < kNew; ++i) writeEvent(events, next++);
        const auto main = desk.mainThreadShareOf(controller::DesktopConnection::kJournalIntervalSeconds);
        background += desk.split.background;
        state.SetIterationTime(std::chrono::duration<double>(main).count());
    }
    reportBackground(state, background);
    if (desk.connection->narrativeDesktopAgents().empty()) state.SkipWithError("no events passed");
}
BENCHMARK(DesktopJournalCycle)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void DesktopHealthCheck(benchmark::State& state) {
    Desk desk;
    desk.connection->startDesktopMaintenance();
    desk.scheduler->run(0);
    Clock::duration background{};
    for (auto _ : state) {
        const auto main = desk.mainThreadShareOf(controller::DesktopConnection::kMaintenanceIntervalSeconds);
        background += desk.split.background;
        state.SetIterationTime(std::chrono::duration<double>(main).count());
    }
    reportBackground(state, background);
}
BENCHMARK(DesktopHealthCheck)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
