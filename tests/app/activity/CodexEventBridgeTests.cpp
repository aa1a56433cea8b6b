/*
 * Drives the hook receiver over real loopback sockets and checks both of its ends: the reply a
 * client reads and the envelopes passed to the callback. The fixture starts a bridge on a free
 * port before each test, and hookRequest() builds a complete request that the tests send whole,
 * cut or pad. The callbacks fill vectors shared with the test under a mutex. Tests look at the
 * recorded events after reading a reply or a close, which relies on the bridge handing an event on
 * before its answer is finished.
 */
#include "app/activity/CodexEventBridge.h"
#include "app/activity/HookRequest.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/OtherUser.h"

#include <gtest/gtest.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using quorvin::activity::AgentKind;
using quorvin::activity::CodexEventBridge;
using quorvin::activity::CodexEventEnvelope;
using quorvin::activity::HookRequest;
using quorvin::testing::LoopbackClient;
using Status = HookRequest::Status;

namespace {

// The refusal test sends 64 'f' characters instead, so a wrong token of the right length is what
// gets refused.
const std::string kToken(64, 'e');

// Content-Length is taken from the body, so the two agree. Each line in moreHeaders must end in
// CRLF itself, because the Content-Length line follows directly after it.
std::string hookRequest(const std::string& body, const std::string& method = "POST /hook",
                        const std::string& moreHeaders = "") {
    return method + " HTTP/1.1\r\nHost: 127.0.0.1:46833\r\nx-velmoraine-token: " + kToken + "\r\n" +
           moreHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The name and the session are enough for an event; without the session it is refused as a bad
// request.
const std::string kStop = R"({"hook_event_name":"Stop","session_id":"session-1"})";

// A started receiver on a free port that records what it hands on.
class BridgeTest : public ::testing::Test {
protected:
    // Kept apart from SetUp() so that a test can start a second bridge with a shorter deadline.
    void startBridge(std::chrono::milliseconds deadline = CodexEventBridge::kDefaultRequestDeadline) {
        bridge = std::make_unique<CodexEventBridge>(
            [this](bool listening) {
                std::lock_guard lock(mutex);
                states.push_back(listening);
            },
            [this](CodexEventEnvelope envelope) {
                std::lock_guard lock(mutex);
                events.push_back(std::move(envelope));
            },
            CodexEventBridge::Configuration{.token = kToken, .port = 0, .requestDeadline = deadline});
        const auto started = bridge->start();
        ASSERT_TRUE(started) << started.error;
        // Port 0 asks the system for a free port, so after a successful start port() must give the
        // one really in use.
        ASSERT_NE(bridge->port(), 0);
    }

    void SetUp() override { startBridge(); }

    // Sends the request whole, shuts the sending side when asked, and returns the reply.
    std::string exchange(const std::string& bytes, bool finishSending = false) {
        LoopbackClient client(bridge->port());
        EXPECT_TRUE(client.connected());
        client.send(bytes);
        if (finishSending) client.finishSending();
        // Reads until the bridge closes, so the result also shows anything sent after the reply.
        // Unless finishSending is set, the client's sending side is still open and the request's
        // bytes alone must bring the answer.
        return client.readToEnd();
    }

    // Returns a copy made under the lock, so the caller can examine it without holding the mutex.
    std::vector<CodexEventEnvelope> recordedEvents() {
        std::lock_guard lock(mutex);
        return events;
    }

    std::mutex mutex;
    std::vector<bool> states;
    std::vector<CodexEventEnvelope> events;
    // Declared last and so destroyed first, while the mutex and the vectors that its callbacks
    // write to still exist.
    std::unique_ptr<CodexEventBridge> bridge;
};

}  // namespace

TEST_F(BridgeTest, acceptsAnEnvelopeWhateverTheMethodAndPath) {
    const std::string headers = "x-velmoraine-terminal-id: /dev/pts/7\r\nx-velmoraine-agent: claudeCode\r\n";
    EXPECT_EQ(exchange(hookRequest(kStop, "POST /hook", headers)), HookRequest::reply(Status::ok));
    EXPECT_EQ(exchange(hookRequest(kStop, "GET /somewhere/else")), HookRequest::reply(Status::ok));
    const auto events = recordedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].sessionId, "session-1");
    EXPECT_EQ(events[0].terminalSurfaceId, "/dev/pts/7");
    EXPECT_EQ(events[0].agentKind, AgentKind::claudeCode);
    // The second request names no agent, and codex is what it falls back to.
    EXPECT_EQ(events[1].agentKind, AgentKind::codex);
    // Taken only now because recordedEvents() locks the same mutex, which cannot be locked twice
    // by one thread.
    std::lock_guard lock(mutex);
    EXPECT_EQ(states, std::vector<bool>{true});
}

TEST_F(BridgeTest, answersOnceAfterTheLastNeededByteOfAChunkedRequest) {
    const auto whole = hookRequest(kStop);
    LoopbackClient client(bridge->port());
    ASSERT_TRUE(client.connected());
    // Cuts inside the request line, inside the name of the token header and three bytes before the
    // end of the body. After each of these pieces the bridge must stay silent, since the request
    // is not yet complete.
    const std::size_t cuts[] = {0, 7, 60, whole.size() - 3};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        client.send(whole.substr(cuts[i], cuts[i + 1] - cuts[i]));
        EXPECT_TRUE(client.staysQuietFor(150ms)) << "answered after " << cuts[i + 1] << " bytes";
    }
    // The missing three bytes complete the body, and what follows them in the same send must
    // neither change the reply nor count as a second event.
    client.send(whole.substr(cuts[std::size(cuts) - 1]) + "trailing bytes are ignored");
    EXPECT_EQ(client.readToEnd(), HookRequest::reply(Status::ok));
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_EQ(recordedEvents().size(), 1u);
}

TEST_F(BridgeTest, enforcesTheSizeLimits) {
    // Spaces after the JSON keep it valid. The request is rebuilt for each added space because a
    // longer body can also add a digit to Content-Length, growing the total by two bytes at once;
    // the assertion below makes sure 16384 was hit exactly.
    auto padded = [](std::size_t total) {
        std::string body = kStop;
        while (hookRequest(body).size() < total) body += ' ';
        return hookRequest(body);
    };
    ASSERT_EQ(padded(16384).size(), 16384u);
    EXPECT_EQ(exchange(padded(16384)), HookRequest::reply(Status::ok));
    // The limit covers all the bytes received: the request itself is complete at 16384, but a
    // single byte more in the same send has it refused.
    EXPECT_EQ(exchange(padded(16384) + "x"), HookRequest::reply(Status::payloadTooLarge));

    // Past the limit before the header block ends: 413 without waiting for the rest.
    LoopbackClient client(bridge->port());
    client.send("POST / HTTP/1.1\r\nx-velmoraine-token: " + kToken + "\r\nX-Padding: " + std::string(17000, 'a'));
    EXPECT_EQ(client.readToEnd(3s), HookRequest::reply(Status::payloadTooLarge));
    EXPECT_EQ(recordedEvents().size(), 1u);
}

// A request that can never complete is answered at once: it must not hold one of the few
// connection places until the deadline while the hooks' posters give up.
TEST_F(BridgeTest, answersRequestsThatCanNeverCompleteAtOnce) {
    const std::string token = "x-velmoraine-token: " + kToken + "\r\n";
    struct Case {
        std::string name;
        std::string bytes;
        Status expected;
    };
    // The second length is below the limit by itself, but its 128 bytes of request line and
    // headers bring the total to 16508, over 16384. The LF-only and non-UTF-8 cases never reach a
    // blank line, so they must be refused before the header block has ended.
    const Case cases[] = {
        {"length over the limit", "POST / HTTP/1.1\r\n" + token + "Content-Length: 16385\r\n\r\n", Status::payloadTooLarge},
        {"length past the limit with the headers",
         "POST / HTTP/1.1\r\n" + token + "Content-Length: 16380\r\n\r\n", Status::payloadTooLarge},
        {"negative length", "POST / HTTP/1.1\r\n" + token + "Content-Length: -1\r\n\r\n" + kStop, Status::badRequest},
        {"length not a number", "POST / HTTP/1.1\r\n" + token + "Content-Length: abc\r\n\r\n" + kStop, Status::badRequest},
        {"no length", "POST / HTTP/1.1\r\n" + token + "\r\n" + kStop, Status::badRequest},
        {"empty body", "POST / HTTP/1.1\r\n" + token + "Content-Length: 0\r\n\r\n", Status::badRequest},
        {"lines ended by LF alone", "POST / HTTP/1.1\nx-velmoraine-token: " + kToken + "\n", Status::badRequest},
        {"header not UTF-8", "POST / HTTP/1.1\r\nX-Name: \xff\xfe", Status::badRequest},
        {"event without session", hookRequest(R"({"hook_event_name":"Stop"})"), Status::badRequest},
    };
    for (const auto& c : cases) {
        LoopbackClient client(bridge->port());
        ASSERT_TRUE(client.connected());
        // The sending side stays open, so the refusal has to come from these bytes alone. A
        // request left waiting until the deadline would be closed with an empty reply and fail the
        // comparison.
        client.send(c.bytes);
        EXPECT_EQ(client.readToEnd(3s), HookRequest::reply(c.expected)) << c.name;
    }
    // The peer shutting its side ends an incomplete request too.
    EXPECT_EQ(exchange(hookRequest(kStop).substr(0, 60), /*finishSending=*/true), HookRequest::reply(Status::badRequest));
    EXPECT_TRUE(recordedEvents().empty());
}

// Another user's connections are closed at once, so they can neither post nor hold the places.
TEST_F(BridgeTest, closesConnectionsOfAnotherUserAtOnce) {
    if (!quorvin::testing::canRunAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    const auto port = bridge->port();
    EXPECT_TRUE(quorvin::testing::runAsAnotherUser([port] {
        // Makes one connection more than there are places, so if refused connections kept theirs,
        // the exchange after this block would find none free.
        for (std::size_t i = 0; i <= CodexEventBridge::kDefaultMaximumConnections; ++i) {
            LoopbackClient client(port);
            client.send(hookRequest(kStop));
            if (client.readToEnd(3s) != "" || !client.closedByPeer()) return false;
        }
        return true;
    }));
    EXPECT_TRUE(recordedEvents().empty());
    EXPECT_EQ(exchange(hookRequest(kStop)), HookRequest::reply(Status::ok));
}

// Three refusals: no token, a wrong token, and the right token together with an Origin header,
// which browsers add. The last shows that the token alone does not admit a request.
TEST_F(BridgeTest, refusesRequestsWithoutTheTokenOrFromABrowser) {
    const std::string body = kStop;
    const std::string cases[] = {
        "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        "POST / HTTP/1.1\r\nx-velmoraine-token: " + std::string(64, 'f') +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        hookRequest(body, "POST /hook", "Origin: http://evil.example\r\n"),
    };
    for (const auto& bytes : cases)
        EXPECT_EQ(exchange(bytes), HookRequest::reply(Status::forbidden)) << bytes;
    EXPECT_TRUE(recordedEvents().empty());
}

TEST_F(BridgeTest, closesIncompleteRequestsAtTheDeadlineWithoutAReply) {
    // Replaces the bridge from SetUp() with one whose deadline is short enough to wait for.
    bridge.reset();
    startBridge(300ms);
    // One client sends nothing and the other stops in the middle of its headers. Both are closed
    // with no reply, unlike a client that shuts its sending side early, which gets a bad request.
    LoopbackClient silent(bridge->port());
    LoopbackClient partial(bridge->port());
    partial.send(hookRequest(kStop).substr(0, 50));
    EXPECT_EQ(silent.readToEnd(), "");
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_EQ(partial.readToEnd(), "");
    EXPECT_TRUE(partial.closedByPeer());
    EXPECT_EQ(exchange(hookRequest(kStop)), HookRequest::reply(Status::ok));
}

TEST_F(BridgeTest, keepsAtMostSixtyFourConnectionsOpen) {
    std::vector<std::unique_ptr<LoopbackClient>> open;
    for (std::size_t i = 0; i < CodexEventBridge::kDefaultMaximumConnections; ++i) {
        open.push_back(std::make_unique<LoopbackClient>(bridge->port()));
        ASSERT_TRUE(open.back()->connected());
    }
    // All places are taken by clients that have sent nothing yet. This one can still connect, but
    // it is closed without a reply instead of waiting for a place.
    LoopbackClient extra(bridge->port());
    EXPECT_EQ(extra.readToEnd(5s), "");
    EXPECT_TRUE(extra.closedByPeer());

    // The open ones are still served, and a closed one frees its place.
    open[0]->send(hookRequest(kStop));
    EXPECT_EQ(open[0]->readToEnd(), HookRequest::reply(Status::ok));
    open[0].reset();
    open[1].reset();
    EXPECT_EQ(exchange(hookRequest(kStop)), HookRequest::reply(Status::ok));
    // One event from open[0] and one from the exchange that used a freed place; the extra client
    // added none.
    EXPECT_EQ(recordedEvents().size(), 2u);
}

// The second bridge asks for the port the first one holds. Its start must fail with that port
// number in the error, leave port() at 0 and call neither callback, not even to report that it is
// not listening.
TEST_F(BridgeTest, aTakenPortFailsToStartAndReportsNothing) {
    bool called = false;
    CodexEventBridge second([&](bool) { called = true; }, [&](CodexEventEnvelope) { called = true; },
                            {.token = kToken, .port = bridge->port()});
    const auto started = second.start();
    EXPECT_FALSE(started);
    EXPECT_NE(started.error.find(std::to_string(bridge->port())), std::string::npos) << started.error;
    EXPECT_EQ(second.port(), 0);
    EXPECT_FALSE(called);
    EXPECT_EQ(exchange(hookRequest(kStop)), HookRequest::reply(Status::ok));  // the first one still serves
}
