// The app-server observer against a scripted WebSocket server, with time moved by hand; and every
// diagnostic it writes, read in English.
#include "app/connections/codex/CodexAppServerObserver.h"
#include "tests/app/connections/codex/ScriptedAppServer.h"
#include "tests/common/BuildTree.h"
#include "tests/common/EnglishTables.h"
#include "tests/common/FileInspection.h"
#include "tests/common/ManualClock.h"

#include <QAbstractSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

using namespace quorvin::connections;
using quorvin::testing::ManualClock;
using quorvin::testing::ScriptedAppServer;
using quorvin::testing::settle;
using quorvin::testing::waitUntil;
using nlohmann::json;
using Status = AppServerThreadStatus;

namespace {

// The single terminal surface the tests register under. Expected reports name it too, so a status
// delivered for a different terminal would fail the comparison.
const std::string kTerminal = "/dev/pts/7";

// Builds a thread the way the scripted server hands it out. An empty flag list leaves the
// activeFlags key out altogether: "idle" gives the status {"type":"idle"}, while "active" with
// {"waitingOnApproval"} gives {"type":"active","activeFlags":["waitingOnApproval"]}. The default
// source and ephemeral values describe an ordinary root thread.
json threadObject(const std::string& id, const std::string& type, json flags = json::array(),
                  json source = "cli", bool ephemeral = false) {
    json status = {{"type", type}};
    if (!flags.empty()) status["activeFlags"] = flags;
    return {{"id", id}, {"ephemeral", ephemeral}, {"source", source}, {"status", status}};
}

// One call of the status callback. The defaulted equality lets a test compare the whole recorded
// sequence, so an extra or repeated report fails as surely as a missing one.
struct StatusReport {
    std::string terminal, thread;
    Status status;
    friend bool operator==(const StatusReport&, const StatusReport&) = default;
};

// Fixture that joins a real observer to the scripted server and records every callback in plain
// vectors. Tests play the server's side by taking requests and replying to them, then wait until
// the expected record appears.
class ObserverTest : public ::testing::Test {
protected:
    // The same clock is handed over twice, once to read the time and once as the last dependency,
    // so both agree when a test moves it. The transport factory is left empty here;
    // replaceTransport fills that slot. The "event" entry in order lets a test prove when an event
    // came relative to a marker it pushes itself.
    void SetUp() override {
        observer = std::make_unique<CodexAppServerObserver>(
            [this](const std::string& t, const std::string& thread, Status s) { statuses.push_back({t, thread, s}); },
            [this](const std::string& t, const AppServerLifecycleEvent& e) { events.push_back(e); order.push_back("event"); (void)t; },
            [this](const std::string& t, const std::string& thread) { identified.push_back(thread); (void)t; },
            [this](const std::string& t, const std::string& text) { diagnostics.push_back(text); (void)t; },
            CodexAppServerObserver::Dependencies{{}, [time = time] { return time->now; }, time});
    }

    // Without arguments this describes a terminal whose thread is not known yet, pointing at the
    // scripted server. Passing a thread makes it the monitored one; passing an endpoint sends the
    // observer somewhere else.
    ManagedCodexRegistration registration(std::optional<std::string> thread = std::nullopt,
                                          std::optional<std::string> endpoint = std::nullopt) {
        ManagedCodexRegistration r;
        r.terminalSurfaceID = kTerminal;
        r.endpoint = endpoint.value_or(server.endpoint());
        r.threadID = std::move(thread);
        r.connectionID = "1765864800000000000-abc";
        r.appServerToken = "capability-secret";
        return r;
    }

    void open(std::optional<std::string> thread = std::nullopt) {
        // Counted before connecting, so open also works for a second connection in one test: with
        // one connection already made, it waits for the second. A failed ASSERT returns from this
        // helper only, and the calling test carries on.
        const std::size_t before = server.connectionCount();
        observer->connect(registration(std::move(thread)));
        ASSERT_TRUE(server.waitForConnection(before + 1));
    }

    // Answers initialize; returns the first loaded-thread list request.
    json handshake() {
        // The order is fixed: the observer sends "initialized" only once initialize is answered,
        // and the list request follows it. "initialized" gets no answer. The list request is
        // handed back unanswered so that each test decides what the server has loaded.
        server.reply(server.take("initialize"), {{"userAgent", "scripted"}});
        server.take("initialized");
        return server.take("thread/loaded/list");
    }

    // Answers a list request with the ids of `threads` and every candidate read with its thread
    // (a thread given as a string gets an error response instead).
    void answerSweep(const json& list, const std::vector<json>& threads) {
        // The ids go out in the caller's order, and the null cursor marks the list as complete. A
        // non-null cursor would stop the observer from reading any candidate.
        json ids = json::array();
        for (const auto& t : threads) ids.push_back(t.is_string() ? t : t["id"]);
        server.reply(list, {{"data", ids}, {"nextCursor", nullptr}});
        std::vector<json> sorted = threads;
        // The observer reads candidates in ascending id order, whatever order the list had. For
        // the threads X and "F" the list says X, F, but the reads are expected as F and then X.
        // Without this sort the answers would go to the wrong requests.
        std::sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) {
            return (a.is_string() ? a : a["id"]).get<std::string>() < (b.is_string() ? b : b["id"]).get<std::string>();
        });
        for (const auto& t : sorted) {
            const json read = server.take("thread/read");
            if (t.is_string()) {
                EXPECT_EQ(read["params"]["threadId"], t);
                server.replyError(read, -32600, "thread not loaded: " + t.get<std::string>());
            } else {
                EXPECT_EQ(read["params"]["threadId"], t["id"]);
                server.reply(read, {{"thread", t}});
            }
        }
    }

    // Runs the first sweep with one idle root thread X; takes the status read and the resume that
    // follow its confirmation.
    std::pair<json, json> confirmX() {
        // X is registered as the monitored thread, so the sweep confirms it. Both requests that
        // follow are taken but not answered: tests that ignore them start with no status recorded
        // for X, and later takes of "thread/read" see only new reads.
        open("X");
        answerSweep(handshake(), {threadObject("X", "idle")});
        // The checks here are EXPECT rather than ASSERT because GoogleTest's ASSERT macros need a
        // function returning void. After a failure the helper therefore still runs to its end.
        EXPECT_TRUE(waitUntil([&] { return identified == std::vector<std::string>{"X"}; }));
        json statusRead = server.take("thread/read");
        json resume = server.take("thread/resume");
        EXPECT_EQ(statusRead["params"]["threadId"], "X");
        EXPECT_EQ(resume["params"]["threadId"], "X");
        return {statusRead, resume};
    }

    // Sends a message without an id, which makes it a notification and not an answer to a request.
    void notify(const std::string& method, json params) { server.send({{"method", method}, {"params", params}}); }
    void notifyStatus(const std::string& thread, const std::string& type, json flags = json::array()) {
        json status = {{"type", type}};
        if (!flags.empty()) status["activeFlags"] = flags;
        notify("thread/status/changed", {{"threadId", thread}, {"status", status}});
    }
    // Empty until the first report. Comparing the empty optional with a status is simply false, so
    // tests can wait on this before anything has arrived.
    std::optional<Status> lastStatus() const {
        return statuses.empty() ? std::nullopt : std::optional<Status>(statuses.back().status);
    }
    // Looks for the exact text anywhere in the record, not only at its end. A text written earlier
    // satisfies it at once, so it cannot show that the same text was written a second time.
    bool diagnosed(const std::string& text) {
        return waitUntil([&] { return std::find(diagnostics.begin(), diagnostics.end(), text) != diagnostics.end(); });
    }

    ScriptedAppServer server;
    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>(1000.0);
    std::vector<StatusReport> statuses;
    std::vector<AppServerLifecycleEvent> events;
    std::vector<std::string> identified, diagnostics, order;
    // Declared last so that it is destroyed first. Its callbacks write into the vectors above and
    // its connection leads to the server above, and these must outlive it.
    std::unique_ptr<CodexAppServerObserver> observer;
};

}  // namespace

TEST(CodexAppServerObserverEndpoint, opensOnlyLoopbackWebSocketsWithAPort) {
    struct Case { const char* endpoint; bool accepted; };
    // An accepted endpoint has the ws scheme, a loopback host, an explicit port and no user part.
    // Each refused row breaks one of these rules or is no URL at all. The last row begins with a
    // loopback address but names another host, so comparing only the start of the host would
    // wrongly accept it.
    const std::vector<Case> cases = {
        {"ws://127.0.0.1:4500", true},        {"ws://localhost:4500", true},
        {"ws://[::1]:4500", true},            {"ws://127.0.0.1", false},
        {"wss://127.0.0.1:4500", false},      {"http://127.0.0.1:4500", false},
        {"ws://10.0.0.2:4500", false},        {"ws://example.com:4500", false},
        {"ws://user@127.0.0.1:4500", false},  {"not a url", false},
        {"ws://127.0.0.1.example.com:4500", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CodexAppServerObserver::isAcceptedEndpoint(c.endpoint), c.accepted) << c.endpoint;
}

// Follows the opening exchange step by step. The request ids are part of what is checked: 1 for
// initialize and 100 for the first list request.
TEST_F(ObserverTest, handshakePresentsTheBearerTokenAndStartsDiscovery) {
    open();
    EXPECT_EQ(server.peer().authorization, "Bearer capability-secret");
    const json initialize = server.take("initialize");
    EXPECT_EQ(initialize["id"], 1);
    EXPECT_EQ(initialize["params"]["clientInfo"]["name"], "velmoraine");
    // Compared as a whole vector: while initialize is unanswered, the connecting text is the only
    // diagnostic.
    EXPECT_EQ(diagnostics, std::vector<std::string>{"连接中 · " + server.endpoint()});
    server.reply(initialize, json::object());
    server.take("initialized");
    const json list = server.take("thread/loaded/list");
    EXPECT_EQ(list["id"], 100);
    EXPECT_EQ(diagnostics.back(), "服务器已连接 · 正在恢复会话");

    // A second connect while the connection lives changes nothing.
    auto other = registration(std::nullopt, "ws://127.0.0.1:1");
    // The second registration names a different endpoint for the same terminal. An attempt to open
    // it would show as a third diagnostic, which is why the count must stay at the two written so
    // far.
    observer->connect(other);
    settle(100);
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(diagnostics.size(), 2u);
}

TEST_F(ObserverTest, ignoresRegistrationsItMustNotOpen) {
    // Its endpoint is perfectly good, so only the action can be the reason for not opening it.
    auto disconnect = registration();
    disconnect.action = ManagedCodexRegistration::Action::disconnect;
    auto remote = registration(std::nullopt, "ws://192.0.2.1:4500");
    auto missing = registration();
    missing.endpoint.reset();
    // All three go to one observer. Each must be dropped without a connection and also without a
    // diagnostic, so the user sees nothing for them.
    for (const auto& r : {disconnect, remote, missing}) observer->connect(r);
    settle(200);
    EXPECT_EQ(server.connectionCount(), 0u);
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(ObserverTest, rejectedInitializeBacksOffUntilAStatusGetsThrough) {
    open("X");
    std::string lastDiagnostic;
    // The wait doubles from 2 seconds and is capped at 30: after 16 would come 32, which is cut to
    // 30, and the repeated 30 shows that it stays there.
    for (const double delay : {2.0, 4.0, 8.0, 16.0, 30.0, 30.0}) {
        const json initialize = server.take("initialize");
        // Kept as a value because the diagnostic quotes the size of the last message. Serialized,
        // it is {"error":{"code":-32000,"message":"no"},"id":1}, which is 47 bytes, so the text
        // contains "47 B".
        const json answer = {{"id", 1}, {"error", {{"code", -32000}, {"message", "no"}}}};
        server.send(answer);
        const std::string expected = "已断线 · 初始化被服务器拒绝；最后消息 error response id=1 · " +
                                     std::to_string(answer.dump().size()) + " B · 将自动重试";
        ASSERT_TRUE(waitUntil([&] { return !diagnostics.empty() && diagnostics.back() == expected; })) << diagnostics.back();
        EXPECT_EQ(statuses.back(), (StatusReport{kTerminal, "X", Status::unknown}));
        // The whole list is compared, so the retry must be the only timer left. A timer surviving
        // from the failed connection would show up here.
        EXPECT_EQ(time->pendingDelays(), std::vector<double>{delay});
        EXPECT_TRUE(waitUntil([&] { return server.peer().closed; }));
        EXPECT_EQ(server.peer().closeCode, 1001);
        // Taken before the clock moves, because advancing by exactly the delay is what triggers
        // the retry. The next round then works on that new connection.
        const std::size_t before = server.connectionCount();
        time->advance(delay);
        ASSERT_TRUE(server.waitForConnection(before + 1));
    }
    // This time a status gets through; the next failure waits 2 s again.
    answerSweep(handshake(), {threadObject("X", "active")});
    ASSERT_TRUE(waitUntil([&] { return identified.size() == 1; }));
    notifyStatus("X", "active");
    ASSERT_TRUE(waitUntil([&] { return !statuses.empty() && statuses.back() == StatusReport{kTerminal, "X", Status::active}; }));
    // The server ends the connection this time. Without the reset by the delivered status, the
    // next wait would be 30 seconds again.
    server.peer().socket->close();
    // rfind with position 0 is a starts-with test. The tail is left open because it depends on the
    // last message received.
    ASSERT_TRUE(waitUntil([&] { return diagnostics.back().rfind("已断线 · ", 0) == 0; }));
    EXPECT_NE(diagnostics.back().find("；最后消息 "), std::string::npos);
    const auto delays = time->pendingDelays();
    ASSERT_FALSE(delays.empty());
    // Only the last entry is checked here, unlike in the loop above, so other timers may be in the
    // list.
    EXPECT_EQ(delays.back(), 2.0);
}

TEST_F(ObserverTest, connectionThatFailsBeforeAnyMessageNamesNoLastMessage) {
    ScriptedAppServer* unused = nullptr;
    (void)unused;
    observer->connect(registration(std::nullopt, "ws://127.0.0.1:1"));
    // Two diagnostics are due: the connecting text, then the disconnection. No message ever
    // arrived, so the second one must leave out the part about the last message.
    ASSERT_TRUE(waitUntil([&] { return diagnostics.size() == 2; }));
    EXPECT_EQ(diagnostics[1].rfind("已断线 · ", 0), 0u);
    EXPECT_EQ(diagnostics[1].find("最后消息"), std::string::npos);
    EXPECT_TRUE(statuses.empty());  // no monitored thread, no status
    EXPECT_EQ(time->pendingDelays(), std::vector<double>{2.0});
}

// A deliberate close differs from a failure: no retry, no further diagnostic and no unknown
// status, even though X is monitored. The close codes tell the two calls apart, 1000 for
// disconnect and 1001 for cancelAll.
TEST_F(ObserverTest, disconnectAndCancelAllCloseQuietlyWithTheirCodes) {
    open("X");
    handshake();
    observer->disconnect(kTerminal);
    ASSERT_TRUE(waitUntil([&] { return server.peer().closed; }));
    EXPECT_EQ(server.peer().closeCode, 1000);
    const auto diagnosticsBefore = diagnostics.size();
    // Twice the longest retry delay of 30 seconds, so a retry still scheduled would fire here.
    time->advance(60);
    settle(100);
    EXPECT_EQ(server.connectionCount(), 1u);  // nothing reopens
    EXPECT_EQ(diagnostics.size(), diagnosticsBefore);

    // The same terminal can be opened again after a disconnect. From here on, server.peer() is the
    // second connection, which is what lets the close code differ from the one above.
    open("X");
    handshake();
    observer->cancelAll();
    ASSERT_TRUE(waitUntil([&] { return server.peer().closed; }));
    EXPECT_EQ(server.peer().closeCode, 1001);
    time->advance(60);
    settle(100);
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(ObserverTest, reconnectionScheduledBeforeADisconnectNeverOpens) {
    observer->connect(registration(std::nullopt, "ws://127.0.0.1:1"));
    // Waits until the failed attempt has scheduled its retry; otherwise the disconnect would come
    // too early to have anything to remove.
    ASSERT_TRUE(waitUntil([&] { return time->pendingDelays().size() == 1; }));
    observer->disconnect(kTerminal);
    settle(50);
    EXPECT_TRUE(time->pendingDelays().empty());
}

// One row of the table for the first sweep: what was registered, what the server has loaded, and
// which thread the observer should settle on. An empty confirmed means it must choose none.
struct ResolutionCase {
    const char* name;
    std::optional<std::string> monitored;
    std::vector<json> threads;  // a string: a candidate whose read fails
    std::optional<std::string> confirmed;
};

class ObserverResolutionTest : public ObserverTest, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ObserverResolutionTest, firstSweepChoosesTheMainThread) {
    const auto& c = GetParam();
    open(c.monitored);
    answerSweep(handshake(), c.threads);
    // The negative branch waits for the diagnostic that ends the sweep before checking that
    // nothing was identified. Checked right away, the empty record would prove nothing.
    if (c.confirmed) {
        ASSERT_TRUE(waitUntil([&] { return !identified.empty(); }));
        EXPECT_EQ(identified, std::vector<std::string>{*c.confirmed});
    } else {
        EXPECT_TRUE(diagnosed("服务器已连接 · 等待可确认的主会话（暂无或多个候选）"));
        EXPECT_TRUE(identified.empty());
    }
}

// The rows together give the rule. A loaded monitored thread wins, then a sole candidate, then the
// only busy one; sub-agents and ephemeral threads do not count as candidates. A failed read blocks
// the choice unless the monitored thread is there: A with an unreadable F confirms nothing, while
// a monitored X with F still gives X.
INSTANTIATE_TEST_SUITE_P(Table, ObserverResolutionTest, ::testing::Values(
    ResolutionCase{"monitored wins over several", "X", {threadObject("X", "idle"), threadObject("Y", "idle")}, "X"},
    ResolutionCase{"single candidate", std::nullopt, {threadObject("A", "idle")}, "A"},
    ResolutionCase{"two idle, none monitored", std::nullopt, {threadObject("A", "idle"), threadObject("B", "idle")}, std::nullopt},
    ResolutionCase{"the one busy thread", std::nullopt, {threadObject("A", "idle"), threadObject("B", "active", {"waitingOnApproval"})}, "B"},
    ResolutionCase{"sub-agent left out", std::nullopt, {threadObject("A", "idle"), threadObject("S", "idle", json::array(), {{"subAgent", json::object()}})}, "A"},
    ResolutionCase{"ephemeral left out", std::nullopt, {threadObject("A", "idle"), threadObject("E", "idle", json::array(), "cli", true)}, "A"},
    ResolutionCase{"unresolved keeps the monitored", "X", {threadObject("X", "idle"), json("F")}, "X"},
    ResolutionCase{"unresolved without monitored", std::nullopt, {threadObject("A", "idle"), json("F")}, std::nullopt}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "two idle,
        // none monitored" becomes "two_idle__none_monitored". Two rows that differ only in
        // punctuation would collide, and names must be unique.
        std::string name = info.param.name;
        for (auto& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(ObserverTest, incompleteListsWaitForTheNextTick) {
    open();
    const json list = handshake();
    // The cursor says that more threads exist. The observer neither fetches the next page nor
    // reads A, since a choice from part of the list could be wrong; it waits for a later list.
    server.reply(list, {{"data", {"A"}}, {"nextCursor", "more"}});
    EXPECT_TRUE(diagnosed("服务器已连接 · 等待完整的可确认会话列表"));
    EXPECT_EQ(server.untaken("thread/read"), 0u);
    // The list is requested again every 2 seconds. The larger id shows that this is a new request
    // and not the first one seen again.
    time->advance(2.0);
    const json next = server.take("thread/loaded/list");
    EXPECT_GT(next["id"].get<int>(), list["id"].get<int>());
}

// The old thread is given up with one unknown status, and the new one is identified. The exact
// comparison at the end also shows that Y has no status yet, since being identified does not
// report one.
TEST_F(ObserverTest, aNewThreadInTheListReplacesTheConfirmedOne) {
    confirmX();
    time->advance(2.0);
    const json list = server.take("thread/loaded/list");
    server.reply(list, {{"data", {"X", "Y"}}, {"nextCursor", nullptr}});
    // X is confirmed: only Y is read.
    const json read = server.take("thread/read");
    EXPECT_EQ(read["params"]["threadId"], "Y");
    server.reply(read, {{"thread", threadObject("Y", "idle")}});
    ASSERT_TRUE(waitUntil([&] { return identified.size() == 2; }));
    EXPECT_EQ(identified.back(), "Y");
    EXPECT_EQ(statuses, (std::vector<StatusReport>{{kTerminal, "X", Status::unknown}}));
}

TEST_F(ObserverTest, aListWithOnlyTheConfirmedThreadKeepsIt) {
    confirmX();
    time->advance(2.0);
    server.reply(server.take("thread/loaded/list"), {{"data", {"X"}}, {"nextCursor", nullptr}});
    // Gives an unwanted read or identification time to appear. The reads of confirmX were taken
    // already, so an untaken one could only be new.
    settle(200);
    EXPECT_EQ(server.untaken("thread/read"), 0u);
    EXPECT_EQ(identified, std::vector<std::string>{"X"});
}

TEST_F(ObserverTest, aStartedRootThreadIsFollowedAtOnce) {
    confirmX();
    // The ephemeral thread comes first on purpose: had it been followed, the record would hold X
    // and E before N is even started.
    notify("thread/started", {{"thread", threadObject("E", "idle", json::array(), "cli", true)}});
    settle(150);
    EXPECT_EQ(identified, std::vector<std::string>{"X"});
    notify("thread/started", {{"thread", threadObject("N", "idle")}});
    ASSERT_TRUE(waitUntil([&] { return identified.size() == 2; }));
    EXPECT_EQ(identified.back(), "N");
    EXPECT_EQ(statuses.front(), (StatusReport{kTerminal, "X", Status::unknown}));
}

TEST_F(ObserverTest, aNewSessionInTheSameTerminalReportsItsFirstTurn) {
    // Codex quit (the launcher disconnects) and started again in the same terminal: a new app
    // server, no thread until the interface starts one, then the first prompt's turn.
    confirmX();
    observer->disconnect(kTerminal);
    // A second server rather than a second connection, so answers cannot come from the old
    // session. Its requests have to be taken from next, because the fixture's helpers speak only
    // to server.
    ScriptedAppServer next;
    observer->connect(registration(std::nullopt, next.endpoint()));
    ASSERT_TRUE(next.waitForConnection(1));
    next.reply(next.take("initialize"), {{"userAgent", "scripted"}});
    next.take("initialized");
    // An empty list confirms nothing. N becomes the main thread through the "thread/started"
    // notification alone, and only then is its turn announced.
    next.reply(next.take("thread/loaded/list"), {{"data", json::array()}, {"nextCursor", nullptr}});
    next.send({{"method", "thread/started"}, {"params", {{"thread", threadObject("N", "idle")}}}});
    ASSERT_TRUE(waitUntil([&] { return identified.size() == 2; }));
    EXPECT_EQ(identified.back(), "N");
    next.send({{"method", "turn/started"}, {"params", {{"threadId", "N"}}}});
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<AppServerLifecycleEvent>{AppServerLifecycleEvent::turnStarted("N")});
    EXPECT_TRUE(waitUntil([&] { return server.peer().closed; })) << "the old session's connection was closed";
}

// Busy statuses are passed on as soon as they arrive, and a repeat of the same status is dropped:
// two "active" notifications leave one report. Idle must first be backed by an empty list of
// background terminals.
TEST_F(ObserverTest, busyStatusesAreDeliveredOnceAndIdleOnlyAfterConfirmation) {
    confirmX();
    notifyStatus("X", "active");
    notifyStatus("X", "active");
    ASSERT_TRUE(diagnosed("已就绪 · 会话 …X · AI 工作中"));
    settle(100);
    EXPECT_EQ(statuses, (std::vector<StatusReport>{{kTerminal, "X", Status::active}}));

    notifyStatus("X", "active", {"waitingOnUserInput"});
    ASSERT_TRUE(diagnosed("已就绪 · 会话 …X · 等待回答（取消后保持认知空间）"));

    notifyStatus("X", "idle");
    // The idle notification has only caused this request so far. The last report stays at
    // waitingOnUserInput until the empty answer arrives.
    const json background = server.take("thread/backgroundTerminals/list");
    EXPECT_EQ(background["params"], json({{"threadId", "X"}, {"limit", 100}}));
    settle(50);
    EXPECT_EQ(lastStatus(), Status::waitingOnUserInput);  // idle not trusted yet
    server.reply(background, {{"data", json::array()}});
    ASSERT_TRUE(waitUntil([&] { return lastStatus() == Status::idle; }));
    EXPECT_TRUE(diagnosed("已就绪 · 会话 …X · 等待人类输入"));
}

// Traces one turn from start to finish: the start is reported at once, then idle is confirmed,
// then the turn list is read and the completion reported from it.
TEST_F(ObserverTest, eachFinishedTurnIsReportedOnceAfterIdle) {
    confirmX();
    notify("turn/started", {{"threadId", "X"}});
    ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], AppServerLifecycleEvent::turnStarted("X"));

    const auto finishTurn = [&](const std::string& turnStatus) {
        notifyStatus("X", "idle");
        server.reply(server.take("thread/backgroundTerminals/list"), {{"data", json::array()}});
        ASSERT_TRUE(waitUntil([&] { return lastStatus() == Status::idle; }));
        // Pushed once idle has been reported and before the turn list is answered. The final order
        // of event, idle, event thus proves that the completion came after the idle status.
        order.push_back("idle");
        const json turns = server.take("thread/turns/list");
        EXPECT_EQ(turns["params"]["sortDirection"], "desc");
        // The innermost braces make one object and the pair around them an array, so the answer
        // holds a single turn. Its id stays "turn-1" in both calls, which is what lets the second
        // call test for a duplicate.
        server.reply(turns, {{"data", {{{"id", "turn-1"}, {"status", turnStatus}}}}});
        settle(150);
    };
    finishTurn("completed");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], AppServerLifecycleEvent::turnCompleted("X", false));
    EXPECT_EQ(order, (std::vector<std::string>{"event", "idle", "event"}));

    // The same turn reported again after another busy spell: nothing more.
    notifyStatus("X", "active");
    // Needed before finishing again: the last status is still idle from the first round, and the
    // wait inside finishTurn would otherwise pass at once.
    ASSERT_TRUE(waitUntil([&] { return lastStatus() == Status::active; }));
    finishTurn("completed");
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(ObserverTest, failedAndInterruptedTurns) {
    confirmX();
    // A failed turn is a completion with the failure flag set, while an interrupted one gives no
    // second event at all. Each round uses its own turn id, so the second turn is not dropped as
    // one already reported.
    for (const auto& [turnStatus, expected] : std::vector<std::pair<std::string, std::optional<AppServerLifecycleEvent>>>{
             {"failed", AppServerLifecycleEvent::turnCompleted("X", true)}, {"interrupted", std::nullopt}}) {
        // Makes each round count from zero: one event for the start, and a second only when the
        // outcome is reported.
        events.clear();
        notify("turn/started", {{"threadId", "X"}});
        ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
        notifyStatus("X", "idle");
        server.reply(server.take("thread/backgroundTerminals/list"), {{"data", json::array()}});
        server.reply(server.take("thread/turns/list"), {{"data", {{{"id", "turn-" + turnStatus}, {"status", turnStatus}}}}});
        settle(150);
        if (expected) {
            ASSERT_EQ(events.size(), 2u) << turnStatus;
            EXPECT_EQ(events[1], *expected);
        } else {
            EXPECT_EQ(events.size(), 1u) << turnStatus;
        }
        notifyStatus("X", "active");  // leave idle so the next round starts a new observation
        ASSERT_TRUE(waitUntil([&] { return lastStatus() == Status::active; }));
    }
}

// With the clock starting at 1000, the idle observation begins there. At 1003 the late status read
// says idle again, and the 3-second-old request is left to finish. At 1006 the poll says idle once
// more; more than 5 seconds have passed, so a second request replaces the unanswered one.
TEST_F(ObserverTest, aPendingIdleObservationIsReplacedOnlyAfterFiveSeconds) {
    auto [statusRead, resume] = confirmX();
    notifyStatus("X", "idle");
    server.take("thread/backgroundTerminals/list");  // left unanswered
    // Moves the time the observer reads without running its timers, so the late answer is judged
    // at 3 seconds and no poll gets in between.
    time->now += 3.0;
    server.reply(statusRead, {{"thread", threadObject("X", "idle")}});
    EXPECT_EQ(server.untaken("thread/backgroundTerminals/list"), 0u);
    time->advance(3.0);  // the 5-second poll reads the thread again
    const json poll = server.take("thread/read");
    server.reply(poll, {{"thread", threadObject("X", "idle")}});
    const json replacement = server.take("thread/backgroundTerminals/list");
    server.reply(replacement, {{"data", json::array()}});
    ASSERT_TRUE(waitUntil([&] { return lastStatus() == Status::idle; }));
}

TEST_F(ObserverTest, runningBackgroundTerminalsKeepTheThreadBusy) {
    confirmX();
    notify("turn/started", {{"threadId", "X"}});
    notifyStatus("X", "idle");
    // Two entries, both empty objects: that terminals are listed is enough to keep the thread
    // active, despite the idle notification.
    server.reply(server.take("thread/backgroundTerminals/list"), {{"data", {json::object(), json::object()}}});
    // The turn list is read even while terminals run, but "inProgress" is no outcome, so the
    // completion is not reported until a later answer says "completed".
    server.reply(server.take("thread/turns/list"), {{"data", {{{"id", "turn-1"}, {"status", "inProgress"}}}}});
    ASSERT_TRUE(waitUntil([&] { return lastStatus() == Status::active; }));
    // Checked again every second until the terminals are gone.
    time->advance(1.0);
    server.reply(server.take("thread/backgroundTerminals/list"), {{"data", json::array()}});
    ASSERT_TRUE(waitUntil([&] { return lastStatus() == Status::idle; }));
    server.reply(server.take("thread/turns/list"), {{"data", {{{"id", "turn-1"}, {"status", "completed"}}}}});
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1], AppServerLifecycleEvent::turnCompleted("X", false));
}

// Losing the subscription does not lose the thread. The observer keeps X, reads its status every
// second, and adds the reason to each status text so the user can see why updates come by polling.
TEST_F(ObserverTest, refusedResumeDegradesToPollingEverySecond) {
    auto [statusRead, resume] = confirmX();
    // The reason shown comes from the message, not the code: -32600 is read as "会话未加载" here and as
    // "会话没有可恢复存档" for the "no rollout found" message in the next test.
    server.replyError(resume, -32600, "thread not loaded: X");
    ASSERT_TRUE(diagnosed("服务器已连接 · 订阅降级：会话未加载（-32600） · 继续读取主会话状态"));
    const auto delays = time->pendingDelays();
    EXPECT_NE(std::find(delays.begin(), delays.end(), 1.0), delays.end());
    notifyStatus("X", "active");
    ASSERT_TRUE(diagnosed("已就绪 · 会话 …X · AI 工作中 · 订阅降级：会话未加载（-32600），状态读取正常"));
    // The poll reads the thread again after one second.
    const std::size_t reads = server.untaken("thread/read");
    time->advance(1.0);
    ASSERT_TRUE(waitUntil([&] { return server.untaken("thread/read") == reads + 1; }));
}

TEST_F(ObserverTest, aSubscriptionRefusedBeforeTheFirstTurnIsAskedForAgainWhenATurnStarts) {
    auto [statusRead, resume] = confirmX();
    server.replyError(resume, -32600, "no rollout found for thread id X");
    ASSERT_TRUE(diagnosed("服务器已连接 · 订阅降级：会话没有可恢复存档（-32600） · 继续读取主会话状态"));
    // A thread without a turn is idle.
    server.reply(server.take("thread/read"), {{"thread", threadObject("X", "idle")}});
    server.reply(server.take("thread/backgroundTerminals/list"), {{"data", json::array()}});
    ASSERT_TRUE(waitUntil([&] { return lastStatus() == Status::idle; }));

    // The one-second poll sees the first turn running: the subscription is requested once more.
    time->advance(1.0);
    server.reply(server.take("thread/read"), {{"thread", threadObject("X", "active")}});
    // Seeing the thread go from idle to active is what triggers the second request; the idle
    // reading before it did not.
    const json retry = server.take("thread/resume");
    EXPECT_EQ(retry["params"]["threadId"], "X");
    server.reply(retry, {{"thread", threadObject("X", "active")}});
    // Granted: the thread is read again and later polls are the quiet ones.
    server.reply(server.take("thread/read"), {{"thread", threadObject("X", "active")}});
    settle(50);
    EXPECT_EQ(server.untaken("thread/resume"), 0u);
    notifyStatus("X", "idle");
    server.reply(server.take("thread/backgroundTerminals/list"), {{"data", json::array()}});
    // The text is matched exactly, so the missing suffix about the reduced subscription proves
    // that the granted retry ended that state. The idle text written earlier carried the suffix
    // and cannot match.
    ASSERT_TRUE(diagnosed("已就绪 · 会话 …X · 等待人类输入"));
}

TEST_F(ObserverTest, aSubscriptionStillRefusedIsAskedForOnlyOncePerTurn) {
    auto [statusRead, resume] = confirmX();
    server.replyError(resume, -32600, "no rollout found for thread id X");
    // The first active reading after the refusal spends the turn's one retry, which is refused as
    // well.
    server.reply(server.take("thread/read"), {{"thread", threadObject("X", "active")}});
    server.replyError(server.take("thread/resume"), -32600, "no rollout found for thread id X");
    // Further polls of the same running turn do not ask again.
    for (int poll = 0; poll < 3; ++poll) {
        // Each step runs one poll, whose answer again says active. Three of them would give three
        // more resume requests if the retry were not limited to once per turn.
        time->advance(1.0);
        server.reply(server.take("thread/read"), {{"thread", threadObject("X", "active")}});
    }
    settle(50);
    EXPECT_EQ(server.untaken("thread/resume"), 0u);
}

TEST_F(ObserverTest, statusReadErrorsAndUnknownStatusReverify) {
    auto [statusRead, resume] = confirmX();
    time->now += 1.0;  // past the spacing of list requests, before the next tick
    // A failed read makes the status unknown and puts the thread itself in doubt. The observer
    // goes back to the list instead of repeating the read.
    server.replyError(statusRead, -32600, "no rollout found for thread id X");
    ASSERT_TRUE(diagnosed("服务器已连接 · 会话没有可恢复存档（-32600） · 重新核验主会话"));
    EXPECT_EQ(statuses, (std::vector<StatusReport>{{kTerminal, "X", Status::unknown}}));
    EXPECT_TRUE(diagnosed("服务器已连接 · 会话状态未知"));
    // Re-verification asks for the list at once, and the monitored thread is confirmed again.
    answerSweep(server.take("thread/loaded/list"), {threadObject("X", "idle")});
    // X is identified a second time although it was confirmed before, so a receiver of this
    // callback has to accept the same thread twice.
    ASSERT_TRUE(waitUntil([&] { return identified.size() == 2; }));
    EXPECT_EQ(identified.back(), "X");
    notifyStatus("X", "notLoaded");
    EXPECT_TRUE(diagnosed("服务器已连接 · 会话已卸载或状态未知 · 重新核验主会话"));
}

// The id has 16 characters and the text keeps "abcdef". A shorter id such as X is shown whole, as
// the other tests expect.
TEST_F(ObserverTest, statusTextShowsTheLastSixCharactersOfTheThread) {
    open("0123456789abcdef");
    answerSweep(handshake(), {threadObject("0123456789abcdef", "active")});
    ASSERT_TRUE(waitUntil([&] { return identified.size() == 1; }));
    notifyStatus("0123456789abcdef", "active", {"waitingOnApproval"});
    EXPECT_TRUE(diagnosed("已就绪 · 会话 …abcdef · 需要权限"));
}

// Traced from 1000: the first notification causes nothing, because the list request from the
// handshake is still open. At 1005 that request counts as abandoned and a new one goes out. At
// 1005.2 the next notification is too early for another.
TEST_F(ObserverTest, loadedListRequestsAreRateLimited) {
    open();
    const json list = handshake();
    // Notifications about another thread ask for the list, but not while one is outstanding.
    notifyStatus("Q", "active");
    EXPECT_EQ(server.untaken("thread/loaded/list"), 0u);
    time->now += 5.0;
    notifyStatus("Q", "active");
    server.take("thread/loaded/list");
    // Answers the first request after the second was sent. The check below shows that this stale
    // answer does not clear the way for a third.
    server.reply(list, {{"data", json::array()}});  // a late answer to the abandoned request
    time->now += 0.2;
    notifyStatus("Q", "active");
    EXPECT_EQ(server.untaken("thread/loaded/list"), 0u);
}

// ---- What an English user reads ----------------------------------------------------------------

namespace {

using quorvin::testing::EnglishTables;
using quorvin::testing::hasChinese;

// A Codex thread id as the app server gives them.
const std::string kThread = "019b2f4e-8c1a-7d62-b5e3-2f9a61c0d4e7";

// A connection that fails at its first receive with a socket error a local server cannot be made
// to cause, worded as Qt words it.
class FailingTransport final : public CodexAppServerTransport {
public:
    explicit FailingTransport(Error error) : m_error(std::move(error)) {}
    void resume() override {}
    void send(const std::string&, SendCompletion completion) override {
        // Completion runs from the event loop and not inside the call, so the observer is not
        // re-entered in the middle of its own send. Reporting no error leaves the receive as the
        // only thing that fails.
        QTimer::singleShot(0, [completion] { completion(std::nullopt); });
    }
    void receive(ReceiveCompletion completion) override {
        // The error is copied into the callback, which therefore does not depend on the transport
        // still existing when it runs.
        QTimer::singleShot(0, [completion, error = m_error] { completion({std::nullopt, error}); });
    }
    void cancel(int) override {}

private:
    Error m_error;
};

// The using declarations make protected fixture members public, because the scenario lambdas are
// not members of the class. A scenario that needs another member must have it added here. There is
// no TestBody, so only derived classes can be created.
class ObserverTextTest : public ObserverTest {
public:
    // The scenarios below are free functions of the table.
    using ObserverTest::answerSweep;
    using ObserverTest::diagnosed;
    using ObserverTest::diagnostics;
    using ObserverTest::handshake;
    using ObserverTest::identified;
    using ObserverTest::notify;
    using ObserverTest::notifyStatus;
    using ObserverTest::observer;
    using ObserverTest::open;
    using ObserverTest::registration;
    using ObserverTest::server;
    using ObserverTest::time;

    // The observer again, its connections made by `factory`.
    void replaceTransport(CodexAppServerTransportFactory factory) {
        // Replaces the observer from SetUp while recording into the same vectors, so it belongs
        // before connect: the old observer and whatever it had open are destroyed by the
        // assignment. The order vector is not filled here.
        observer = std::make_unique<CodexAppServerObserver>(
            [this](const std::string& t, const std::string& thread, Status s) { statuses.push_back({t, thread, s}); },
            [this](const std::string&, const AppServerLifecycleEvent& e) { events.push_back(e); },
            [this](const std::string&, const std::string& thread) { identified.push_back(thread); },
            [this](const std::string&, const std::string& text) { diagnostics.push_back(text); },
            CodexAppServerObserver::Dependencies{std::move(factory), [time = time] { return time->now; }, time});
    }

    void failWithSocketError(QAbstractSocket::SocketError code, const char* qtText) {
        // The factory ignores its arguments, so nothing is dialled. The endpoint given to connect
        // below must still be an acceptable one, or the observer would drop the registration
        // before asking for a transport. qtText is captured as a pointer and has to outlive the
        // connection, as a string literal does.
        replaceTransport([code, qtText](const QUrl&, const std::optional<std::string>&, std::int64_t) {
            return std::make_shared<FailingTransport>(
                CodexAppServerTransport::Error{"QAbstractSocket", static_cast<std::int64_t>(code), qtText});
        });
        observer->connect(registration(std::nullopt, "ws://127.0.0.1:4500"));
        ASSERT_TRUE(waitUntil([&] { return diagnostics.size() == 2; }));
    }

    // Confirms the realistic thread; returns its status read and resume requests.
    std::pair<json, json> confirmThread() {
        // Like confirmX, but with an id of realistic length, so the texts show a real
        // six-character ending, "c0d4e7".
        open(kThread);
        answerSweep(handshake(), {threadObject(kThread, "idle")});
        EXPECT_TRUE(waitUntil([&] { return identified.size() == 1; }));
        json statusRead = server.take("thread/read");
        json resume = server.take("thread/resume");
        return {statusRead, resume};
    }

    // The confirmed thread busy, then asking for permission, then for an answer, then idle.
    void passThroughEveryStatus() {
        // Three different statuses in a row, so none is dropped as a repeat. Messages arrive in
        // order, so waiting for the third covers the first two.
        notifyStatus(kThread, "active");
        notifyStatus(kThread, "active", {"waitingOnApproval"});
        notifyStatus(kThread, "active", {"waitingOnUserInput"});
        ASSERT_TRUE(waitUntilStatus(Status::waitingOnUserInput));
        notifyStatus(kThread, "idle");
        // Idle is reported only after this empty answer; without it the wait below would run out.
        server.reply(server.take("thread/backgroundTerminals/list"), {{"data", json::array()}});
        ASSERT_TRUE(waitUntilStatus(Status::idle));
    }

    bool waitUntilStatus(Status status) {
        return waitUntil([&] { return lastStatus() == status; });
    }

    // For texts whose end varies, such as the byte count of the last message or the reason for a
    // refusal.
    bool diagnosedStarting(const std::string& lead) {
        return waitUntil([&] {
            return std::any_of(diagnostics.begin(), diagnostics.end(),
                               [&](const std::string& text) { return text.rfind(lead, 0) == 0; });
        });
    }
};

// One way to bring out a diagnostic. The name becomes the test's name unchanged, so it may hold
// only letters and digits, with no spaces or punctuation.
struct Scenario {
    const char* name;
    std::function<void(ObserverTextTest&)> run;
};

// Every path to a diagnostic: the connection's life, thread resolution, each status with and
// without a refused subscription, each server error, each way a connection ends.
const std::vector<Scenario>& scenarios() {
    // Shared by the parameterized test and the coverage test, so a scenario added here is both
    // read in English and counted as reaching its texts. Being local to the function, the list is
    // built on first use, whenever test registration asks for it.
    static const std::vector<Scenario> all{
        {"handshake", [](ObserverTextTest& t) {
             t.open();
             t.handshake();
             ASSERT_TRUE(t.diagnosed("服务器已连接 · 正在恢复会话"));
         }},
        {"incompleteList", [](ObserverTextTest& t) {
             t.open();
             t.server.reply(t.handshake(), {{"data", {kThread}}, {"nextCursor", "page-2"}});
             ASSERT_TRUE(t.diagnosed("服务器已连接 · 等待完整的可确认会话列表"));
         }},
        {"noMainThread", [](ObserverTextTest& t) {
             t.open();
             // Both threads are idle and neither is monitored, so there is no basis for a choice.
             t.answerSweep(t.handshake(), {threadObject(kThread, "idle"), threadObject("019b2f50-0000-7000-8000-000000000001", "idle")});
             ASSERT_TRUE(t.diagnosed("服务器已连接 · 等待可确认的主会话（暂无或多个候选）"));
         }},
        {"everyStatus", [](ObserverTextTest& t) {
             t.confirmThread();
             t.passThroughEveryStatus();
             EXPECT_TRUE(t.diagnosed("已就绪 · 会话 …c0d4e7 · AI 工作中"));
         }},
        {"statusesWithARefusedSubscription", [](ObserverTextTest& t) {
             auto [statusRead, resume] = t.confirmThread();
             // Refused before the statuses are sent, so that each status text is produced a second
             // time in its longer form, with the reason attached.
             t.server.replyError(resume, -32600, "thread not loaded: " + kThread);
             ASSERT_TRUE(t.diagnosedStarting("服务器已连接 · 订阅降级："));
             t.passThroughEveryStatus();
         }},
        {"resumeRefusedWithoutAnError", [](ObserverTextTest& t) {
             auto [statusRead, resume] = t.confirmThread();
             // A result without a thread is treated as a refusal too, though the server sent no
             // error. This reaches the reason text used when there is nothing to quote.
             t.server.reply(resume, json::object());
             ASSERT_TRUE(t.diagnosedStarting("服务器已连接 · 订阅降级："));
         }},
        {"resumeRefusedForAnotherReason", [](ObserverTextTest& t) {
             auto [statusRead, resume] = t.confirmThread();
             // Written by hand because replyError needs a code, and this error has none.
             t.server.send({{"id", resume["id"]}, {"error", {{"message", "internal error"}}}});
             ASSERT_TRUE(t.diagnosedStarting("服务器已连接 · 订阅降级："));
             // The message matches neither known wording, so the text falls back to the general
             // refusal and quotes the code.
             t.server.replyError(t.server.take("thread/read"), -32603, "internal error");
             ASSERT_TRUE(t.diagnosed("服务器已连接 · 请求被服务器拒绝（-32603） · 重新核验主会话"));
         }},
        {"statusReadFailsAndTheThreadUnloads", [](ObserverTextTest& t) {
             auto [statusRead, resume] = t.confirmThread();
             // Moves past the minimum spacing of list requests, so that the re-verification can
             // ask for the list at once.
             t.time->now += 1.0;
             t.server.replyError(statusRead, -32600, "no rollout found for thread id " + kThread);
             ASSERT_TRUE(t.diagnosed("服务器已连接 · 会话状态未知"));
             t.answerSweep(t.server.take("thread/loaded/list"), {threadObject(kThread, "idle")});
             ASSERT_TRUE(waitUntil([&] { return t.identified.size() == 2; }));
             t.notifyStatus(kThread, "notLoaded");
             ASSERT_TRUE(t.diagnosed("服务器已连接 · 会话已卸载或状态未知 · 重新核验主会话"));
         }},
        {"turnOutcomeReadFails", [](ObserverTextTest& t) {
             t.confirmThread();
             // The outcome of a turn is looked up only after one was seen to start and the thread
             // is idle. When that lookup fails, the idle status stands and only the outcome is
             // lost.
             t.notify("turn/started", {{"threadId", kThread}});
             t.notifyStatus(kThread, "idle");
             t.server.reply(t.server.take("thread/backgroundTerminals/list"), {{"data", json::array()}});
             t.server.replyError(t.server.take("thread/turns/list"), -32603, "internal error");
             ASSERT_TRUE(t.diagnosed("已就绪 · 会话状态正常，完成结果读取失败；不补读历史"));
         }},
        {"initializeRejected", [](ObserverTextTest& t) {
             t.open(kThread);
             t.server.replyError(t.server.take("initialize"), -32000, "unsupported client");
             ASSERT_TRUE(t.diagnosedStarting("已断线 · 初始化被服务器拒绝；最后消息 error response id=1 · "));
         }},
        {"connectionRefused", [](ObserverTextTest& t) {
             t.observer->connect(t.registration(std::nullopt, "ws://127.0.0.1:1"));
             ASSERT_TRUE(t.diagnosed("已断线 · 服务器拒绝连接 · 将自动重试"));
         }},
        {"serverClosesTheConnection", [](ObserverTextTest& t) {
             t.open(kThread);
             t.handshake();
             // The reason given here is checked for again below: it must not turn up in the
             // diagnostic.
             t.server.peer().socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("shutting down"));
             ASSERT_TRUE(t.diagnosedStarting("已断线 · 服务器关闭了连接；最后消息 "));
         }},
        {"serverGoesAway", [](ObserverTextTest& t) {
             t.open(kThread);
             t.handshake();
             // Drops the connection without a closing handshake. The user reads the same text as
             // for an orderly close.
             t.server.peer().socket->abort();
             ASSERT_TRUE(t.diagnosedStarting("已断线 · 服务器关闭了连接；最后消息 "));
         }},
        {"socketTimesOut", [](ObserverTextTest& t) {
             t.failWithSocketError(QAbstractSocket::SocketTimeoutError, "Socket operation timed out");
             EXPECT_EQ(t.diagnostics.back(), "已断线 · 连接超时 · 将自动重试");
         }},
        {"anotherSocketError", [](ObserverTextTest& t) {
             // An error without a wording of its own gets the general text, which refers to the
             // log.
             t.failWithSocketError(QAbstractSocket::NetworkError, "Network unreachable");
             EXPECT_EQ(t.diagnostics.back(), "已断线 · 连接出错，详情已写入日志 · 将自动重试");
         }},
    };
    return all;
}

class ObserverTexts : public ObserverTextTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ObserverTexts, readInEnglishHoldNoChineseAndNoSystemWords) {
    GetParam().run(*this);
    // A failed ASSERT inside the scenario only leaves its lambda. Stopping here avoids judging an
    // incomplete set of texts.
    if (HasFatalFailure()) return;
    const EnglishTables tables;
    ASSERT_FALSE(diagnostics.empty());
    for (const auto& text : diagnostics) {
        const auto english = tables.english(text);
        EXPECT_FALSE(hasChinese(english)) << text << "\n  → " << english;
        // The socket's own words are for the log.
        for (const char* systemWords : {"QAbstractSocket", "QWebSocket", "Connection refused", "timed out", "unreachable",
                                        "shutting down", "The remote host closed"})
            EXPECT_EQ(text.find(systemWords), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ObserverTexts, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// The Chinese literals of the observer and of the server-error reader: each one a diagnostic can
// hold ("%@" and "%lld" standing for any value).
std::vector<std::string> diagnosticLiterals() {
    std::vector<std::string> literals;
    // Finds double-quoted literals and captures their content as written, with escape sequences
    // left undecoded. Excluding line breaks keeps a stray quote from pairing with one on a later
    // line.
    const std::regex literal(R"re("((?:[^"\\\n]|\\.)*)")re");
    // Only these two sources are scanned. If diagnostics move to another source, its path has to
    // be added or the coverage test will not notice their texts.
    for (const char* file : {"app/connections/codex/CodexAppServerObserver.cpp", "app/connections/codex/AppServerMessages.cpp"}) {
        const std::string code = quorvin::testing::readText(quorvin::testing::sourceRoot() / file);
        // The iterator keeps references to the text and the expression, so both are named
        // variables that outlive the loop. The default-constructed end marks the finish.
        for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it)
            if (hasChinese((*it)[1])) literals.push_back((*it)[1]);
    }
    return literals;
}

// Turns a literal into an expression that matches it with its values filled in: "id=%lld" becomes
// "id=-?[0-9]+" and so finds "id=1".
std::regex asPattern(const std::string& format) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // Special characters are escaped before the placeholders are replaced. The other way round,
    // the ".*" put in for "%@" would itself be escaped and match only a dot and an asterisk. The
    // percent sign is not special, so placeholders survive this step.
    std::string pattern = std::regex_replace(format, special, R"(\$&)");
    for (const auto& [placeholder, any] : {std::pair<std::string, std::string>{"%@", ".*"}, {"%lld", "-?[0-9]+"}})
        for (auto at = pattern.find(placeholder); at != std::string::npos; at = pattern.find(placeholder, at + any.size()))
            pattern.replace(at, placeholder.size(), any);
    return std::regex(pattern);
}

// One scenario on a fresh observer and server, outside the table's own tests.
class ScenarioRun final : public ObserverTextTest {
public:
    explicit ScenarioRun(const Scenario& scenario) {
        // GoogleTest does not run this object as a test, so SetUp has to be called by hand.
        // Failures inside the scenario count against the test that created the object.
        SetUp();
        scenario.run(*this);
    }
    // Ends the observer first, while the vectors its callbacks write to and the server are still
    // whole.
    ~ScenarioRun() override { observer.reset(); }
    // The base class leaves this pure virtual. The empty body only makes the class one that can be
    // created.
    void TestBody() override {}
};

// So that a new diagnostic, reason or status text cannot be left out of the table above.
TEST(ObserverTextCoverage, everyTextOfTheSourcesIsReachedByAScenario) {
    const auto literals = diagnosticLiterals();
    // Guards against a scan that finds little or nothing, after a move or a change in how texts
    // are written. The loop below would then pass without having checked much.
    ASSERT_GE(literals.size(), 20u) << "the scan no longer finds the observer's texts";
    std::vector<std::string> produced;
    for (const auto& scenario : scenarios()) {
        // Built anew for each scenario, so no state carries over. The diagnostics are copied out
        // before the object ends with the iteration.
        const ScenarioRun run(scenario);
        produced.insert(produced.end(), run.diagnostics.begin(), run.diagnostics.end());
    }
    for (const auto& text : literals) {
        const auto pattern = asPattern(text);
        // Searches within the diagnostics instead of matching them whole, because a literal may be
        // only a part, such as a reason placed inside a longer text.
        EXPECT_TRUE(std::ranges::any_of(produced, [&](const std::string& d) { return std::regex_search(d, pattern); }))
            << "no scenario produces \"" << text << "\"";
    }
}

}  // namespace
