#pragma once
// A controller with a fake for every collaborator: a timeline that drives both clocks and every
// sleep, a preference store in a temporary home, receivers on free ports, recorded cues and logs.
#include <QCoreApplication>
#include <QCoroTask>

#include <algorithm>
#include <coroutine>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/controller/AudioController.h"
#include "app/language/FailureText.h"
#include "app/platform/PreferenceStore.h"
#include "app/terminals/GhosttyForegroundMonitor.h"
#include "tests/app/controller/ControllerTestSupport.h"
#include "tests/common/BuildTree.h"
#include "tests/common/FileInspection.h"
#include "tests/common/SleepTimeline.h"
#include "tests/common/TemporaryHome.h"

namespace quorvin::testing {

inline QCoreApplication& controllerTestApplication() {
    // A program that shows views has made its own (GUI) application already.
    if (auto* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "controller_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Wall clock and monotonic clock move together; sleeps end only when the test advances time.
class FakeTimeline : public SleepTimeline {
public:
    static constexpr double kStartUptime = 5'000.0;
    static constexpr double kStartWall = 1'900'000'000.0;  // seconds since 1970

    FakeTimeline() : SleepTimeline(kStartUptime) {}
    double uptime() const { return now; }
    double wall() const { return kStartWall + (now - kStartUptime); }
};

inline const std::string kTestToken(64, 'a');
inline const std::string kTelemetryTestToken(64, 'b');

inline const sound::Source kPlayer{7, 4242, "Player · PID 4242", std::nullopt, std::nullopt};

// A sound session that takes over nothing: it reports what the test sets.
class FakeSession : public sound::LabAudioSession {
public:
    sound::AudioBindingDiagnosticRequest request;
    bool running = false;
    bool stopConfirmed = true;
    bool verified = false;

    nlohmann::json routeTiming() const override { return nlohmann::json::object(); }
    std::string lastMeasurement() const override { return {}; }
    std::string formatSummary() const override { return {}; }
    std::optional<sound::AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override {
        return running ? std::optional(request) : std::nullopt;
    }
    bool hasVerifiedAudio() const override { return verified; }
    std::optional<sound::AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override { return std::nullopt; }
    bool lastStopConfirmed() const override { return stopConfirmed; }
    void start(const sound::Source& source, bool, std::optional<platform::audio::ObjectId>) override {
        running = true;
        request.sourcePID = source.pid;
    }
    void stop() override { running = false; }
};

// The Codex command line as the controller's link sees it: a shell connector and an app-server
// observer that record what they are asked.
struct FakeCodex {
    struct Observer : controller::CodexLink::Observer {
        explicit Observer(std::vector<std::string>& log) : log(log) {}
        void connect(const connections::ManagedCodexRegistration& registration) override {
            log.push_back("connect " + registration.terminalSurfaceID);
        }
        void disconnect(const std::string& terminal) override { log.push_back("disconnect " + terminal); }
        void cancelAll() override { log.push_back("cancelAll"); }
        std::vector<std::string>& log;
    };

    bool installed = false;
    std::optional<std::string> installFailure;
    std::vector<std::string> installs;  // the fallback executable of each install, "-" for none
    int removals = 0;
    int observersMade = 0;
    std::vector<std::string> observerLog;
    controller::CodexLink::ObserverCallbacks observer;  // the latest observer's report roads

    controller::CodexLink::Dependencies dependencies() {
        controller::CodexLink::Dependencies deps;
        deps.makeShellConnector = [this]() -> controller::CodexLink::ShellConnector {
            return {[this](const std::optional<std::string>& fallback) {
                        if (installFailure) throw language::SentenceError(*installFailure);
                        installs.push_back(fallback.value_or("-"));
                        installed = true;
                    },
                    [this] {
                        ++removals;
                        installed = false;
                    },
                    [this] { return installed; }, [] { return false; }};
        };
        deps.makeObserver = [this](controller::CodexLink::ObserverCallbacks callbacks)
            -> std::unique_ptr<controller::CodexLink::Observer> {
            ++observersMade;
            observer = std::move(callbacks);
            return std::make_unique<Observer>(observerLog);
        };
        return deps;
    }
};

struct ControllerHarness {
    TemporaryHome home;
    FakeTimeline timeline;
    std::optional<bool> screenLocked = false;
    int foregroundMonitorsMade = 0;
    std::vector<std::pair<controller::Earcon, bool>> cues;  // (earcon, as an event cue)
    std::vector<std::pair<std::string, std::string>> logs;  // (category, text)
    std::shared_ptr<platform::PreferenceStore> preferences = std::make_shared<platform::PreferenceStore>();
    std::vector<std::shared_ptr<FakeSession>> sessions;  // every session made, each with its own tap
    bool nextStopConfirmed = true;
    std::vector<std::function<void(std::string)>> bindingReads;  // reports the test hands back
    // Connections: where each tool's host is found (absent: missing), the Codex fakes, the time
    // of the Cursor and desktop loops, and the desktop connection (only when `desktop` is set).
    std::map<terminals::AgentConnectionTool, std::string> hosts;
    FakeCodex codex;
    std::shared_ptr<ManualClock> connectionTime = std::make_shared<ManualClock>();
    connections::CursorEventJournal::Hosts cursorHosts;
    bool desktop = false;
    std::vector<std::string> pluginPages;
    std::optional<std::string> pluginPageFailure;
    std::optional<double> desktopLaunchSeconds;

    ControllerHarness() { controllerTestApplication(); }
    // The controller under test is gone by now (it is made after the harness); its sleeping
    // coroutines end while everything they were given is still here.
    ~ControllerHarness() { timeline.wakeAll(); }

    std::filesystem::path stage() const { return quorvin::testing::stageRoot(); }

    controller::AudioController::Dependencies dependencies() {
        controller::AudioController::Dependencies deps;
        deps.locateHost = [this](terminals::AgentConnectionTool tool, const std::optional<std::string>& chosen) {
            if (chosen) return terminals::AgentHostLocator::Result(*chosen);
            if (const auto found = hosts.find(tool); found != hosts.end()) {
                return terminals::AgentHostLocator::Result(found->second);
            }
            return terminals::AgentHostLocator::Result(terminals::AgentHostLocator::Issue::missing(tool));
        };
        deps.desktopHostLaunchDate = [this](const std::string&) { return desktopLaunchSeconds; };
        deps.openPluginPage = [this](std::string url, std::string) -> QCoro::Task<std::optional<std::string>> {
            pluginPages.push_back(url);
            co_return pluginPageFailure;
        };
        if (desktop) {
            deps.desktopInstaller = connections::DesktopPluginInstaller(home.path(), home / "bundle/DesktopPlugin",
                                                                        home / "bundle/DesktopHook", home / "support");
        }
        deps.adjustDesktopConnection = [this](controller::DesktopConnection::Dependencies& desktop) {
            desktop.removeFromClient = [](const connections::DesktopPluginInstaller&,
                                          std::optional<std::string>) -> QCoro::Task<void> { co_return; };
            desktop.desktopClientLaunch = [](std::int32_t) { return std::optional<double>(); };
            desktop.hostIsAlive = [](std::int32_t) { return true; };
            desktop.nowMs = [this] { return timeline.wall() * 1000.0; };
            desktop.hookEventLog.reset();
        };
        deps.codexLink = [this] { return codex.dependencies(); };
        deps.cursorConnection = [this] {
            controller::CursorConnection::Dependencies cursor;
            cursor.makeInstaller = [this]() -> std::optional<connections::EditorEventRelayInstaller> {
                const auto relay = home / "bundle/EditorEventRelay";
                std::filesystem::create_directories(relay.parent_path());
                std::ofstream(relay) << "#!/bin/sh\necho '{}'\n";
                std::filesystem::permissions(relay, std::filesystem::perms::owner_all);
                return connections::EditorEventRelayInstaller(home / ".cursor/hooks.json",
                                                              home / "support/EditorEventRelays", relay);
            };
            cursor.hosts = [this] { return cursorHosts; };
            cursor.nowMs = [this] { return timeline.wall() * 1000.0; };
            return cursor;
        };
        deps.managedBridgePort = 0;
        deps.telemetryToken = [] { return std::optional<std::string>(kTelemetryTestToken); };
        deps.claudeHookBundle = connections::ClaudeCodeHookInstaller::Bundle{stage() / "share/quorvin",
                                                                           stage() / "libexec/quorvin"};
        deps.connectionScheduler = connectionTime;
        deps.connectionBackground = controller::inlineRunner();
        deps.makeExternalSession = [this] {
            auto session = std::make_shared<FakeSession>();
            session->request.tapUUID = "TAP-" + std::to_string(sessions.size() + 1);
            session->stopConfirmed = nextStopConfirmed;
            sessions.push_back(session);
            return std::shared_ptr<sound::LabAudioSession>(session);
        };
        deps.listExternalSources = [] { return std::vector<sound::Source>{}; };
        deps.externalClock = [this] { return timeline.uptime(); };
        deps.readMediaOwner = []() -> QCoro::Task<std::optional<handoff::MediaSourceObservation>> { co_return std::nullopt; };
        deps.readAudioBinding = [this](const sound::AudioBindingDiagnosticRequest&, QObject*,
                                       std::function<void(std::string)> done) { bindingReads.push_back(std::move(done)); };
        deps.readExternalAudioLock = [this] { return screenLocked; };
        deps.preferences = preferences;
        deps.wallClock = [this] { return timeline.wall(); };
        deps.sleep = [this](double seconds) { return timeline.sleep(seconds); };
        deps.ledgerPath = (home / "support/claude-sessions.json").string();
        deps.eventBridgePort = 0;
        deps.telemetryPort = 0;
        deps.receiverToken = [] { return std::optional<std::string>(kTestToken); };
        deps.makeForegroundMonitor = [this](auto, auto) {
            ++foregroundMonitorsMade;
            return std::unique_ptr<terminals::GhosttyForegroundMonitor>();
        };
        deps.log = [this](const std::string& category, const std::string& text) { logs.emplace_back(category, text); };
        deps.cueRequested = [this](controller::Earcon earcon, bool eventCue) { cues.emplace_back(earcon, eventCue); };
        return deps;
    }

    // Claude Code's hooks as the installer writes them into this home, from the staged bundle.
    connections::ClaudeCodeHookInstaller installClaudeHooks() {
        connections::ClaudeCodeHookInstaller installer({stage() / "share/quorvin", stage() / "libexec/quorvin"},
                                                       kTelemetryTestToken);
        installer.install();
        return installer;
    }

    std::unique_ptr<controller::AudioController> live() {
        return std::make_unique<controller::AudioController>(true, false, true, dependencies());
    }
    std::unique_ptr<controller::AudioController> preview() {
        return std::make_unique<controller::AudioController>(false, true, true, dependencies());
    }

    // The Cursor relay as the journal sees it: a Cursor host (process 4100, launched a minute ago)
    // and records of its session kCursorSession, turn kCursorTurn, observed at the time of writing.
    static constexpr std::int32_t kCursorHost = 4100;
    static constexpr const char* kCursorSession = "aaaaaaaaaaaaaaaaaaaaaa01";
    static constexpr const char* kCursorTurn = "111111111111111111111101";
    void runCursor() {
        hosts[terminals::AgentConnectionTool::cursor] = "/opt/Cursor";
        cursorHosts = {{kCursorHost, timeline.wall() * 1000.0 - 60'000}};
    }
    void writeCursorRecord(const std::string& event, std::optional<std::string> status) {
        const nlohmann::json object{{"schema", 1},
                                    {"event", event},
                                    {"session", kCursorSession},
                                    {"turn", kCursorTurn},
                                    {"observedAt", timeline.wall() * 1000.0},
                                    {"hostPID", kCursorHost},
                                    {"status", status ? nlohmann::json(*status) : nlohmann::json()}};
        const auto events = home / "support/EditorEventRelays/events";
        std::filesystem::create_directories(events);
        std::ofstream(events / ("F" + std::to_string(++cursorRecords) + ".json")) << object.dump();
    }
    // One pass of the Cursor loop, a second after the last.
    void cursorPass() {
        timeline.advance(1);
        connectionTime->advance(1);
    }
    int cursorRecords = 0;

    // Runs queued calls and finished off-thread work for a moment of real time.
    static void settle(int milliseconds = 50) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } while (std::chrono::steady_clock::now() < until);
    }
};

}  // namespace quorvin::testing
