// The telemetry receiver over real loopback sockets.
#include "app/connections/claude-code/ClaudeTelemetryBridge.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "tests/common/BuildTree.h"
#include "tests/common/DescriptorExhaustion.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include "tests/common/OtherUser.h"
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvin::connections;
using Json = nlohmann::json;

namespace {

// The token the bridge under test is built with and request() sends. It has 64 characters, as many
// as the wrong token in the table below, so that case fails on content and not on length.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// One blocking connection to the bridge for the life of the object, which owns the descriptor. Its
// tests rely on the bridge closing each connection after at most one answer.
class Client {
public:
    explicit Client(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A successful connect only means that the kernel has queued the connection. The bridge
        // may not have accepted it yet, and the tests with a waiting client build on that.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    }
    ~Client() { ::close(m_fd); }
    void send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            // The kernel may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL,
            // writing to a connection the bridge has closed would raise SIGPIPE and end the whole
            // test process.
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;  // the bridge may close early (413)
            sent += static_cast<std::size_t>(n);
        }
    }
    // Closes the sending direction only: the bridge sees the end of the input, while its answer
    // can still be read.
    void finishSending() { ::shutdown(m_fd, SHUT_WR); }
    bool hasAnswerWithin(int milliseconds) {
        pollfd entry{m_fd, POLLIN, 0};
        // A closed connection also counts as readable, so false means that the bridge has neither
        // answered nor hung up.
        return ::poll(&entry, 1, milliseconds) > 0;
    }
    // Everything until the bridge closes the connection.
    std::string reply() {
        std::string text;
        char buffer[4096];
        // The wait applies to each piece and is twice the fixture's usual deadline of 10 seconds,
        // so a connection dropped at that deadline ends as an empty text by being closed and not
        // by this limit.
        while (hasAnswerWithin(20'000)) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int m_fd;
};

// The tests compare the whole reply byte for byte, so header order and spacing count. The length
// is fixed because the body is: {"partialSuccess":{}} has 21 bytes.
std::string answer(const std::string& status) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: 21\r\nConnection: close\r\n\r\n{\"partialSuccess\":{}}";
}

// Builds a request with the right token. Without a lengthLine the length is computed, so "{}"
// gives "Content-Length: 2"; a given one replaces that header entirely and may state a wrong
// length or be another header. Each line in extraHeaders must bring its own CRLF, or it would run
// into the length line.
std::string request(const std::string& body, const std::string& extraHeaders = "",
                    const std::string& lengthLine = "", const std::string& firstLine = "POST /v1/logs HTTP/1.1") {
    return firstLine + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " + kToken +
           "\r\n" + extraHeaders +
           (lengthLine.empty() ? "Content-Length: " + std::to_string(body.size()) : lengthLine) + "\r\n\r\n" + body;
}

std::string decisionBody(const std::string& toolUse) {
    Json attributes = Json::array();
    for (const auto& [key, value] : std::map<std::string, std::string>{{"event.name", "tool_decision"},
                                                                        {"session.id", "s1"},
                                                                        {"decision", "accept"},
                                                                        {"source", "user_temporary"},
                                                                        {"tool_use_id", toolUse}})
        attributes.push_back({{"key", key}, {"value", {{"stringValue", value}}}});
    // The brace depth matters to nlohmann::json: a list made only of key and value pairs becomes
    // an object, and the further pair around it makes an array of one. Each of resourceLogs,
    // scopeLogs and logRecords has to be such an array.
    return Json{{"resourceLogs", {{{"scopeLogs", {{{"logRecords", {{{"attributes", attributes}}}}}}}}}}}.dump();
}

class TelemetryBridge : public ::testing::Test {
protected:
    // Guards received and health, which the bridge's callbacks fill while the test thread reads
    // them.
    std::mutex mutex;
    std::vector<ClaudeToolDecision> received;
    std::vector<std::string> health;
    // Declared last, so it is destroyed before the mutex and vectors that its callbacks use.
    std::unique_ptr<ClaudeTelemetryBridge> bridge;

    void SetUp() override { startBridge(std::chrono::milliseconds(10'000)); }
    // Also replaces a running bridge. The new one is constructed before the old one is destroyed,
    // which works because port 0 gives each a free port of its own.
    void startBridge(std::chrono::milliseconds deadline) {
        bridge = std::make_unique<ClaudeTelemetryBridge>(
            [this](const ClaudeToolDecision& decision) {
                std::lock_guard lock(mutex);
                received.push_back(decision);
            },
            kToken, ClaudeTelemetryBridge::Options{0, deadline});
        // Set before start(), which reports readiness; a handler set later could miss that
        // message.
        bridge->onHealth = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            health.push_back(text);
        };
        bridge->start();
    }
    std::vector<ClaudeToolDecision> decisions() {
        std::lock_guard lock(mutex);
        return received;
    }
    // One request on a connection of its own. Pass finish for input that stops short, since the
    // bridge would otherwise wait for the rest until its deadline and close without an answer.
    std::string exchange(const std::string& bytes, bool finish = false) {
        Client client(bridge->port());
        client.send(bytes);
        if (finish) client.finishSending();
        return client.reply();
    }
};

struct RequestCase {
    const char* name;
    std::string bytes;
    bool finishSending;
    std::string status;
    std::size_t decisions;
};

class TelemetryRequests : public TelemetryBridge, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(TelemetryRequests, answerTheFixedReplyWithTheRightStatus) {
    const auto& testCase = GetParam();
    EXPECT_EQ(exchange(testCase.bytes, testCase.finishSending), answer(testCase.status)) << testCase.name;
    // Read straight after the reply, so a decision has to be delivered before the bridge closes
    // the connection.
    EXPECT_EQ(decisions().size(), testCase.decisions) << testCase.name;
}

// With an empty body this is exactly the part before the body. It calls request(), which reads
// kToken, so it must stay below that constant: globals in one file are initialized in order of
// definition.
const std::string kHeaderOverhead = request("", "", "Content-Length: 0000000");  // fixed-width length line

// Makes a request of exactly total bytes, headers included. The seven-digit length keeps the
// headers the same size for any body below 10,000,000 bytes. The total must not be less than the
// overhead, or the unsigned subtraction wraps around.
std::string sizedRequest(std::size_t total) {
    const std::size_t body = total - kHeaderOverhead.size();
    char line[32];
    std::snprintf(line, sizeof line, "Content-Length: %07zu", body);
    return request(std::string(body, ' '), "", line);
}

// Two limits of 1,048,576 bytes are tested. A stated length of 1,048,577 is refused though only
// two body bytes follow, so the header alone decides. The sized requests count headers and body
// together: their stated length is below the limit, yet one byte more in total brings 413. Cases
// that expect 400 without finishSending must be refused on what has arrived, because waiting for
// more would end at the deadline with no answer.
INSTANTIATE_TEST_SUITE_P(
    Table, TelemetryRequests,
    ::testing::Values(
        RequestCase{"empty object", request("{}"), false, "200 OK", 0},
        RequestCase{"not JSON still succeeds", request("not json"), false, "200 OK", 0},
        RequestCase{"capital header name, padded value", request("{\"a\":1234567}", "", "CONTENT-LENGTH:   13 \t"),
                    false, "200 OK", 0},
        RequestCase{"plus sign", request("{}", "", "Content-Length: +2"), false, "200 OK", 0},
        RequestCase{"minus one", request("{}", "", "Content-Length: -1"), false, "400 Bad Request", 0},
        RequestCase{"not a number", request("{}", "", "Content-Length: two"), false, "400 Bad Request", 0},
        RequestCase{"no length (chunked)", request("2\r\n{}\r\n0\r\n\r\n", "", "Transfer-Encoding: chunked"), false,
                    "400 Bad Request", 0},
        RequestCase{"truncated body", request("{}", "", "Content-Length: 3"), true, "400 Bad Request", 0},
        RequestCase{"over the largest length", request("{}", "", "Content-Length: 1048577"), false, "413 Payload Too Large", 0},
        RequestCase{"lines ended by LF alone", "POST /v1/logs HTTP/1.1\nContent-Length: 2\n", false, "400 Bad Request", 0},
        RequestCase{"header not UTF-8", "POST /v1/logs HTTP/1.1\r\nX-A: \xff", false, "400 Bad Request", 0},
        RequestCase{"headers never end", "POST /v1/logs HTTP/1.1\r\nContent-Length: 2\r\n", true, "400 Bad Request", 0},
        RequestCase{"decision", request(decisionBody("t1")), false, "200 OK", 1},
        RequestCase{"bytes after the body ignored", request(decisionBody("t1")) + "GARBAGE" + request("{}"), false,
                    "200 OK", 1},
        RequestCase{"any method and path", request(decisionBody("t1"), "", "", "GET /anything HTTP/1.1"), false,
                    "200 OK", 1},
        RequestCase{"exactly 1 MiB buffered", sizedRequest(1'048'576), false, "200 OK", 0},
        RequestCase{"one byte over", sizedRequest(1'048'577), false, "413 Payload Too Large", 0},
        RequestCase{"no token", "POST /v1/logs HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", false, "403 Forbidden", 0},
        RequestCase{"wrong token",
                    "POST / HTTP/1.1\r\nAuthorization: Bearer " + std::string(64, 'f') + "\r\nContent-Length: 2\r\n\r\n{}",
                    false, "403 Forbidden", 0},
        RequestCase{"token without the scheme",
                    "POST / HTTP/1.1\r\nAuthorization: " + kToken + "\r\nContent-Length: 2\r\n\r\n{}", false,
                    "403 Forbidden", 0},
        RequestCase{"from a web page", request(decisionBody("t1"), "Origin: http://example.com\r\n"), false,
                    "403 Forbidden", 0}));

}  // namespace

TEST_F(TelemetryBridge, reportsReadyAndDeliversAfterTheLastPieceOnly) {
    const std::string bytes = request(decisionBody("t1"));
    Client client(bridge->port());
    // Sends all but the last byte in pieces of seven. For 16 bytes the pieces start at 0, 7 and 14
    // and hold 7, 7 and 1 bytes, which leaves byte 15 for later.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 7) client.send(bytes.substr(at, std::min<std::size_t>(7, bytes.size() - 1 - at)));
    EXPECT_FALSE(client.hasAnswerWithin(100));
    EXPECT_TRUE(decisions().empty());
    client.send(bytes.substr(bytes.size() - 1));
    EXPECT_EQ(client.reply(), answer("200 OK"));
    ASSERT_EQ(decisions().size(), 1u);
    EXPECT_EQ(decisions()[0], (ClaudeToolDecision{"s1", "accept", "user_temporary", "t1"}));
    EXPECT_EQ(bridge->answeredRequests(), 1u);
    // Taken only now because decisions() locks the same mutex, which is not recursive; an earlier
    // lock here would deadlock.
    std::lock_guard lock(mutex);
    EXPECT_EQ(health, std::vector<std::string>{"授权接收器就绪 · 等待事件"});
}

TEST_F(TelemetryBridge, closesAnIncompleteRequestAtTheDeadline) {
    startBridge(std::chrono::milliseconds(200));
    Client client(bridge->port());
    // One of the 100 promised bytes arrives and the sending side stays open, so only the deadline
    // can end this. With the sending side closed, a short body gets 400 instead.
    client.send(request("{", "", "Content-Length: 100"));
    EXPECT_EQ(client.reply(), "");  // closed without an answer
}

TEST_F(TelemetryBridge, servesAtMostSixteenConnectionsAtOnce) {
    // Held by pointer so that growing or erasing never copies a Client, whose destructor would
    // close the shared descriptor twice.
    std::vector<std::unique_ptr<Client>> idle;
    for (std::size_t i = 0; i < ClaudeTelemetryBridge::kMaximumConnections; ++i) {
        idle.push_back(std::make_unique<Client>(bridge->port()));
        // The headers stay unfinished, so each connection keeps its place until it is finished or
        // its deadline passes.
        idle.back()->send("POST / HTTP/1.1\r\n");
    }
    // The seventeenth waits in the queue until one of the sixteen goes away.
    Client waiting(bridge->port());
    waiting.send(request("{}"));
    EXPECT_FALSE(waiting.hasAnswerWithin(300));
    // Ending the input turns the unfinished request into a 400, which frees one place for the
    // waiting client.
    idle.front()->finishSending();
    EXPECT_EQ(idle.front()->reply(), answer("400 Bad Request"));
    idle.erase(idle.begin());
    EXPECT_EQ(waiting.reply(), answer("200 OK"));
}

// Out of file descriptors, the receiver cannot take the connection waiting for it: it waits
// without spinning, and serves that connection once descriptors are free again.
TEST_F(TelemetryBridge, aConnectionWaitingOutADescriptorShortageIsServedAfterIt) {
    if (const char* why = quorvin::testing::DescriptorExhaustion::unavailable()) GTEST_SKIP() << why;
    using namespace std::chrono_literals;
    // Optional, so that the client can be created during the shortage and still be there after it.
    std::optional<Client> waiting;
    {
        const quorvin::testing::DescriptorExhaustion exhausted(1);  // the client's own socket only
        waiting.emplace(bridge->port());
        waiting->send(request(decisionBody("t1")));
        const auto before = quorvin::testing::processCpuTime();
        EXPECT_FALSE(waiting->hasAnswerWithin(1000));
        // A loop retrying the accept would use close to the full second of processor time; waiting
        // properly must stay below a twentieth of it.
        EXPECT_LT(quorvin::testing::processCpuTime() - before, 50ms);
    }
    EXPECT_EQ(waiting->reply(), answer("200 OK"));
    EXPECT_EQ(decisions().size(), 1u);
}

// Another user's connections are closed unanswered at once, so they can neither post nor hold the
// sixteen places.
TEST_F(TelemetryBridge, closesConnectionsOfAnotherUserAtOnce) {
    if (!quorvin::testing::canRunAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    const auto port = bridge->port();
    EXPECT_TRUE(quorvin::testing::runAsAnotherUser([port] {
        // Seventeen connections one after another, one more than there are places: if refused
        // connections kept their places, the user's own request at the end would find none.
        for (std::size_t i = 0; i <= ClaudeTelemetryBridge::kMaximumConnections; ++i) {
            Client client(port);
            client.send(request(decisionBody("t1")));
            // The request carries the right token, so the refusal can only depend on the user. A
            // refusal for the token would have answered 403.
            if (client.reply() != "") return false;
        }
        return true;
    }));
    EXPECT_TRUE(decisions().empty());
    EXPECT_EQ(exchange(request("{}")), answer("200 OK"));
}

TEST_F(TelemetryBridge, aTakenPortIsReportedAndThrown) {
    std::vector<std::string> otherHealth;
    // Asks for the very port the fixture's bridge is holding.
    ClaudeTelemetryBridge second([](const ClaudeToolDecision&) {}, kToken,
                                 ClaudeTelemetryBridge::Options{bridge->port(), std::chrono::milliseconds(1000)});
    second.onHealth = [&](const std::string& text) { otherHealth.push_back(text); };
    // The failure has to surface twice, as an exception to the caller and as exactly one health
    // message.
    EXPECT_THROW(second.start(), std::system_error);
    ASSERT_EQ(otherHealth.size(), 1u);
    // One sentence of the program's own, read whole in English; the system's words went to the log.
    EXPECT_EQ(otherHealth[0], "授权接收器不可用：所需的端口已被其他程序占用。");
    EXPECT_EQ(quorvin::language::localize(otherHealth[0], "en", quorvin::platform::Bundle(quorvin::testing::stageRoot())),
              "Decision receiver unavailable: The port it needs is in use by another program.");
    EXPECT_EQ(exchange(request("{}")), answer("200 OK"));  // the first one is unharmed
}
