// shell_pause_benchmark [rounds=10]: the pause's delay end to end on the staged Quorvin, in a
// private session (its own D-Bus bus standing in for both buses, a headless PipeWire, a temporary
// home, Qt's offscreen platform), in podcast mode with mpv and its MPRIS script playing. Claude
// Code's hooks are installed in that home and run as Claude Code runs them: the installed command
// through /bin/sh, the event's JSON on standard input.
//
// Per round: UserPromptSubmit (the agent works; mpv plays again), then, at a random point of the
// coordinator's quarter-second tick, Stop. Measured from the start of the hook command to mpv's
// PlaybackStatus change as the bus delivers it:
//   pause:  Stop → "Paused"; target countdown 5 s + banner opening 0.28 s + at most 0.3 s
//   resume: UserPromptSubmit → "Playing" (not to get worse than 0.19–0.22 s)
// and, for the pause, where the time goes: the hook command itself; from its end to the banner (the
// program's log line: receiver, controller, the coordinator's look); from the end of countdown and
// opening (banner + 5.28 s) to the now-playing helper's command run on the bus (its connection's
// Hello: the tick that ends the countdown, the reading of the owner, the start of the run); the
// command run up to its Pause call; the player's answer. Medians.
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/ReceiverToken.h"
#include "bench/common/ProcessMeasures.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"
#include "tests/common/BuildTree.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quorvin::testing::HeadlessPipeWire;
using Json = nlohmann::json;

const std::string kProgram = (quorvin::testing::stageRoot() / "bin/Quorvin").string();
constexpr char kMprisScript[] = "/usr/lib/mpv-mpris/mpris.so";
constexpr char kSession[] = "bench-session-5e1d";
constexpr double kCountdownSeconds = 5.0;
constexpr double kOpeningSeconds = 0.28;
constexpr double kPauseBudgetSeconds = 0.3;

// Seconds on the wall clock: the one clock the bus monitor, this process and the program's log
// (converted from its monotonic stamps) share.
double wallNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = 1ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(step.count()));
        QThread::msleep(static_cast<unsigned long>(step.count()));
    }
    return condition();
}

// One message on the bus as the monitor saw it: when (the bus daemon's wall clock), its kind
// ("method call", "signal", ...), sender, member, and the text of its arguments.
struct BusMessage {
    double at = 0;
    std::string kind, sender, member, body;
};

// `dbus-monitor` on the private bus, read as it goes.
class BusMonitor {
public:
    bool start() {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start("dbus-monitor", {"--session"});
        return m_process.waitForStarted(5000);
    }
    ~BusMonitor() {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    const std::vector<BusMessage>& messages() {
        m_pending += m_process.readAllStandardOutput().toStdString();
        for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
            const auto line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (line.starts_with("   ")) {
                if (!m_messages.empty()) m_messages.back().body += line + "\n";
                continue;
            }
            const auto time = line.find(" time=");
            if (time == std::string::npos) continue;
            BusMessage message;
            message.kind = line.substr(0, time);
            message.at = std::stod(line.substr(time + 6));
            message.sender = field(line, "sender=", ' ');
            message.member = field(line, "member=", ' ');
            m_messages.push_back(std::move(message));
        }
        return m_messages;
    }

    // The first message after `since` that matches.
    std::optional<BusMessage> first(double since, const std::function<bool(const BusMessage&)>& matches) {
        for (const auto& message : messages())
            if (message.at >= since && matches(message)) return message;
        return std::nullopt;
    }
    // When mpv's PlaybackStatus first changed to `status` after `since`.
    std::optional<double> statusChange(const std::string& status, double since) {
        const auto change = first(since, [&](const BusMessage& message) {
            return message.kind == "signal" && message.member == "PropertiesChanged" &&
                   message.body.find("\"PlaybackStatus\"") != std::string::npos &&
                   message.body.find("string \"" + status + "\"") != std::string::npos;
        });
        return change ? std::optional<double>(change->at) : std::nullopt;
    }

private:
    static std::string field(const std::string& line, const std::string& key, char end) {
        const auto start = line.find(key);
        if (start == std::string::npos) return {};
        const auto from = start + key.size();
        return line.substr(from, line.find(end, from) - from);
    }
    QProcess m_process;
    std::string m_pending;
    std::vector<BusMessage> m_messages;
};

double median(std::vector<double> values) { return quorvin::bench::median(std::move(values)); }

std::string playerctlStatus() {
    QProcess playerctl;
    playerctl.start("playerctl", {"--player=mpv", "status"});
    playerctl.waitForFinished(5000);
    return playerctl.readAllStandardOutput().trimmed().toStdString();
}

// The staged program with its log read as it comes; each log line starts with its monotonic time.
class Program {
public:
    explicit Program(const QProcessEnvironment& environment) {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QString::fromStdString(kProgram), {});
    }
    ~Program() {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) m_process.kill();
    }
    bool started() { return m_process.waitForStarted(5000); }
    // The wall time of the first log line after `since` that contains `text`.
    std::optional<double> logged(const std::string& text, double since) {
        m_log += m_process.readAllStandardError().toStdString();
        std::size_t start = 0;
        for (auto end = m_log.find('\n'); end != std::string::npos; start = end + 1, end = m_log.find('\n', start)) {
            const auto line = m_log.substr(start, end - start);
            if (line.find(text) == std::string::npos) continue;
            char* rest = nullptr;
            const double monotonic = std::strtod(line.c_str(), &rest);
            if (rest == line.c_str()) continue;
            const double at = monotonic + m_wallMinusMonotonic;
            if (at >= since) return at;
        }
        return std::nullopt;
    }
    const std::string& log() {
        m_log += m_process.readAllStandardError().toStdString();
        return m_log;
    }

private:
    QProcess m_process;
    std::string m_log;
    double m_wallMinusMonotonic = wallNow() - monotonicNow();
};

bool receiverAccepts(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(200);
}

struct HookRun {
    double started = 0;
    double ended = 0;
};

// Runs the installed hook command for one event as Claude Code does.
HookRun hook(const Json& hooks, const std::string& event, const QProcessEnvironment& environment, const std::string& cwd) {
    const auto command = hooks[event][0]["hooks"][0]["command"].get<std::string>();
    const Json payload = {{"session_id", kSession}, {"hook_event_name", event}, {"cwd", cwd}};
    QProcess process;
    process.setProcessEnvironment(environment);
    HookRun run;
    run.started = wallNow();
    process.start("/bin/sh", {"-c", QString::fromStdString(command)});
    process.write(QByteArray::fromStdString(payload.dump()));
    process.closeWriteChannel();
    process.waitForFinished(10000);
    run.ended = wallNow();
    return run;
}

// Lets `seconds` pass while the event loop runs.
void wait(double seconds) { quorvin::bench::runEventLoop(static_cast<int>(seconds * 1000)); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QCoreApplication application(argc, argv);
    HeadlessPipeWire graph;
    if (!graph.failure().empty()) return std::fprintf(stderr, "no private session: %s\n", graph.failure().c_str()), 1;
    if (!std::filesystem::exists(kMprisScript)) return std::fprintf(stderr, "mpv's MPRIS script is not installed\n"), 1;

    const int port = quorvin::bench::freePort();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(port));
    environment.insert("QT_MESSAGE_PATTERN", "%{time boot} %{category} %{message}");

    quorvin::platform::PreferenceStore store;
    store.setText("dailyMediaMode", "播客");
    store.setText("firstUseDisposition", "returningUser");
    const auto telemetry = quorvin::support::telemetryToken();
    if (!telemetry) return std::fprintf(stderr, "no telemetry token\n"), 1;
    const std::filesystem::path stage = quorvin::testing::stageRoot();
    quorvin::connections::ClaudeCodeHookInstaller installer({stage / "share/quorvin", stage / "libexec/quorvin"}, *telemetry);
    installer.install();
    const Json hooks = Json::parse(std::ifstream(installer.settingsPath()))["hooks"];

    BusMonitor bus;
    if (!bus.start()) return std::fprintf(stderr, "dbus-monitor did not start\n"), 1;
    const auto tone = graph.writeTone(440, 0.5, 4);
    graph.spawn({"mpv", "--no-config", std::string("--script=") + kMprisScript, "--ao=pipewire", "--no-video",
                 "--loop-file=inf", tone},
                "mpv.log");
    if (!eventually([] { return playerctlStatus() == "Playing"; }, 20s, 50ms))
        return std::fprintf(stderr, "mpv never played\n"), 1;

    Program program(environment);
    if (!program.started() || !eventually([&] { return receiverAccepts(port); }, 20s, 20ms))
        return std::fprintf(stderr, "the program did not start:\n%s\n", program.log().c_str()), 1;
    wait(3);  // its start-up work done
    const auto cwd = graph.directory();
    hook(hooks, "SessionStart", environment, cwd);

    struct Stages {
        std::vector<double> total, hook, toBanner, toCommand, command, player;
    } pause;
    std::vector<double> resume;
    std::mt19937 random(38);  // fixed, so runs compare
    std::uniform_real_distribution<double> phase(0.0, 0.25);
    for (int round = 0; round < rounds; ++round) {
        const auto prompt = hook(hooks, "UserPromptSubmit", environment, cwd);
        if (round > 0) {
            if (!eventually([&] { return bus.statusChange("Playing", prompt.started).has_value(); }, 15s))
                return std::fprintf(stderr, "mpv never played again in round %d\n%s\n", round, program.log().c_str()), 1;
            resume.push_back(*bus.statusChange("Playing", prompt.started) - prompt.started);
        }
        // The program has seen the agent work; the turn ends at any point of the coordinator's tick.
        wait(1.5 + phase(random));

        const auto stop = hook(hooks, "Stop", environment, cwd);
        if (!eventually([&] { return bus.statusChange("Paused", stop.started).has_value(); }, 15s))
            return std::fprintf(stderr, "mpv never paused in round %d\n%s\n", round, program.log().c_str()), 1;
        const double paused = *bus.statusChange("Paused", stop.started);
        pause.total.push_back(paused - stop.started);
        pause.hook.push_back(stop.ended - stop.started);
        // The helper's command run starts with its own connection's Hello.
        const auto pauseCall = bus.first(stop.started, [](const BusMessage& m) { return m.member == "Pause"; });
        const auto banner = program.logged("显示工作交接提醒", stop.started);
        if (banner && pauseCall) {
            std::optional<double> commandStart;
            for (const auto& message : bus.messages())
                if (message.member == "Hello" && message.at > *banner && message.at <= pauseCall->at) commandStart = message.at;
            pause.toBanner.push_back(*banner - stop.ended);
            pause.player.push_back(paused - pauseCall->at);
            if (commandStart) {
                pause.toCommand.push_back(*commandStart - *banner);
                pause.command.push_back(pauseCall->at - *commandStart);
            }
        }
        std::printf("round %d: pause %.3f s after the hook started\n", round + 1, paused - stop.started);
        std::fflush(stdout);
    }

    const double budget = kCountdownSeconds + kOpeningSeconds + kPauseBudgetSeconds;
    const double total = median(pause.total);
    std::printf("\nStop hook → mpv Paused: %.3f s (median of %d; target ≤ %.2f s = countdown %.1f + opening %.2f + %.1f) %s\n",
                total, rounds, budget, kCountdownSeconds, kOpeningSeconds, kPauseBudgetSeconds, total <= budget ? "ok" : "MISSED");
    std::printf("  beyond countdown and opening: %.0f ms\n", (total - kCountdownSeconds - kOpeningSeconds) * 1000);
    const auto report = [](const char* name, const std::vector<double>& values, double minus = 0) {
        if (values.empty()) return std::printf("  %-44s no figure\n", name), void();
        std::printf("  %-44s %7.1f ms (median of %zu)\n", name, (median(values) - minus) * 1000, values.size());
    };
    report("hook command (sh, poster, receiver's answer)", pause.hook);
    report("hook's end → banner (controller, coordinator)", pause.toBanner);
    report("banner + 5.28 s → helper's command run", pause.toCommand, kCountdownSeconds + kOpeningSeconds);
    report("helper's command run up to its Pause call", pause.command);
    report("Pause call → PlaybackStatus Paused (mpv)", pause.player);
    std::printf("UserPromptSubmit hook → mpv Playing: %.0f ms (median of %zu; was 190–220 ms)\n", median(resume) * 1000,
                resume.size());
    return 0;
}
