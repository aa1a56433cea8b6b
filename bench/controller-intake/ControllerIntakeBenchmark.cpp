// Drives a live controller with 1,000 Claude Code events over its real loopback receivers (hook
// events and, for every permission, the tool decision by telemetry) and reports:
//   - event-to-state: from sending a request to the controller publishing the new event line
//     (median, 99th percentile, maximum; the median should stay at or below 1 ms);
//   - the spacing of ledger writes (the file is replaced at most once per 0.35 s);
//   - the longest stall of the controller's thread while the ledger and the spool are written
//     (a 1 ms timer's largest lateness; should stay below 2 ms), and the same stall without the
//     time the thread stood ready but waited for a processor, which on a busy machine tells the
//     thread's own work and its waits for the disk apart from other programs' load; the same probe
//     on an idle event loop before the controller starts shows what the machine alone adds.
// The controller is built as the application builds it and its thread waits in an event loop.
// Run: build/bench/controller_intake_benchmark
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/inotify.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/controller/AudioController.h"
#include "app/platform/audio/FakeCueEngine.h"
#include "app/support/ReceiverToken.h"
#include "app/support/Uuid.h"
#include "app/terminals/GhosttyForegroundMonitor.h"
#include "bench/common/ProcessMeasures.h"
#include "tests/common/BuildTree.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/TemporaryHome.h"

using namespace quorvin;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

constexpr int kEvents = 1000;

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string hookRequest(const std::string& token, const std::string& event, const std::optional<std::string>& toolUse) {
    Json body = {{"hook_event_name", event},
                 {"session_id", "bench-session-1"},
                 {"event_id", support::uuidString()},
                 {"observed_at", wallSeconds()}};
    if (toolUse) {
        body["tool_use_id"] = *toolUse;
        body["tool_name"] = "Bash";
    }
    const auto text = body.dump();
    return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nx-velmoraine-agent: claudeCode\r\nx-velmoraine-token: " + token +
           "\r\nConnection: close\r\n\r\n" + text;
}

std::string decisionRequest(const std::string& token, const std::string& toolUse) {
    Json attributes = Json::array();
    for (const auto& [key, value] : std::map<std::string, std::string>{{"event.name", "tool_decision"},
                                                                        {"session.id", "bench-session-1"},
                                                                        {"decision", "accept"},
                                                                        {"source", "user_temporary"},
                                                                        {"tool_use_id", toolUse}})
        attributes.push_back({{"key", key}, {"value", {{"stringValue", value}}}});
    const auto text = Json{{"resourceLogs", {{{"scopeLogs", {{{"logRecords", {{{"attributes", attributes}}}}}}}}}}}.dump();
    return "POST /v1/logs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
           token + "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

// Times at which the ledger file was replaced (renamed into place).
class LedgerWatch {
public:
    explicit LedgerWatch(const std::string& folder) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd polled{m_fd, POLLIN, 0};
                if (::poll(&polled, 1, 20) > 0) readEvents();
            }
        });
    }
    ~LedgerWatch() {
        stop();
        ::close(m_fd);
    }
    // Every replacement so far: the watch ends and takes what the kernel still holds for it.
    std::vector<Clock::time_point> writes() {
        stop();
        readEvents();
        return m_writes;
    }

private:
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void readEvents() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length; (length = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_MOVED_TO) && event->len && std::string(event->name) == "claude-sessions.json") {
                    m_writes.push_back(Clock::now());
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::vector<Clock::time_point> m_writes;  // the watch thread's until it is stopped
    std::thread m_thread;
};

// The calling thread's time spent ready to run but waiting for a processor, from the scheduler's
// statistics (0 where the kernel keeps none).
class RunQueueWait {
public:
    RunQueueWait() : m_fd(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait() {
        if (m_fd >= 0) ::close(m_fd);
    }
    RunQueueWait(const RunQueueWait&) = delete;
    RunQueueWait& operator=(const RunQueueWait&) = delete;
    double milliseconds() const {
        char text[128] = {};
        if (m_fd < 0 || ::pread(m_fd, text, sizeof text - 1, 0) <= 0) return 0;
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
        return static_cast<double>(waiting) / 1e6;
    }

private:
    int m_fd;
};

// The calling thread's largest lateness on a 1 ms timer while it runs, with and without the time
// the thread waited for a processor in between.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        m_longestMs = m_longestOwnMs = 0;
        m_lastTick = Clock::now();
        m_lastWaitMs = m_runQueue.milliseconds();
        m_timer.start(1);
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return m_longestMs; }
    double longestOwnMs() const { return m_longestOwnMs; }

private:
    void tick() {
        const auto now = Clock::now();
        const double waitMs = m_runQueue.milliseconds();
        const double lateMs = std::chrono::duration<double, std::milli>(now - m_lastTick).count() - 1.0;
        m_longestMs = std::max(m_longestMs, lateMs);
        m_longestOwnMs = std::max(m_longestOwnMs, lateMs - (waitMs - m_lastWaitMs));
        m_lastTick = now;
        m_lastWaitMs = waitMs;
    }
    const RunQueueWait m_runQueue;
    QTimer m_timer;
    Clock::time_point m_lastTick;
    double m_lastWaitMs = 0;
    double m_longestMs = 0;
    double m_longestOwnMs = 0;
};

double percentile(std::vector<double> values, double share) {
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The probe on an event loop with nothing to do first: what the machine alone makes of it.
    StallProbe probe;
    probe.start();
    bench::runEventLoop(1000);
    probe.stop();
    const double idleStallMs = probe.longestMs();
    const double idleOwnStallMs = probe.longestOwnMs();

    testing::TemporaryHome home;
    const auto token = support::receiverToken();
    const auto telemetryToken = support::telemetryToken();  // Claude Code's telemetry has a token of its own
    if (!token || !telemetryToken) return 1;
    const std::filesystem::path stage = quorvin::testing::stageRoot();
    connections::ClaudeCodeHookInstaller({stage / "share/quorvin", stage / "libexec/quorvin"}, *telemetryToken).install();

    auto deps = controller::AudioController::Dependencies::production();
    deps.eventBridgePort = 0;
    deps.telemetryPort = 0;
    deps.makeForegroundMonitor = [](auto, auto) { return std::unique_ptr<terminals::GhosttyForegroundMonitor>(); };
    deps.readMediaOwner = []() -> QCoro::Task<std::optional<handoff::MediaSourceObservation>> { co_return std::nullopt; };
    deps.readExternalAudioLock = [] { return std::optional<bool>(false); };
    deps.log = {};
    // Built as the application builds it, cue sounds decoded at the start, on an engine that plays
    // nothing.
    deps.makeCueEngine = [] { return std::make_unique<platform::audio::FakeCueEngine>(); };
    controller::AudioController controller(true, true, true, std::move(deps));
    if (!controller.claudeCodeIntegrationEnabled()) {
        std::fprintf(stderr, "Claude Code hooks not recognised\n");
        return 1;
    }
    std::filesystem::create_directories(std::filesystem::path(controller.ledgerPath()).parent_path());
    LedgerWatch ledgerWatch(std::filesystem::path(controller.ledgerPath()).parent_path().string());

    // Every published event line, stamped on the controller's thread.
    std::mutex mutex;
    std::condition_variable published;
    std::vector<Clock::time_point> stateTimes;
    QObject::connect(&controller, &controller::AudioController::lastCodexEventDescriptionChanged, [&] {
        std::lock_guard lock(mutex);
        stateTimes.push_back(Clock::now());
        published.notify_all();
    });


    const auto hookPort = controller.eventBridgePort();
    const auto telemetryPort = controller.telemetryBridgePort();
    std::vector<double> latencies;
    QEventLoop loop;
    std::thread client([&] {
        for (int index = 0; index < kEvents; ++index) {
            const auto toolUse = "toolu_" + std::to_string(index / 4);
            std::string request;
            std::uint16_t port = hookPort;
            switch (index % 4) {
            case 0: request = hookRequest(*token, "UserPromptSubmit", std::nullopt); break;
            case 1: request = hookRequest(*token, "PermissionRequest", toolUse); break;
            case 2: request = decisionRequest(*telemetryToken, toolUse); port = telemetryPort; break;
            default: request = hookRequest(*token, "Stop", std::nullopt); break;
            }
            const auto sent = Clock::now();
            testing::LoopbackClient connection(port);
            connection.send(request);
            std::unique_lock lock(mutex);
            if (!published.wait_for(lock, std::chrono::seconds(5), [&] { return stateTimes.size() > static_cast<std::size_t>(index); })) {
                std::fprintf(stderr, "event %d was not published\n", index);
                std::exit(1);
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(stateTimes[static_cast<std::size_t>(index)] - sent).count());
            lock.unlock();
            connection.readToEnd(std::chrono::seconds(2));
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    double load[1] = {0};
    ::getloadavg(load, 1);
    probe.start();
    loop.exec();
    client.join();
    bench::runEventLoop(800);  // lets the last save run out
    probe.stop();
    controller.waitForLedgerWrites();

    const auto writes = ledgerWatch.writes();
    double closestWritesMs = 1e9;
    for (std::size_t i = 1; i < writes.size(); ++i) {
        closestWritesMs = std::min(closestWritesMs, std::chrono::duration<double, std::milli>(writes[i] - writes[i - 1]).count());
    }
    std::printf("events                 %d\n", kEvents);
    std::printf("event-to-state median  %.3f ms (target <= 1 ms)\n", percentile(latencies, 0.5));
    std::printf("event-to-state p99     %.3f ms\n", percentile(latencies, 0.99));
    std::printf("event-to-state max     %.3f ms\n", percentile(latencies, 1.0));
    std::printf("ledger writes          %zu, closest two %.1f ms apart (target >= 350 ms)\n", writes.size(),
                writes.size() > 1 ? closestWritesMs : 0.0);
    std::printf("longest thread stall   %.3f ms (target < 2 ms)\n", probe.longestMs());
    std::printf("  without processor wait %.3f ms (load average %.2f at the start)\n", probe.longestOwnMs(), load[0]);
    std::printf("same probe, idle loop  %.3f ms, without processor wait %.3f ms (this machine's floor)\n",
                idleStallMs, idleOwnStallMs);
    return 0;
}
