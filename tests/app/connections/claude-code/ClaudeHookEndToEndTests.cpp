// The hook script as Claude Code runs it: installed by the installer, started through the command
// line written into ~/.claude/settings.json, with the hook payload on standard input and the
// session's terminal as controlling terminal; the envelope must reach a live receiver.
#include "app/activity/CodexEventBridge.h"
#include "app/activity/CodexEventEnvelope.h"
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/connections/claude-code/ClaudeTelemetryBridge.h"
#include "app/support/ReceiverToken.h"
#include "app/support/Uuid.h"
#include "tests/app/connections/common/ConnectionTestFiles.h"
#include "tests/common/BuildTree.h"
#include "tests/common/OtherUser.h"
#include "tests/common/TemporaryHome.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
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

// This process's environment with `extra` entries after it, for execve.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::vector<std::string>& extra) {
        for (char** entry = environ; *entry != nullptr; ++entry) m_strings.emplace_back(*entry);
        m_strings.insert(m_strings.end(), extra.begin(), extra.end());
        for (auto& text : m_strings) m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
    }
    char* const* pointers() { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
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
    ChildEnvironment envp(environment);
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
        ::execve("/bin/sh", const_cast<char* const*>(argv), envp.pointers());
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
        const fs::path stage = quorvin::testing::stageRoot();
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

namespace {

// This user's cmux bridge helpers whose command line holds `text`, with their command lines. A
// process may end while its entries are read: they then read empty and it is skipped; a listing that
// the kernel breaks off meanwhile is taken again.
std::map<pid_t, std::string> bridgeHelpers(const std::string& text) {
    std::map<pid_t, std::string> found;
    std::error_code error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        found.clear();
        error.clear();
        for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
            const auto name = it->path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            auto command = readText(it->path() / "cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            if (command.find("velmoraine-cmux-bridge.pl") == std::string::npos) continue;
            if (readText(it->path() / "environ").find(text) == std::string::npos) continue;
            found.emplace(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)), command);
        }
        if (!error) break;
    }
    return found;
}

// A stand-in for Claude Code: a shell whose process is named `name` ("claude" as Claude Code's
// is), running `script` with the extra environment entries.
pid_t startAgent(const fs::path& folder, const std::string& name, const std::string& script,
                 const std::vector<std::string>& environment) {
    const auto agent = folder / name;
    fs::create_directories(folder);
    fs::create_symlink("/bin/sh", agent);
    ChildEnvironment envp(environment);
    const char* argv[] = {name.c_str(), "-c", script.c_str(), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(agent.c_str(), const_cast<char* const*>(argv), envp.pointers());
        ::_exit(127);
    }
    return child;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

// Inside cmux every hook event starts the cmux bridge helper beside the script, so the surface
// registers without the user doing anything; one helper serves a surface, watching Claude Code.
TEST_F(ClaudeHookEndToEnd, insideCmuxOneBridgeHelperServesTheSurfaceWhileClaudeCodeRuns) {
    std::uint16_t closedPort = 0;
    ::close(loopbackListener(closedPort));  // the posts give up at once
    const auto workspace = support::uuidString();
    const auto surface = support::uuidString();
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    const auto lock = fs::path("/tmp/velmoraine-cmux-" + std::to_string(::getuid())) /
                      ("helper-" + lower(workspace) + "-" + lower(surface) + ".lock");
    const auto marks = temporaryHome / "marks";
    fs::create_directories(marks);
    const std::string event = commandFor("PreToolUse") + " </dev/null >/dev/null 2>&1; ";
    const std::string mark = "'" + marks.string() + "/";
    // Three events at once, a pause, one more event, a pause; the test looks at each pause's end.
    const pid_t claude = startAgent(temporaryHome / "bin", "claude",
                                     event + event + event + "sleep 2; : >" + mark + "first'; sleep 1; " + event +
                                         "sleep 2; : >" + mark + "second'; sleep 1",
                                     {"CMUX_WORKSPACE_ID=" + workspace, "CMUX_SURFACE_ID=" + surface,
                                      portVariable(closedPort)});
    const auto helpers = [&] { return bridgeHelpers("CMUX_SURFACE_ID=" + surface); };

    ASSERT_TRUE(waitFor([&] { return fs::exists(marks / "first"); }, std::chrono::seconds(20)));
    const auto first = helpers();
    ASSERT_EQ(first.size(), 1u) << "three events, one surface";
    const auto [helper, command] = *first.begin();
    EXPECT_NE(command.find("--once --watch-pid " + std::to_string(claude) + " "), std::string::npos) << command;
    EXPECT_EQ(readText(lock), std::to_string(helper) + "\n");
    EXPECT_EQ(modeOf(lock.parent_path()), 0700u);

    ASSERT_TRUE(waitFor([&] { return fs::exists(marks / "second"); }, std::chrono::seconds(20)));
    const auto second = helpers();
    EXPECT_EQ(second.size(), 1u);
    EXPECT_TRUE(second.contains(helper)) << "a later event leaves the surface to its helper";

    int status = 0;
    ASSERT_EQ(::waitpid(claude, &status, 0), claude);
    EXPECT_TRUE(waitFor([&] { return helpers().empty(); }, std::chrono::seconds(10)))
        << "the helper ends with Claude Code";
    fs::remove(lock);
}

// Outside cmux, with identifiers that are not cmux's, or without Claude Code above the hook, the
// hook starts no helper, and an identifier never reaches a path or a command.
TEST_F(ClaudeHookEndToEnd, startsNoBridgeHelperOutsideCmuxOrClaudeCode) {
    std::uint16_t closedPort = 0;
    ::close(loopbackListener(closedPort));
    const auto outside = temporaryHome / "outside";
    const auto tag = "VELMORAINE_TEST_TAG=" + support::uuidString();
    const auto uuid = support::uuidString();
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        const char* agent;
    };
    const std::vector<Case> cases = {
        {"outside cmux", {}, "claude"},
        {"only a workspace", {"CMUX_WORKSPACE_ID=" + uuid}, "claude"},
        {"a command as surface", {"CMUX_WORKSPACE_ID=" + uuid, "CMUX_SURFACE_ID=$(touch '" + outside.string() + "')"}, "claude"},
        {"a path as surface", {"CMUX_WORKSPACE_ID=" + uuid, "CMUX_SURFACE_ID=../../../" + outside.string()}, "claude"},
        {"not below Claude Code", {"CMUX_WORKSPACE_ID=" + uuid, "CMUX_SURFACE_ID=" + uuid}, "claudette"},
    };
    const std::string event = commandFor("Stop") + " </dev/null >/dev/null 2>&1; ";
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        auto environment = c.environment;
        environment.push_back(portVariable(closedPort));
        environment.push_back(tag);
        const pid_t agent = startAgent(temporaryHome / ("bin-" + std::to_string(index)), c.agent,
                                       event + event + "sleep 1", environment);
        // Any helper seen while the agent runs is one too many.
        std::set<pid_t> seen;
        int status = 0;
        while (::waitpid(agent, &status, WNOHANG) == 0) {
            for (const auto& [pid, command] : bridgeHelpers(tag)) seen.insert(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(seen.empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists(outside));
    const auto lockFolder = fs::path("/tmp/velmoraine-cmux-" + std::to_string(::getuid()));
    std::error_code absent;
    for (const auto& entry : fs::directory_iterator(lockFolder, absent)) {
        auto name = entry.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::toupper(ch); });
        EXPECT_EQ(name.find(uuid.substr(0, 8)), std::string::npos) << name;
    }
}
