// The hook script as Claude Code runs it: installed by the installer, started through the command
// line written into ~/.claude/settings.json, with the hook payload on standard input and the
// session's terminal as controlling terminal; the envelope must reach a live receiver.
#include "app/activity/CodexEventEnvelope.h"
#include "app/connections/codex-claude/ClaudeCodeHookInstaller.h"
#include "app/connections/codex-claude/ClaudeTelemetryBridge.h"
#include "app/support/ReceiverToken.h"
#include "app/support/Uuid.h"
#include "tests/app/connections/codex-claude/ConnectionTestFiles.h"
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

struct ReceivedRequest {
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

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

// A minimal HTTP/1.1 receiver on an ephemeral loopback port: records each request, answers 200.
class LoopbackReceiver {
public:
    LoopbackReceiver() : m_listener(loopbackListener(m_port)), m_thread([this] { serve(); }) {}
    ~LoopbackReceiver() {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    std::uint16_t port() const { return m_port; }
    std::vector<ReceivedRequest> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // The requests once `count` have arrived whole, or what arrived within the time limit. Under
    // load the hook may give up waiting for the reply before this thread has read its request.
    std::vector<ReceivedRequest> waitForRequests(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return m_completed >= count; });
        return m_requests;
    }

private:
    void serve() {
        while (!m_stopping) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            std::string data;
            char buffer[4096];
            std::size_t headerEnd = std::string::npos, contentLength = 0;
            while (headerEnd == std::string::npos || data.size() < headerEnd + 4 + contentLength) {
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                data.append(buffer, static_cast<std::size_t>(n));
                if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                    ReceivedRequest request;
                    std::size_t lineStart = data.find("\r\n") + 2;
                    while (lineStart < headerEnd) {
                        const std::size_t lineEnd = data.find("\r\n", lineStart);
                        const std::string line = data.substr(lineStart, lineEnd - lineStart);
                        const std::size_t colon = line.find(':');
                        std::string name = line.substr(0, colon);
                        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
                        lineStart = lineEnd + 2;
                    }
                    contentLength = std::stoul(request.headers["content-length"]);
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(std::move(request));
                }
            }
            if (headerEnd != std::string::npos) {
                std::lock_guard lock(m_mutex);
                m_requests.back().body = data.substr(headerEnd + 4, contentLength);
                ++m_completed;
                m_arrived.notify_all();
            }
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    std::uint16_t m_port = 0;
    int m_listener;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::size_t m_completed = 0;
    std::vector<ReceivedRequest> m_requests;
    std::thread m_thread;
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
    std::optional<connections::ClaudeCodeHookInstaller> installer;
    Json settings;

    void SetUp() override {
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        token = support::receiverToken().value();
        const fs::path stage = QUORVIN_STAGE_DIR;
        const fs::path bundle = temporaryHome / "bundle";
        fs::create_directories(bundle / "share/scripts");
        fs::create_directories(bundle / "libexec");
        fs::copy_file(stage / "share/quorvin/scripts/velmoraine-claude-event.sh", bundle / "share/scripts/velmoraine-claude-event.sh");
        fs::copy_file(stage / "libexec/quorvin/claude-event-post", bundle / "libexec/claude-event-post");
        writeText(bundle / "share/scripts/velmoraine-cmux-bridge.pl", "#!/usr/bin/perl\n");
        installer.emplace(connections::ClaudeCodeHookInstaller::Bundle{bundle / "share", bundle / "libexec"}, token);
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

TEST_F(ClaudeHookEndToEnd, everyInstalledHookPostsOneEnvelopeWithTheRightHeaders) {
    LoopbackReceiver receiver;
    std::size_t expectedRequests = 0;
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

        const auto requests = receiver.waitForRequests(++expectedRequests);
        ASSERT_EQ(requests.size(), expectedRequests) << event;
        const auto& request = requests.back();
        EXPECT_EQ(request.headers.at("x-velmoraine-agent"), "claudeCode");
        EXPECT_EQ(request.headers.at("x-velmoraine-token"), token);
        EXPECT_EQ(request.headers.at("x-velmoraine-terminal-id"), run.terminal);
        const auto envelope = activity::envelopeFromJsonText(request.body);
        ASSERT_TRUE(envelope.has_value()) << request.body;
        EXPECT_EQ(activity::toRaw(envelope->hookEventName), event);
        EXPECT_EQ(envelope->sessionId, "session-1");
        EXPECT_EQ(envelope->toolName, toolEvent ? std::optional<std::string>("Bash") : std::nullopt);
        EXPECT_EQ(envelope->toolUseId, toolEvent ? std::optional<std::string>("toolu_01") : std::nullopt);
        EXPECT_TRUE(envelope->eventId && support::isUuidText(*envelope->eventId));
        ASSERT_TRUE(envelope->observedAt.has_value());
        EXPECT_GE(*envelope->observedAt, before - 1);
        EXPECT_LE(*envelope->observedAt, now() + 1);
    }
    // Each call is its own event.
    const auto requests = receiver.requests();
    EXPECT_NE(Json::parse(requests[0].body)["event_id"], Json::parse(requests[1].body)["event_id"]);
}

TEST_F(ClaudeHookEndToEnd, payloadsThatAreNotHookEventsPostNothing) {
    LoopbackReceiver receiver;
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
    EXPECT_TRUE(receiver.requests().empty());

    // Without a terminal the header is left out rather than sent empty.
    runHookCommand(commandFor("Stop"), R"({"hook_event_name":"Stop","session_id":"s"})", {portVariable(receiver.port())}, false);
    ASSERT_EQ(receiver.waitForRequests(1).size(), 1u);
    EXPECT_FALSE(receiver.requests()[0].headers.contains("x-velmoraine-terminal-id"));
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
    LoopbackReceiver receiver;
    const std::string command = "cd " + fs::path(temporaryHome.path()).string() + " && claude -p hello </dev/null";
    const auto run = runHookCommand(command, "", {portVariable(receiver.port())}, false);
    EXPECT_NE(run.exitStatus, 127) << "the claude command is missing: " << run.output;

    std::vector<std::string> events;
    std::set<std::string> sessions;
    for (const auto& request : receiver.waitForRequests(3)) {
        EXPECT_EQ(request.headers.at("x-velmoraine-agent"), "claudeCode");
        EXPECT_EQ(request.headers.at("x-velmoraine-token"), token);
        const auto envelope = activity::envelopeFromJsonText(request.body);
        ASSERT_TRUE(envelope.has_value()) << request.body;
        events.emplace_back(activity::toRaw(envelope->hookEventName));
        sessions.insert(envelope->sessionId);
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

    connections::ClaudeTelemetryBridge bridge(ignore, token, {0, std::chrono::milliseconds(10'000)});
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
