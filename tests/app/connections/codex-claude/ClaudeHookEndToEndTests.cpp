// The hook script as Claude Code runs it: installed by the installer, started through the command
// line written into ~/.claude/settings.json, with the hook payload on standard input and the
// session's terminal as controlling terminal; the envelope must reach a live receiver.
#include "app/activity/CodexEventBridge.h"
#include "app/activity/CodexEventEnvelope.h"
#include "app/connections/codex-claude/ClaudeCodeHookInstaller.h"
#include "app/connections/codex-claude/ClaudeTelemetryBridge.h"
#include "app/support/ReceiverToken.h"
#include "app/support/Uuid.h"
#include "tests/app/connections/codex-claude/ConnectionTestFiles.h"
#include "tests/common/OtherUser.h"
#include "tests/common/TemporaryHome.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorvin;
using namespace quorvin::testing;
using Json = nlohmann::json;

namespace {

int loopbackListener(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    port = ntohs(address.sin_port);
    return fd;
}

// Quorvin's own hook-event receiver on an ephemeral loopback port, collecting what it accepts.
class LiveReceiver {
public:
    explicit LiveReceiver(const std::string& token)
        : m_bridge([](bool) {},
                   [this](activity::CodexEventEnvelope envelope) {
                       std::lock_guard lock(m_mutex);
                       m_events.push_back(std::move(envelope));
                       m_arrived.notify_all();
                   },
                   {.token = token, .port = 0}) {
        const auto started = m_bridge.start();
        if (!started) throw std::runtime_error("receiver did not start: " + started.error);
    }
    std::uint16_t port() const { return m_bridge.port(); }
    std::vector<activity::CodexEventEnvelope> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // The events once `count` have arrived, or what arrived within the time limit. Under load the
    // hook may give up waiting for the reply before the receiver has handled its request.
    std::vector<activity::CodexEventEnvelope> waitForEvents(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<activity::CodexEventEnvelope> m_events;
    activity::CodexEventBridge m_bridge;  // last: stopped before the members its closure uses
};

struct HookRun {
    int exitStatus = -1;
    std::string output;  // standard output and standard error together
    std::string terminal;
};

// Runs `command` the way Claude Code runs a command hook: through the shell, payload on standard
// input, output captured. With `withTerminal`, the child gets a pseudo-terminal as its controlling
// terminal, as a hook of an interactive session does.
HookRun runHookCommand(const std::string& command, const std::string& payload,
                       const std::vector<std::string>& environment, bool withTerminal) {
    HookRun run;
    int master = -1;
    std::string slaveName;
    if (withTerminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
        slaveName = ::ptsname(master);
        run.terminal = slaveName;
    }
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) envStrings.emplace_back(*entry);
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& text : envStrings) envp.push_back(text.data());
    envp.push_back(nullptr);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        if (withTerminal) {
            const int slave = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
            if (slave < 0) ::_exit(120);
        }
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        ::execve("/bin/sh", const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    std::size_t written = 0;
    while (written < payload.size()) {
        const ssize_t n = ::write(input[1], payload.data() + written, payload.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(input[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (master >= 0) ::close(master);
    return run;
}

class ClaudeHookEndToEnd : public ::testing::Test {
protected:
    TemporaryHome temporaryHome;
    // A home whose path would break an unquoted or double-quoted command line.
    fs::path home = temporaryHome / "it's $HOME `id` \"home\"";
    std::string token;
    std::string telemetryToken;
    std::optional<connections::ClaudeCodeHookInstaller> installer;
    Json settings;

    void SetUp() override {
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        token = support::receiverToken().value();
        telemetryToken = support::telemetryToken().value();
        // The files exactly as the build stages the application's bundle.
        const fs::path stage = QUORVIN_STAGE_DIR;
        installer.emplace(
            connections::ClaudeCodeHookInstaller::Bundle{stage / "share/quorvin", stage / "libexec/quorvin"},
            telemetryToken);
        installer->install();
        settings = Json::parse(readText(home / ".claude/settings.json"));
    }

    std::string commandFor(const std::string& event) const {
        return settings["hooks"][event][0]["hooks"][0]["command"].get<std::string>();
    }
    static std::string portVariable(std::uint16_t port) {
        return "VELMORAINE_HOOK_RECEIVER_PORT=" + std::to_string(port);
    }
};

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST_F(ClaudeHookEndToEnd, everyInstalledHookReachesTheReceiverAsAClaudeCodeEnvelope) {
    LiveReceiver receiver(token);
    std::size_t expectedEvents = 0;
    for (const auto eventName : connections::ClaudeCodeHookInstaller::hookEvents) {
        const std::string event(eventName);
        const bool toolEvent = event.find("Tool") != std::string::npos || event == "PermissionRequest";
        Json payload = {{"session_id", "session-1"},
                        {"transcript_path", (home / "t.jsonl").string()},
                        {"cwd", home.string()},
                        {"hook_event_name", event}};
        if (toolEvent) {
            payload["tool_name"] = "Bash";
            payload["tool_use_id"] = "toolu_01";
            // Nested look-alike keys and a large result must not confuse the reader.
            payload["tool_input"] = {{"command", "echo \"session_id\": \"x\""}, {"session_id", "nested"}};
            payload["tool_response"] = {{"stdout", std::string(300'000, 'x')}, {"hook_event_name", "Stop"}};
        }
        const double before = now();
        const auto run = runHookCommand(commandFor(event), payload.dump(), {portVariable(receiver.port())}, true);
        EXPECT_EQ(run.exitStatus, 0) << event;
        EXPECT_EQ(run.output, "") << event;  // nothing Claude Code would act on

        // The receiver takes it only with the right token; the agent and terminal come from headers.
        const auto events = receiver.waitForEvents(++expectedEvents);
        ASSERT_EQ(events.size(), expectedEvents) << event;
        const auto& envelope = events.back();
        EXPECT_EQ(envelope.agentKind, activity::AgentKind::claudeCode);
        EXPECT_EQ(envelope.terminalSurfaceId, run.terminal);
        EXPECT_EQ(activity::toRaw(envelope.hookEventName), event);
        EXPECT_EQ(envelope.sessionId, "session-1");
        EXPECT_EQ(envelope.toolName, toolEvent ? std::optional<std::string>("Bash") : std::nullopt);
        EXPECT_EQ(envelope.toolUseId, toolEvent ? std::optional<std::string>("toolu_01") : std::nullopt);
        EXPECT_TRUE(envelope.eventId && support::isUuidText(*envelope.eventId));
        ASSERT_TRUE(envelope.observedAt.has_value());
        EXPECT_GE(*envelope.observedAt, before - 1);
        EXPECT_LE(*envelope.observedAt, now() + 1);
    }
    // Each call is its own event.
    const auto events = receiver.events();
    EXPECT_NE(events[0].eventId, events[1].eventId);
}

TEST_F(ClaudeHookEndToEnd, payloadsThatAreNotHookEventsPostNothing) {
    LiveReceiver receiver(token);
    const std::string cases[] = {
        "",
        "not json",
        "[{\"session_id\":\"s\",\"hook_event_name\":\"Stop\"}]",
        R"({"hook_event_name":"Stop"})",
        R"({"hook_event_name":"Stop","session_id":7})",
        R"({"hook_event_name":"Stop","session_id":"s"} trailing)",
        R"({"nested":{"hook_event_name":"Stop","session_id":"s"}})",
    };
    for (const auto& payload : cases) {
        const auto run = runHookCommand(commandFor("Stop"), payload, {portVariable(receiver.port())}, false);
        EXPECT_EQ(run.exitStatus, 0) << payload;
        EXPECT_EQ(run.output, "") << payload;
    }
    EXPECT_TRUE(receiver.events().empty());

    // Without a controlling terminal the event still arrives, without a terminal surface.
    runHookCommand(commandFor("Stop"), R"({"hook_event_name":"Stop","session_id":"s"})", {portVariable(receiver.port())}, false);
    const auto events = receiver.waitForEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].terminalSurfaceId, std::nullopt);
}

TEST_F(ClaudeHookEndToEnd, onlyTheTokenOfThisUserIsSent) {
    LiveReceiver stranger(std::string(64, 'e'));
    const auto run = runHookCommand(commandFor("Stop"), R"({"hook_event_name":"Stop","session_id":"s"})",
                                    {portVariable(stranger.port())}, false);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(stranger.events().empty());  // refused: the hook carries the token from this home
}

// With Quorvin stopped another user may hold the port; the token must never reach them.
TEST_F(ClaudeHookEndToEnd, theTokenNeverReachesAnotherUsersListener) {
    if (!canRunAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    ForeignListener stranger;
    ASSERT_NE(stranger.port(), 0);
    const auto run = runHookCommand(commandFor("Stop"), R"({"hook_event_name":"Stop","session_id":"s"})",
                                    {portVariable(stranger.port())}, false);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(stranger.collected(), "");
}

TEST_F(ClaudeHookEndToEnd, givesUpQuietlyWhenNobodyAnswers) {
    // Nothing listening: refused at once. A listener that never accepts: the deadline ends it.
    std::uint16_t closedPort = 0;
    ::close(loopbackListener(closedPort));
    std::uint16_t silentPort = 0;
    const int silent = loopbackListener(silentPort);
    for (const std::uint16_t port : {closedPort, silentPort}) {
        const auto started = std::chrono::steady_clock::now();
        const auto run = runHookCommand(commandFor("Stop"), R"({"hook_event_name":"Stop","session_id":"s"})",
                                        {portVariable(port)}, false);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output, "");
        // Generous: only shows that the hook does not hang on a silent receiver.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    ::close(silent);
}

TEST_F(ClaudeHookEndToEnd, realClaudeCodeRunsTheInstalledHooks) {
    // Without a login the CLI still starts a session, submits the prompt and ends the session,
    // running those hooks from the installed settings before it reports that it is not logged in.
    // Claude Code runs in a terminal of its own; it starts each hook without one, yet every event
    // must name the session's terminal so that the handoff can find it.
    LiveReceiver receiver(token);
    const std::string command = "cd " + fs::path(temporaryHome.path()).string() + " && claude -p hello </dev/null";
    const auto run = runHookCommand(command, "", {portVariable(receiver.port())}, true);
    EXPECT_NE(run.exitStatus, 127) << "the claude command is missing: " << run.output;

    std::vector<std::string> events;
    std::set<std::string> sessions;
    for (const auto& envelope : receiver.waitForEvents(3)) {
        EXPECT_EQ(envelope.agentKind, activity::AgentKind::claudeCode);
        // Claude Code may exit before its SessionEnd hook looks for the terminal; then the hook
        // names none rather than a wrong one.
        if (envelope.hookEventName != activity::CodexHookEvent::sessionEnd || envelope.terminalSurfaceId) {
            EXPECT_EQ(envelope.terminalSurfaceId, run.terminal) << activity::toRaw(envelope.hookEventName);
        }
        events.emplace_back(activity::toRaw(envelope.hookEventName));
        sessions.insert(envelope.sessionId);
    }
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"SessionEnd", "SessionStart", "UserPromptSubmit"})) << run.output;
    EXPECT_EQ(sessions.size(), 1u);
}

TEST_F(ClaudeHookEndToEnd, realClaudeCodeExportsItsLogsOnlyWithTheInstalledToken) {
    // The installed entries, with the endpoint moved to this test's receivers.
    const auto runClaudeAgainst = [&](connections::ClaudeTelemetryBridge& bridge) {
        Json edited = settings;
        edited["env"]["OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"] = "http://127.0.0.1:" + std::to_string(bridge.port()) + "/v1/logs";
        writeText(home / ".claude/settings.json", edited.dump(2));
        const std::string command = "cd " + fs::path(temporaryHome.path()).string() + " && claude -p hello </dev/null";
        // The hooks of these runs must not reach a receiver that may be listening on the real port.
        std::uint16_t closedPort = 0;
        ::close(loopbackListener(closedPort));
        return runHookCommand(command, "", {portVariable(closedPort)}, false);
    };
    const auto ignore = [](const connections::ClaudeToolDecision&) {};

    // What the export sends to its endpoint is the telemetry token, never the hook receivers' one.
    EXPECT_EQ(settings.dump().find(token), std::string::npos);
    connections::ClaudeTelemetryBridge bridge(ignore, telemetryToken, {0, std::chrono::milliseconds(10'000)});
    bridge.start();
    const auto run = runClaudeAgainst(bridge);
    EXPECT_NE(run.exitStatus, 127) << "the claude command is missing: " << run.output;
    for (int waited = 0; bridge.answeredRequests() == 0 && waited < 200; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(bridge.answeredRequests(), 0u) << run.output;

    // A receiver with another token refuses the same exporter.
    connections::ClaudeTelemetryBridge stranger(ignore, std::string(64, 'e'), {0, std::chrono::milliseconds(10'000)});
    stranger.start();
    runClaudeAgainst(stranger);
    EXPECT_EQ(stranger.answeredRequests(), 0u);
}

TEST_F(ClaudeHookEndToEnd, realClaudeCodeFindsTheInstalledSettingsValid) {
    // "claude doctor" works offline and lists settings entries it would ignore.
    const std::string doctor = "cd " + fs::path(temporaryHome.path()).string() + " && claude doctor </dev/null";
    const auto installed = runHookCommand(doctor, "", {}, false);
    ASSERT_NE(installed.output.find("Claude Code doctor"), std::string::npos) << installed.output;
    EXPECT_EQ(installed.output.find("Invalid settings"), std::string::npos) << installed.output;

    // The same check sees a broken entry, so its silence above means something.
    Json broken = settings;
    broken["hooks"]["Stop"][0]["hooks"][0]["timeout"] = "3";
    writeText(home / ".claude/settings.json", broken.dump(2));
    const auto damaged = runHookCommand(doctor, "", {}, false);
    EXPECT_NE(damaged.output.find("Invalid settings"), std::string::npos) << damaged.output;
}
