// Registration lines: the record's JSON, the framing of lines, and the bridge over real sockets.
#include "app/connections/codex/ManagedCodexBridge.h"
#include "app/connections/codex/ManagedCodexRegistrationFramer.h"
#include "tests/common/QtTestSupport.h"
#include "tests/common/DescriptorExhaustion.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/OtherUser.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvin::connections;
using quorvin::testing::ensureApplication;
using quorvin::testing::settle;
using quorvin::testing::waitUntil;

namespace {

// Given to the decoder and the bridge as the token a line must carry. It has to stay above
// kMinimal, which is built from it during static initialisation, in the order of definition within
// one source file.
const std::string kToken(64, 'a');
// The smallest line that decodes: action, surface and token. It has no newline, so each test
// chooses how the line ends.
const std::string kMinimal = R"({"action":"connect","terminal_surface_id":"/dev/pts/3","token":")" + kToken + "\"}";

// What kMinimal must decode to, so change the two together. The token is checked but is no part of
// the record, and the optional fields stay unset, so comparing with this also shows that nothing
// extra was filled in.
ManagedCodexRegistration minimalRegistration() {
    ManagedCodexRegistration r;
    r.action = ManagedCodexRegistration::Action::connect;
    r.terminalSurfaceID = "/dev/pts/3";
    return r;
}

// Frames `pieces` one after another; the last one ends the stream when `ends` is set.
std::optional<ManagedCodexRegistration> frame(const std::vector<std::string>& pieces, bool ends) {
    // Carries the unfinished line from one call to the next. Being local, it keeps one case's
    // leftovers out of another's.
    std::string buffer;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        if (auto r = ManagedCodexRegistrationFramer::decodeRegistrationLine(pieces[i], last && ends, buffer, kToken)) {
            // An EXPECT, because gtest's ASSERT macros return void and do not compile in a
            // function that returns a value.
            EXPECT_TRUE(last) << "a registration came out before the line was complete";
            return r;
        }
    }
    // The framer answers nullopt both for an unfinished line and for a refused one, so the loop
    // keeps feeding pieces after a refusal. The "garbage" case needs this to show that a valid
    // second line is not taken instead.
    return std::nullopt;
}

// The last piece is the newline when the text ends in one, so frame() also checks that no shorter
// prefix counts as a complete line.
std::vector<std::string> bytesOf(const std::string& text) {
    std::vector<std::string> pieces;
    for (char c : text) pieces.emplace_back(1, c);
    return pieces;
}

}  // namespace

TEST(ManagedCodexRegistration, decodesFieldsAndRejectsBadShapes) {
    // Begins with a comma and leaves the object open, so it can only follow at least one member
    // and the caller adds the closing brace.
    const std::string t = R"(,"token":")" + kToken + "\"";
    // Covers the lenient side of decoding: a null thread_id reads as absent, and the unknown key
    // "extra" is ignored even though it holds an array.
    auto full = decodeRegistration(
        R"({"action":"disconnect","terminal_surface_id":"S","endpoint":"ws://127.0.0.1:9","thread_id":null,)"
        R"("connection_id":"C","terminal_application_id":"app","app_server_token":"secret","extra":[1])" + t + "}",
        kToken);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->action, ManagedCodexRegistration::Action::disconnect);
    EXPECT_EQ(full->endpoint, "ws://127.0.0.1:9");
    EXPECT_EQ(full->threadID, std::nullopt);
    EXPECT_EQ(full->connectionID, "C");
    EXPECT_EQ(full->terminalApplicationID, "app");
    EXPECT_EQ(full->appServerToken, "secret");

    // Each entry spoils one thing in an otherwise good line. Optional keys may be absent or null
    // but not of another type, so thread_id 5 is refused where null passed above. The token of 64
    // 'b' has the right length and the wrong content, and the bracketed entry is a valid record
    // inside an array.
    for (const std::string& bad : std::vector<std::string>{
             R"({"action":"restart","terminal_surface_id":"S")" + t + "}",
             R"({"action":"connect")" + t + "}",
             R"({"action":"connect","terminal_surface_id":"S","thread_id":5)" + t + "}",
             R"({"action":"connect","terminal_surface_id":7)" + t + "}",
             std::string(R"({"action":"connect","terminal_surface_id":"S"})"),                      // no token
             R"({"action":"connect","terminal_surface_id":"S","token":")" + std::string(64, 'b') + "\"}",
             std::string(R"({"action":"connect","terminal_surface_id":"S","token":""})"),
             std::string("[") + kMinimal + "]",
             std::string("not json"),
         }) {
        EXPECT_EQ(decodeRegistration(bad, kToken), std::nullopt) << bad;
    }
}

TEST(ManagedCodexRegistration, encodesOnlyPresentOptionalKeys) {
    auto r = minimalRegistration();
    // Compares whole objects, so an unset field written as null would fail here, and so would a
    // token key.
    EXPECT_EQ(toJson(r), nlohmann::json({{"action", "connect"}, {"terminal_surface_id", "/dev/pts/3"}}));
    r.threadID = "T";
    r.appServerToken = "s";
    EXPECT_EQ(toJson(r), nlohmann::json({{"action", "connect"}, {"terminal_surface_id", "/dev/pts/3"},
                                         {"thread_id", "T"}, {"app_server_token", "s"}}));
    // registrationFromJson takes no token, unlike decodeRegistration, so the output of toJson can
    // be read back as it is.
    EXPECT_EQ(registrationFromJson(toJson(r)), r);
}

TEST(ManagedCodexRegistrationFramer, framesLines) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool ends;
        bool decodes;
    };
    // The second and third cases hold the same bytes and differ only in whether the stream ends,
    // which alone decides the result. In the two-line case the second line lacks a surface and a
    // token, so a match with minimalRegistration() can only come from the first.
    const std::vector<Case> cases = {
        {"newline", {kMinimal + "\n"}, false, true},
        {"end of stream without newline", {kMinimal}, true, true},
        {"no newline, stream still open", {kMinimal}, false, false},
        {"carriage return before newline", {kMinimal + "\r\n"}, false, true},
        {"two lines in one piece", {kMinimal + "\n" + R"({"action":"disconnect"})" + "\n"}, false, true},
        {"one-byte pieces", bytesOf(kMinimal + "\n"), false, true},
        {"empty stream", {""}, true, false},
        {"first line not JSON, second valid", {"garbage\n", kMinimal + "\n"}, true, false},
    };
    for (const auto& c : cases) {
        const auto r = frame(c.pieces, c.ends);
        EXPECT_EQ(r.has_value(), c.decodes) << c.name;
        if (r) {
            EXPECT_EQ(*r, minimalRegistration()) << c.name;
        }
    }
}

// Runs a real bridge against client sockets in the test's own event loop. Neither side moves while
// test code runs, so a test has to wait or settle before it looks at the results.
class ManagedCodexBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        // Port 0 lets the system pick a free port. The 3000 ms is the line deadline, and the time
        // limits in the tests below are chosen around it.
        bridge = std::make_unique<ManagedCodexBridge>(
            [this](ManagedCodexRegistration r) { registrations.push_back(std::move(r)); }, kToken,
            ManagedCodexBridge::Options{0, std::chrono::milliseconds(3000)});
        // Set before start(), which reports its result through it. A later assignment would miss
        // the first report.
        bridge->onState = [this](bool ready) { states.push_back(ready); };
        ASSERT_TRUE(bridge->start());
        ASSERT_NE(bridge->listeningPort(), 0);
    }

    // The system can complete a TCP connection before the bridge has accepted it, so being
    // connected on the client's side is not enough. The extra turn makes the connection count in
    // openConnectionCount().
    std::unique_ptr<QTcpSocket> open() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, bridge->listeningPort());
        QTcpSocket* raw = socket.get();
        EXPECT_TRUE(waitUntil([raw] { return raw->state() == QAbstractSocket::ConnectedState; }));
        settle(1);  // let the bridge take the connection
        return socket;
    }

    // Flushes and then runs the loop, so that successive calls can reach the bridge as separate
    // reads instead of one merged piece.
    void write(QTcpSocket& socket, const std::string& bytes) {
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket.flush();
        settle(1);
    }

    // A socket is also unconnected before connectToHost, and after the test closes it itself, so
    // this shows a close by the bridge only when neither applies.
    bool closedByBridge(QTcpSocket& socket) {
        return waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

    std::unique_ptr<ManagedCodexBridge> bridge;
    std::vector<ManagedCodexRegistration> registrations;
    std::vector<bool> states;
};

TEST_F(ManagedCodexBridgeTest, reportsReadyAndDeliversOneRegistrationThenCloses) {
    EXPECT_EQ(states, std::vector<bool>{true});
    auto socket = open();
    write(*socket, kMinimal + "\n" + kMinimal + "\n");
    ASSERT_TRUE(closedByBridge(*socket));
    // Gives a wrongly delivered second line time to show up before the count is checked.
    settle();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0], minimalRegistration());
}

TEST_F(ManagedCodexBridgeTest, lineEndedByTheEndOfTheStream) {
    auto socket = open();
    write(*socket, kMinimal);
    socket->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return registrations.size() == 1; }));
}

TEST_F(ManagedCodexBridgeTest, lineArrivingOneByteAtATime) {
    auto socket = open();
    const std::string line = kMinimal + "\r\n";
    // Sends all but the final newline. The carriage return is among these bytes, so the checks
    // below also show that it does not end a line by itself.
    for (char c : line.substr(0, line.size() - 1)) write(*socket, std::string(1, c));
    EXPECT_TRUE(registrations.empty());
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    write(*socket, "\n");
    ASSERT_TRUE(waitUntil([&] { return registrations.size() == 1; }));
}

// Only the first line counts, so a first line that is no registration ends the connection at once
// instead of holding one of the places until the deadline.
TEST_F(ManagedCodexBridgeTest, badFirstLineClosesTheConnectionAtOnce) {
    auto socket = open();
    write(*socket, "garbage\n" + kMinimal + "\n");
    // 1000 ms is well below the 3000 ms deadline, so a close within it must come from the bad
    // line.
    EXPECT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }, 1000));
    EXPECT_TRUE(registrations.empty());
}

// Out of file descriptors, Qt stops accepting; the launcher's connection waits without the bridge
// spinning, and its registration arrives once descriptors are free again.
TEST_F(ManagedCodexBridgeTest, aConnectionWaitingOutADescriptorShortageIsServedAfterIt) {
    if (const char* why = quorvin::testing::DescriptorExhaustion::unavailable()) GTEST_SKIP() << why;
    using namespace std::chrono_literals;
    // Declared outside the block so that the connection outlives the shortage, which ends when
    // `exhausted` goes out of scope.
    std::optional<quorvin::testing::LoopbackClient> launcher;
    {
        const quorvin::testing::DescriptorExhaustion exhausted(1);  // the launcher's own socket only
        launcher.emplace(bridge->listeningPort());
        ASSERT_TRUE(launcher->connected());
        launcher->send(kMinimal + "\n");
        const auto before = quorvin::testing::processCpuTime();
        // A blocking loop sleeps while nothing happens, so CPU time used during this second comes
        // from handlers that keep waking. The limit of 50 ms is 5% of it.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_LT(quorvin::testing::processCpuTime() - before, 50ms);
        EXPECT_TRUE(registrations.empty());
    }
    ASSERT_TRUE(waitUntil([&] { return registrations.size() == 1; }));
    EXPECT_EQ(registrations[0], minimalRegistration());
    // Still only the report from start(): the shortage is not announced as a change of state.
    EXPECT_EQ(states, std::vector<bool>{true});
}

// Another user's connections are closed before they are read.
TEST_F(ManagedCodexBridgeTest, closesConnectionsOfAnotherUser) {
    if (!quorvin::testing::canRunAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    const auto port = bridge->listeningPort();
    // The child only connects, sends and waits for the close; the bridge runs in this event loop.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // Exit code 2 means the switch failed, 1 that the bridge did not close in time, and 0 that
        // it did.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        quorvin::testing::LoopbackClient client(port);
        client.send(kMinimal + "\n");
        // Held open: only the bridge closing it ends the wait early.
        const auto begin = std::chrono::steady_clock::now();
        client.readToEnd(std::chrono::milliseconds(2500));
        // The 2000 ms limit lies below the bridge's 3000 ms deadline, so a close by the deadline
        // cannot pass for a refusal.
        const bool closedEarly = client.closedByPeer() && std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(2000);
        ::_exit(closedEarly ? 0 : 1);
    }
    int status = -1;
    // Polls with WNOHANG because a blocking waitpid would stop the event loop, and with it the
    // bridge the child is waiting for.
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 5000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    settle(50);
    EXPECT_TRUE(registrations.empty());
}

TEST_F(ManagedCodexBridgeTest, linesWithoutTheReceiverTokenAreDropped) {
    auto socket = open();
    write(*socket, R"({"action":"connect","terminal_surface_id":"S"})");
    socket->disconnectFromHost();
    // Waits until the bridge has finished with the connection. Without this, the empty list could
    // just mean that the line had not been read yet.
    ASSERT_TRUE(waitUntil([&] { return bridge->openConnectionCount() == 0; }));
    EXPECT_TRUE(registrations.empty());
}

TEST_F(ManagedCodexBridgeTest, closesConnectionsThatNeverCompleteALine) {
    auto silent = open();
    auto flooding = open();
    const std::string chunk(16 * 1024, ' ');
    // The bridge may close the socket before the fifth write. Writing to a closed QTcpSocket only
    // returns an error, so the loop needs no check.
    for (int i = 0; i < 5; ++i) write(*flooding, chunk);  // 80 KiB of white space and no newline
    EXPECT_TRUE(closedByBridge(*flooding));
    EXPECT_TRUE(closedByBridge(*silent));  // after the (shortened) line deadline
    EXPECT_TRUE(registrations.empty());
}

TEST_F(ManagedCodexBridgeTest, acceptsAtMostSixtyFourConnectionsAtOnce) {
    std::vector<std::unique_ptr<QTcpSocket>> open64;
    for (int i = 0; i < ManagedCodexBridge::kMaximumConnections; ++i) open64.push_back(open());
    ASSERT_TRUE(waitUntil([&] { return bridge->openConnectionCount() == ManagedCodexBridge::kMaximumConnections; }));
    // Does not use open(), which expects to see the socket connected; this one may be closed
    // before that is noticed.
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, bridge->listeningPort());
    EXPECT_TRUE(closedByBridge(extra));
    EXPECT_EQ(open64.front()->state(), QAbstractSocket::ConnectedState);
    // Once one ends, a new one gets through again.
    write(*open64.front(), kMinimal + "\n");
    // Waits for both conditions, because a registration is delivered before its connection is
    // removed. On the first alone, the next open() could still find all places taken.
    ASSERT_TRUE(waitUntil([&] { return registrations.size() == 1 && bridge->openConnectionCount() < ManagedCodexBridge::kMaximumConnections; }));
    auto later = open();
    write(*later, kMinimal + "\n");
    EXPECT_TRUE(waitUntil([&] { return registrations.size() == 2; }));
}

// Quitting in the turn a registration finishes: the application's loop ends, its clean-up frees
// the sockets handed to deleteLater, and the bridge goes before it dropped the finished connection.
// A connection still open then is closed.
TEST_F(ManagedCodexBridgeTest, destroyedInTheTurnARegistrationFinishes) {
    QEventLoop turn;
    // The new bridge is built while the fixture's one still listens, which works because port 0
    // gives each its own port.
    bridge = std::make_unique<ManagedCodexBridge>(
        [&](ManagedCodexRegistration r) {
            registrations.push_back(std::move(r));
            turn.exit();
        },
        kToken, ManagedCodexBridge::Options{0, std::chrono::milliseconds(3000)});
    ASSERT_TRUE(bridge->start());
    auto waiting = open();
    auto registering = open();
    const std::string line = kMinimal + "\n";
    // The write() helper would run the event loop and could deliver the registration before
    // turn.exec() starts. The exit() would then be lost, as it has no effect on a loop that is not
    // running.
    registering->write(line.data(), static_cast<qint64>(line.size()));
    registering->flush();
    // Exit code 1 tells a timeout from the callback's exit(), which returns 0.
    QTimer::singleShot(5000, &turn, [&turn] { turn.exit(1); });
    ASSERT_EQ(turn.exec(), 0) << "no registration arrived";
    ASSERT_EQ(bridge->openConnectionCount(), 2) << "the finished connection is still waiting for its removal";

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // as the application's loop does on leaving
    bridge.reset();
    EXPECT_EQ(registrations.size(), 1u);
    EXPECT_TRUE(closedByBridge(*waiting));
}

TEST(ManagedCodexBridge, reportsAPortThatCannotBeBound) {
    ensureApplication();
    ManagedCodexBridge first([](ManagedCodexRegistration) {}, kToken, ManagedCodexBridge::Options{0});
    ASSERT_TRUE(first.start());
    std::vector<bool> states;
    // `first` stays in scope and keeps its port, so this bind must fail. The failure shows in
    // three places: the return value, the error text and a single false through onState.
    ManagedCodexBridge second([](ManagedCodexRegistration) {}, kToken, ManagedCodexBridge::Options{first.listeningPort()});
    second.onState = [&](bool ready) { states.push_back(ready); };
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(states, std::vector<bool>{false});
}
