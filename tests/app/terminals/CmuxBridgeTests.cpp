/*
 * Exercises the bridge from both ends at once: the test plays the helpers on the socket and also
 * makes the requests that the bridge passes on to them. A plain LineClient serves where a test
 * must control the bytes, the chunks or the silence, while a FakeHelper answers on its own thread
 * so that the test thread can block on a future. Tests call startBridge before request or
 * focusedSurface, which use the bridge it stores in the fixture. Because the peer's side of a
 * close is seen on another thread, such conditions are polled instead of checked once.
 */
#include "BridgeTestSupport.h"
#include "QtTestApplication.h"
#include "tests/common/DescriptorExhaustion.h"

#include "app/terminals/CmuxTerminalBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace quorvin::terminals;
using quorvin::testing::eventually;
using quorvin::testing::LineClient;
using Reply = CmuxTerminalBridge::Reply;
using Operation = CmuxTerminalBridge::Operation;
namespace fs = std::filesystem;

namespace {

const std::string kWorkspace = "6f1b3c2a-9d4e-4a57-8b21-0c9e7f3a5d10";
const std::string kSurfaceA = "a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kSurfaceB = "b0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kSurfaceC = "c0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";

// The surface id as a hello carries it. Its prefix is five characters long, which the upper-case
// test counts on.
std::string surfaceText(const std::string& surface) { return "cmux:" + kWorkspace + ":" + surface; }
CmuxTerminalIdentity identity(const std::string& surface) { return *CmuxTerminalIdentity::fromUuidTexts(kWorkspace, surface); }
// Returns the hello without a line feed, which sendLine adds; the length tests count on that.
std::string hello(const std::string& surfaceID) {
    return nlohmann::json{{"protocol_version", 1}, {"terminal_application_id", "com.cmuxterm.app"},
                          {"terminal_surface_id", surfaceID}}.dump();
}
// Both answers are compared as text, so key order and spacing matter as well as the values.
const std::string kAccepted = R"({"ok":true,"protocol_version":1})";
const std::string kRefused = R"({"ok":false,"protocol_version":1})";

// A cmux bridge helper played by the test: it says hello, then answers each request with what
// `answer` returns for it (nothing: it stays silent).
class FakeHelper {
public:
    using Answer = std::function<std::optional<nlohmann::json>(const nlohmann::json& request)>;
    FakeHelper(const std::string& socketPath, const std::string& surface, Answer answer)
        : m_client(socketPath), m_answer(std::move(answer)) {
        m_client.sendLine(hello(surfaceText(surface)));
        // The acknowledgement is awaited before the thread starts, so m_client is never read by
        // two threads. A refused or unanswered hello leaves m_acknowledged false, which the tests
        // check first.
        m_acknowledged = m_client.readLine() == kAccepted;
        m_thread = std::thread([this]() {
            while (!m_stop && !m_client.closed()) {
                // The short time-out lets the loop look at m_stop about twenty times a second.
                const auto line = m_client.readLine(0.05);
                if (!line) continue;
                const auto request = nlohmann::json::parse(*line);
                {
                    // Recorded before the answer is computed, so requestCount() already includes a
                    // request whose answer blocks or stays away.
                    std::lock_guard guard(m_lock);
                    m_requests.push_back(request);
                }
                if (const auto reply = m_answer(request)) m_client.sendLine(reply->dump());
            }
        });
    }
    ~FakeHelper() {
        // The thread uses the client and the answer function, so it must end before they are
        // destroyed. An answer that blocks would hold up this join, so a test using one has to
        // release it first.
        m_stop = true;
        m_thread.join();
    }
    bool acknowledged() const { return m_acknowledged; }
    // Turns true once the reading thread has met the end of the stream, a little after the bridge
    // closed; tests therefore poll it.
    bool closedByBridge() const { return m_client.closed(); }
    std::vector<nlohmann::json> requests() const {
        std::lock_guard guard(m_lock);
        return m_requests;
    }
    std::size_t requestCount() const { return requests().size(); }

private:
    LineClient m_client;
    Answer m_answer;
    bool m_acknowledged = false;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<nlohmann::json> m_requests;
    std::thread m_thread;
};

// Without a surface the reply carries focused as null, which says that no surface has the focus
// and differs from a refusal. The operation is not looked at, so a focus request gets the same
// reply. The lambda copies the surface but keeps only the pointer to type, so callers pass a
// literal.
FakeHelper::Answer reportFocused(std::optional<std::string> surface, const char* type = "terminal") {
    return [=](const nlohmann::json& request) -> std::optional<nlohmann::json> {
        nlohmann::json reply{{"id", request["id"]}, {"ok", true}, {"focused", nullptr}};
        if (surface) reply["focused"] = {{"workspace_id", kWorkspace}, {"surface_id", *surface}, {"surface_type", type}};
        return reply;
    };
}
FakeHelper::Answer refuse() {
    return [](const nlohmann::json& request) -> std::optional<nlohmann::json> {
        return nlohmann::json{{"id", request["id"]}, {"ok", false}};
    };
}
// No value makes FakeHelper send nothing, which leaves the request open until a deadline, a
// cancellation or a disconnect.
FakeHelper::Answer silent() {
    return [](const nlohmann::json&) -> std::optional<nlohmann::json> { return std::nullopt; };
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorvin::testing::qtTestApplication();
        folder = quorvin::testing::makeTemporaryFolder("qcb");
        // Only a path at this point: most tests leave it to start() to create the folder, others
        // prepare something unsuitable there first.
        socketDirectory = (folder / "sock").string();
    }
    void TearDown() override {
        bridge.reset();
        fs::remove_all(folder);
    }
    // The timeout is in seconds and bounds how long a request may stay unanswered.
    CmuxTerminalBridge& startBridge(double timeout = 2.0) {
        bridge = std::make_unique<CmuxTerminalBridge>(socketDirectory, timeout);
        // EXPECT and not ASSERT, because ASSERT returns from the function without a value and this
        // one must return a reference.
        EXPECT_TRUE(bridge->start());
        return *bridge;
    }
    std::future<std::optional<Reply>> request(Operation operation, const std::string& surface,
                                              std::shared_ptr<CmuxTerminalBridge::Cancellation>* cancellation = nullptr) {
        // The callback may run long after this function has returned, so it shares ownership of
        // the promise.
        auto promise = std::make_shared<std::promise<std::optional<Reply>>>();
        auto future = promise->get_future();
        auto made = bridge->request(operation, identity(surface), [promise](std::optional<Reply> reply) { promise->set_value(reply); });
        if (cancellation) *cancellation = made;
        return future;
    }
    std::optional<CmuxTerminalIdentity> focusedSurface() {
        std::promise<std::optional<CmuxTerminalIdentity>> promise;
        bridge->focusedSurface([&](std::optional<CmuxTerminalIdentity> surface) { promise.set_value(surface); });
        return promise.get_future().get();
    }
    // Returns the file type bits along with the permissions, so callers mask what they compare.
    // lstat describes a link itself and not its target.
    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode;
    }

    fs::path folder;
    std::string socketDirectory;
    std::unique_ptr<CmuxTerminalBridge> bridge;
};

// ---- Listener -------------------------------------------------------------------------------------

TEST_F(BridgeTest, startMakesAPrivateFolderAndSocketOnceAndServesHelpers) {
    auto& b = startBridge();
    EXPECT_EQ(b.socketPath(), socketDirectory + "/bridge.sock");
    // The mask 07777 also covers the set-id and sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(modeOf(socketDirectory) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(modeOf(b.socketPath())));
    EXPECT_EQ(modeOf(b.socketPath()) & 0777, 0600u);
    struct stat first {};
    ::lstat(b.socketPath().c_str(), &first);
    // A second start on a running bridge succeeds without binding again; the equal inode numbers
    // below show that the socket file was not replaced.
    EXPECT_TRUE(b.start());
    struct stat second {};
    ::lstat(b.socketPath().c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino);

    LineClient client(b.socketPath());
    ASSERT_TRUE(client.connected());
    client.sendLine(hello(surfaceText(kSurfaceA)));
    EXPECT_EQ(client.readLine(), kAccepted);
    EXPECT_EQ(b.registeredSurfaces(), std::vector<CmuxTerminalIdentity>{identity(kSurfaceA)});
}

// Out of file descriptors, the bridge cannot take the helper waiting for it: it waits without
// spinning, and takes the helper's hello once descriptors are free again.
TEST_F(BridgeTest, aHelperWaitingOutADescriptorShortageIsServedAfterIt) {
    if (const char* why = quorvin::testing::DescriptorExhaustion::unavailable()) GTEST_SKIP() << why;
    using namespace std::chrono_literals;
    auto& b = startBridge();
    std::optional<LineClient> client;
    {
        const quorvin::testing::DescriptorExhaustion exhausted(1);  // the helper's own socket only
        client.emplace(b.socketPath());
        // The connection succeeds although the bridge cannot accept it yet, because the kernel
        // queues it on the listening socket.
        ASSERT_TRUE(client->connected());
        client->sendLine(hello(surfaceText(kSurfaceA)));
        const auto before = quorvin::testing::processCpuTime();
        EXPECT_EQ(client->readLine(1.0), std::nullopt);
        // A waiting connection keeps the listening socket readable, so a loop that retried at once
        // would use CPU time for the whole second. Less than 50 ms of it is allowed here.
        EXPECT_LT(quorvin::testing::processCpuTime() - before, 50ms);
    }
    // The same connection is served without a second hello: the kernel kept the bytes that were
    // sent during the shortage.
    EXPECT_EQ(client->readLine(), kAccepted);
    EXPECT_EQ(b.registeredSurfaces(), std::vector<CmuxTerminalIdentity>{identity(kSurfaceA)});
}

TEST_F(BridgeTest, anUnsafeFolderOrPathIsRefusedAndLeftAsItWas) {
    // arrange builds the unsuitable state, and check proves that the refused start neither
    // repaired nor replaced it.
    struct Case { const char* name; std::function<void()> arrange; std::function<void()> check; };
    const std::string real = (folder / "real").string();
    // The modes are set with chmod because the umask can reduce those of a new folder. Mode 0711
    // lets others only pass through, and that is already enough for a refusal.
    const Case cases[] = {
        {"folder0755", [&] { fs::create_directory(socketDirectory); ::chmod(socketDirectory.c_str(), 0755); },
         [&] { EXPECT_EQ(modeOf(socketDirectory) & 0777, 0755u); EXPECT_FALSE(fs::exists(socketDirectory + "/bridge.sock")); }},
        {"folder0711", [&] { fs::create_directory(socketDirectory); ::chmod(socketDirectory.c_str(), 0711); },
         [&] { EXPECT_EQ(modeOf(socketDirectory) & 0777, 0711u); }},
        {"symlinkedFolder",
         [&] { fs::create_directory(real); ::chmod(real.c_str(), 0700); fs::create_directory_symlink(real, socketDirectory); },
         [&] { EXPECT_TRUE(fs::is_symlink(socketDirectory)); EXPECT_TRUE(fs::is_empty(real)); }},
        {"regularFileAtSocketPath",
         [&] { fs::create_directory(socketDirectory); ::chmod(socketDirectory.c_str(), 0700);
               std::ofstream(socketDirectory + "/bridge.sock") << "keep me"; },
         [&] { EXPECT_TRUE(fs::is_regular_file(socketDirectory + "/bridge.sock")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        CmuxTerminalBridge refused(socketDirectory, 2.0);
        EXPECT_FALSE(refused.start());
        c.check();
        // Each case starts from nothing. For a link remove_all deletes the link and not its
        // target, so the real folder is removed separately.
        fs::remove_all(socketDirectory);
        fs::remove_all(real);
    }
}

TEST_F(BridgeTest, aLiveServerIsKeptAndADeadSocketIsReplaced) {
    fs::create_directory(socketDirectory);
    ::chmod(socketDirectory.c_str(), 0700);
    const std::string path = socketDirectory + "/bridge.sock";
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a backlog, clients can connect although this server never calls accept.
    ASSERT_EQ(::listen(server, 4), 0);

    CmuxTerminalBridge second(socketDirectory, 2.0);
    EXPECT_FALSE(second.start());
    LineClient stillThere(path);
    // The refused start must not have unlinked the file, or this path would no longer lead to the
    // first server.
    EXPECT_TRUE(stillThere.connected());

    ::close(server);  // the socket file stays behind, nobody answers on it
    EXPECT_TRUE(fs::exists(path));
    // bind fails on a path that exists, so this start works only if the bridge first removes the
    // dead socket file.
    auto& b = startBridge();
    LineClient client(b.socketPath());
    client.sendLine(hello(surfaceText(kSurfaceA)));
    EXPECT_EQ(client.readLine(), kAccepted);
}

TEST_F(BridgeTest, theSocketPathMustFitTheAddress) {
    // sun_path holds 108 bytes with its terminator: 107 bytes of path bind, 108 do not.
    const std::string base = folder.string() + "/";
    const std::size_t suffix = std::string("/bridge.sock").size();
    for (const auto& [length, expected] : {std::pair<std::size_t, bool>{107, true}, {108, false}}) {
        // Pads the folder name until the whole socket path has the wanted length. The base, such
        // as /tmp/qcb-XXXXXX/, has 16 characters and the suffix 12, so 107 needs 107 - 12 - 16 =
        // 79 letters and 108 needs 80.
        const std::string directory = base + std::string(length - suffix - base.size(), 'd');
        CmuxTerminalBridge sized(directory, 2.0);
        ASSERT_EQ(sized.socketPath().size(), length);
        EXPECT_EQ(sized.start(), expected) << length;
    }
}

TEST_F(BridgeTest, aSilentClientIsClosedAfterTwoSecondsAndAHelperThatSaidHelloStays) {
    auto& b = startBridge(2.0);
    LineClient silentClient(b.socketPath());
    LineClient helper(b.socketPath());
    const auto connected = std::chrono::steady_clock::now();
    helper.sendLine(hello(surfaceText(kSurfaceA)));
    EXPECT_EQ(helper.readLine(), kAccepted);
    ASSERT_TRUE(silentClient.waitForClose(6.0));
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - connected).count();
    // The clock was read after the silent client had connected, so the measured time can fall
    // slightly short of two seconds.
    EXPECT_GE(after, 1.9);
    EXPECT_LT(after, 4.0);
    // The helper connected at about the same time, so the two seconds have passed for it too; its
    // hello is what keeps it open.
    EXPECT_FALSE(helper.waitForClose(0.5));
    EXPECT_EQ(b.connectionCount(), 1u);
}

TEST_F(BridgeTest, aPeerOfAnotherUserIsClosedAtAccept) {
    // Only root can switch to another user id in the child.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto& b = startBridge();
    // Let the other user reach the socket for this one test; the bridge must still refuse it.
    ::chmod(folder.c_str(), 0711);
    ::chmod(socketDirectory.c_str(), 0711);
    ::chmod(b.socketPath().c_str(), 0666);
    const pid_t child = ::fork();
    // The child leaves through _exit on each path, so it does not run the fixture's TearDown and
    // delete the folder under the parent. Its status tells what went wrong: 2 for the change of
    // user, 3 for the connection, 4 for a missing close or an unexpected answer.
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        LineClient client(b.socketPath());
        if (!client.connected()) ::_exit(3);
        client.sendLine(hello(surfaceText(kSurfaceA)));
        ::_exit(client.waitForClose(5.0) && !client.readLine(0.1) ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(b.connectionCount(), 0u);
    EXPECT_TRUE(b.registeredSurfaces().empty());
}

// ---- Lines and hellos -----------------------------------------------------------------------------

TEST_F(BridgeTest, aLineOfExactly8192BytesIsReadAndOneByteMoreClosesTheConnection) {
    auto& b = startBridge();
    const auto padded = [](const std::string& surface, std::size_t total) {
        std::string line = hello(surfaceText(surface));
        // Position 1 lies just behind the opening brace. The plain hello has 170 bytes, so a total
        // of 8192 takes 8022 spaces.
        line.insert(1, total - line.size(), ' ');  // white space inside the object keeps it valid JSON
        return line;
    };
    LineClient exact(b.socketPath());
    // The limit does not count the line feed: sendLine puts 8193 bytes on the wire here, and the
    // line is still accepted.
    exact.sendLine(padded(kSurfaceA, 8192));
    EXPECT_EQ(exact.readLine(), kAccepted);

    LineClient tooLong(b.socketPath());
    tooLong.sendLine(padded(kSurfaceB, 8193));
    EXPECT_TRUE(tooLong.waitForClose(1.5));  // closed well before the hello deadline

    LineClient noLineFeed(b.socketPath());
    // No line ever ends here, so the bridge has to act on the amount it has buffered and not wait
    // for a line feed.
    noLineFeed.send(std::string(8193, ' '));
    EXPECT_TRUE(noLineFeed.waitForClose(1.5));
    EXPECT_EQ(b.registeredSurfaces(), std::vector<CmuxTerminalIdentity>{identity(kSurfaceA)});
}

TEST_F(BridgeTest, linesAreHandledInOrderWhateverTheChunks) {
    auto& b = startBridge();
    LineClient split(b.socketPath());
    const auto line = hello(surfaceText(kSurfaceA)) + "\n";
    split.send(line.substr(0, 10));
    // Ten bytes are no line yet, so there must be neither an answer nor a refusal.
    EXPECT_FALSE(split.readLine(0.2));
    // Bytes 10 to 39, then the rest from 40 with the line feed: the three chunks cover the line
    // exactly once.
    split.send(line.substr(10, 30));
    split.send(line.substr(40));
    EXPECT_EQ(split.readLine(), kAccepted);

    // A hello and a first reply in one chunk: the reply is unsolicited and ends the connection
    // only after the hello was accepted.
    LineClient both(b.socketPath());
    both.send(hello(surfaceText(kSurfaceB)) + "\n" +
              nlohmann::json{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"ok", true}}.dump() + "\n");
    EXPECT_EQ(both.readLine(), kAccepted);
    EXPECT_TRUE(both.waitForClose(1.5));
}

TEST_F(BridgeTest, invalidHellosAreRefusedAndClosed) {
    auto& b = startBridge();
    // Each edited case changes one thing in this valid hello, so a refusal can be traced to that
    // change.
    const auto valid = nlohmann::json{{"protocol_version", 1}, {"terminal_application_id", "com.cmuxterm.app"},
                                      {"terminal_surface_id", surfaceText(kSurfaceA)}};
    std::vector<std::pair<const char*, std::string>> refused;
    auto edited = [&](const char* name, const std::function<void(nlohmann::json&)>& edit) {
        auto object = valid;
        edit(object);
        refused.emplace_back(name, object.dump());
    };
    // The version has to be a number equal to 1: the text and the boolean fail, while 1.0 is
    // accepted further down.
    edited("version2", [](auto& o) { o["protocol_version"] = 2; });
    edited("versionText", [](auto& o) { o["protocol_version"] = "1"; });
    edited("versionTrue", [](auto& o) { o["protocol_version"] = true; });
    edited("ghostty", [](auto& o) { o["terminal_application_id"] = "com.mitchellh.ghostty"; });
    // The set of keys must match exactly, so one too many is refused just like one missing.
    edited("extraKey", [](auto& o) { o["pid"] = 42; });
    edited("missingKey", [](auto& o) { o.erase("terminal_application_id"); });
    edited("noCmuxPrefix", [](auto& o) { o["terminal_surface_id"] = kWorkspace + ":" + kSurfaceA; });
    edited("quotedSurface", [](auto& o) { o["terminal_surface_id"] = surfaceText(kSurfaceA) + "\""; });
    refused.emplace_back("array", "[1,2]");
    refused.emplace_back("string", "\"hello\"");
    refused.emplace_back("emptyLine", "");
    refused.emplace_back("notJSON", "{protocol_version: 1}");
    for (const auto& [name, line] : refused) {
        SCOPED_TRACE(name);
        LineClient client(b.socketPath());
        client.sendLine(line);
        const auto answer = client.readLine(1.5);
        if (answer) {
            EXPECT_EQ(*answer, kRefused);  // a non-object line closes without an answer
        }
        EXPECT_TRUE(client.waitForClose(1.5));
    }
    EXPECT_TRUE(b.registeredSurfaces().empty());

    // Upper-case UUIDs and a protocol version written as 1.0 are fine.
    LineClient upper(b.socketPath());
    std::string text = surfaceText(kSurfaceA);
    // Starts at 5 to leave the prefix in lower case; toupper does not change digits, hyphens or
    // the colon.
    for (std::size_t i = 5; i < text.size(); ++i) text[i] = static_cast<char>(std::toupper(text[i]));
    upper.sendLine(R"({"protocol_version":1.0,"terminal_application_id":"com.cmuxterm.app","terminal_surface_id":")" + text + "\"}");
    EXPECT_EQ(upper.readLine(), kAccepted);
    // The expected identity was made from lower-case text, so both spellings name the same
    // surface.
    EXPECT_EQ(b.registeredSurfaces(), std::vector<CmuxTerminalIdentity>{identity(kSurfaceA)});
}

TEST_F(BridgeTest, garbageFromPeersNeverRegistersASurfaceOrStopsTheBridge) {
    auto& b = startBridge();
    // Mutations of a valid hello and of a reply: bytes flipped, cut short, or lines of random bytes.
    std::mt19937 random(20261216);
    const std::string valid = hello(surfaceText(kSurfaceA));
    // The remainder picks the three kinds in turn, fifty rounds each. The fixed seed repeats the
    // same lines in each run, so a failure can be reproduced.
    for (int round = 0; round < 150; ++round) {
        std::string line;
        switch (round % 3) {
        case 0:
            line = valid;
            // One to four writes; they can hit the same byte twice or write the value that was
            // already there.
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                line[random() % line.size()] = static_cast<char>(random() % 256);
            }
            break;
        // The length runs from 0 to one less than the full size, so a hello cut short always lacks
        // at least its closing brace.
        case 1: line = valid.substr(0, random() % valid.size()); break;
        default:
            line.resize(random() % 300);
            for (auto& c : line) c = static_cast<char>(random() % 256);
        }
        // A line feed inside would split the text into two lines and no longer test a single one.
        std::erase(line, '\n');
        // The writes may have changed nothing, and an intact hello would rightly be accepted.
        if (line == valid) continue;
        LineClient client(b.socketPath());
        client.sendLine(line);
        const auto answer = client.readLine(1.5);
        if (answer && *answer == kAccepted) {
            // A flipped byte can still leave a valid hello (another surface, an upper-case digit).
            client.close();
            // The surface must be free again before the next round, because a later hello for it
            // would be refused and the check after the loop expects an empty registry.
            ASSERT_TRUE(eventually([&] { return b.registeredSurfaces().empty(); }));
            continue;
        }
        EXPECT_TRUE(client.waitForClose(1.5)) << line;
    }
    EXPECT_TRUE(b.registeredSurfaces().empty());
    // A full hello and request after the garbage show that the bridge still works and that
    // kSurfaceA was not left occupied.
    FakeHelper helper(b.socketPath(), kSurfaceA, reportFocused(kSurfaceA));
    ASSERT_TRUE(helper.acknowledged());
    EXPECT_EQ(focusedSurface(), identity(kSurfaceA));
}

TEST_F(BridgeTest, aSurfaceHeldByAnOpenConnectionIsRefusedUntilThatConnectionCloses) {
    auto& b = startBridge();
    auto first = std::make_unique<LineClient>(b.socketPath());
    first->sendLine(hello(surfaceText(kSurfaceA)));
    ASSERT_EQ(first->readLine(), kAccepted);

    LineClient second(b.socketPath());
    second.sendLine(hello(surfaceText(kSurfaceA)));
    // The newcomer loses: it gets the refusal and is closed, while the connection that holds the
    // surface keeps it.
    EXPECT_EQ(second.readLine(), kRefused);
    EXPECT_TRUE(second.waitForClose(1.5));
    EXPECT_EQ(b.registeredSurfaces().size(), 1u);

    first.reset();
    // The bridge notices the closed connection on its own time, so the third hello has to wait for
    // the surface to be released.
    ASSERT_TRUE(eventually([&] { return b.registeredSurfaces().empty(); }));
    LineClient third(b.socketPath());
    third.sendLine(hello(surfaceText(kSurfaceA)));
    EXPECT_EQ(third.readLine(), kAccepted);
}

// ---- Requests -------------------------------------------------------------------------------------

TEST_F(BridgeTest, focusedSurfaceCountsOnlyAgreeingHelpers) {
    auto& b = startBridge();
    EXPECT_FALSE(focusedSurface());  // nobody registered: nothing is written, nothing waited for

    // No value in expected means that the helpers gave no agreed surface.
    struct Case { const char* name; std::vector<FakeHelper::Answer> answers; std::optional<std::string> expected; };
    const Case cases[] = {
        {"oneReportsItsSurface", {reportFocused(kSurfaceA)}, kSurfaceA},
        {"twoAgree", {reportFocused(kSurfaceA), reportFocused(kSurfaceA)}, kSurfaceA},
        {"twoDisagree", {reportFocused(kSurfaceA), reportFocused(kSurfaceB)}, std::nullopt},
        {"aRefusalIsNotCounted", {refuse(), reportFocused(kSurfaceB)}, kSurfaceB},
        {"aNullVetoes", {reportFocused(std::nullopt), reportFocused(kSurfaceB)}, std::nullopt},
        {"aBrowserSurfaceVetoes", {reportFocused(kSurfaceA, "browser"), reportFocused(kSurfaceB)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<FakeHelper>> helpers;
        // A surface can be held by one connection only, so the helpers register under different
        // ones. What they report is independent of that: in twoAgree the helper registered for
        // kSurfaceB reports kSurfaceA.
        const std::string surfaces[] = {kSurfaceA, kSurfaceB, kSurfaceC};
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            helpers.push_back(std::make_unique<FakeHelper>(b.socketPath(), surfaces[i], c.answers[i]));
            ASSERT_TRUE(helpers.back()->acknowledged());
        }
        const auto answer = focusedSurface();
        EXPECT_EQ(answer, c.expected ? std::optional(identity(*c.expected)) : std::nullopt);
        for (const auto& helper : helpers) {
            if (!helper->requests().empty()) {
                EXPECT_EQ(helper->requests()[0]["op"], "identify");
            }
        }
        helpers.clear();
        // The next case registers the same surfaces again, which works only after these
        // connections are gone.
        ASSERT_TRUE(eventually([&] { return b.connectionCount() == 0; }));
    }
}

TEST_F(BridgeTest, requestsToOneHelperAreSentOneAtATimeAndEchoTheirIds) {
    auto& b = startBridge();
    FakeHelper helper(b.socketPath(), kSurfaceA, reportFocused(kSurfaceA));
    ASSERT_TRUE(helper.acknowledged());
    // Both requests are made before either is answered, so the second has to queue. The order the
    // helper recorded shows that it was sent after the first.
    auto focus = request(Operation::focus, kSurfaceA);
    auto identify = request(Operation::identify, kSurfaceA);
    EXPECT_EQ(focus.get(), (Reply{true, identity(kSurfaceA)}));
    EXPECT_EQ(identify.get(), (Reply{true, identity(kSurfaceA)}));
    ASSERT_EQ(helper.requestCount(), 2u);
    EXPECT_EQ(helper.requests()[0]["op"], "focus");
    EXPECT_EQ(helper.requests()[1]["op"], "identify");
    EXPECT_TRUE(parseUuidText(helper.requests()[0]["id"].get<std::string>()));
    // Only id and op are sent; the surface is not repeated, since the connection already stands
    // for it.
    EXPECT_EQ(helper.requests()[0].size(), 2u);
    EXPECT_EQ(request(Operation::focus, kSurfaceB).get(), std::nullopt);  // nobody holds that surface

    // The coroutine form resumes on the calling thread.
    EXPECT_TRUE(QCoro::waitFor(b.focus(identity(kSurfaceA))));
}

TEST_F(BridgeTest, anUnansweredRequestEndsAtItsDeadlineWithTheOnesQueuedBehindIt) {
    auto& b = startBridge(0.5);
    FakeHelper helper(b.socketPath(), kSurfaceA, silent());
    ASSERT_TRUE(helper.acknowledged());
    const auto start = std::chrono::steady_clock::now();
    // The first request goes to the helper and the second waits behind it. When the deadline of
    // the first closes the connection, both callbacks get no reply.
    auto active = request(Operation::identify, kSurfaceA);
    auto queued = request(Operation::focus, kSurfaceA);
    EXPECT_EQ(active.get(), std::nullopt);
    EXPECT_EQ(queued.get(), std::nullopt);
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Slightly below the 0.5 seconds given to the bridge to allow for timer rounding; the upper
    // bound leaves room for a busy machine.
    EXPECT_GE(after, 0.45);
    EXPECT_LT(after, 2.0);
    EXPECT_TRUE(eventually([&] { return helper.closedByBridge(); }));
    EXPECT_EQ(b.connectionCount(), 0u);
    EXPECT_EQ(helper.requestCount(), 1u);  // the queued one was never sent
}

TEST_F(BridgeTest, malformedOrRefusingRepliesEndTheConnection) {
    auto& b = startBridge();
    struct Case { const char* name; FakeHelper::Answer answer; std::optional<Reply> expected; };
    // Builds an answer from fixed fields and adds the id of the request unless echoId is false, so
    // a case can send a wrong one. The inner lambda copies both values because it outlives this
    // call.
    const auto custom = [](nlohmann::json extra, bool echoId = true) {
        return [=](const nlohmann::json& request) -> std::optional<nlohmann::json> {
            nlohmann::json reply = extra;
            if (echoId) reply["id"] = request["id"];
            return reply;
        };
    };
    // A malformed reply yields no reply at all, while a well-formed refusal yields one with ok
    // false. A surface that comes with a refusal is dropped.
    const Case cases[] = {
        {"idNotAUuid", custom({{"id", "request-1"}, {"ok", true}}, false), std::nullopt},
        {"otherId", custom({{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"ok", true}}, false), std::nullopt},
        {"extraKey", custom({{"ok", true}, {"error", "x"}}), std::nullopt},
        {"okNotBoolean", custom({{"ok", 1}}), std::nullopt},
        {"focusedBadUuid", custom({{"ok", true}, {"focused", {{"workspace_id", "x"}, {"surface_id", kSurfaceA}, {"surface_type", "terminal"}}}}), std::nullopt},
        {"refused", refuse(), Reply{false, std::nullopt}},
        {"refusedWithSurface", custom({{"ok", false}, {"focused", {{"workspace_id", kWorkspace}, {"surface_id", kSurfaceA}, {"surface_type", "terminal"}}}}), Reply{false, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper helper(b.socketPath(), kSurfaceA, c.answer);
        ASSERT_TRUE(helper.acknowledged());
        auto first = request(Operation::identify, kSurfaceA);
        auto second = request(Operation::identify, kSurfaceA);
        EXPECT_EQ(first.get(), c.expected);
        // Whatever the first request got, the connection ends with it, so the queued one is
        // answered without being sent.
        EXPECT_EQ(second.get(), std::nullopt);
        EXPECT_TRUE(eventually([&] { return helper.closedByBridge(); }));
        // Every case registers kSurfaceA, so the old connection must be gone before the next
        // helper says hello.
        ASSERT_TRUE(eventually([&] { return b.connectionCount() == 0; }));
    }
}

TEST_F(BridgeTest, cancellingAQueuedRequestRemovesOnlyItAndCancellingTheActiveOneClosesTheConnection) {
    auto& b = startBridge(5.0);
    std::atomic<bool> release{false};
    // The answer blocks until release is set, which keeps the first request active for as long as
    // the test needs.
    FakeHelper helper(b.socketPath(), kSurfaceA, [&](const nlohmann::json& request) -> std::optional<nlohmann::json> {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return nlohmann::json{{"id", request["id"]}, {"ok", true}};
    });
    ASSERT_TRUE(helper.acknowledged());
    std::shared_ptr<CmuxTerminalBridge::Cancellation> queuedCancellation, activeCancellation;
    auto active = request(Operation::focus, kSurfaceA, &activeCancellation);
    auto queued = request(Operation::focus, kSurfaceA, &queuedCancellation);
    // Once the helper has recorded one request, that one is known to be active and the other still
    // queued.
    ASSERT_TRUE(eventually([&] { return helper.requestCount() == 1; }));
    b.cancel(queuedCancellation);
    EXPECT_EQ(queued.get(), std::nullopt);
    release = true;
    EXPECT_EQ(active.get(), (Reply{true, std::nullopt}));
    // The queued request had not been written, so removing it leaves the stream in order and the
    // connection can stay.
    EXPECT_EQ(b.connectionCount(), 1u);

    // Reset before the next request, otherwise the helper would answer at once and leave nothing
    // to cancel.
    release = false;
    auto next = request(Operation::focus, kSurfaceA, &activeCancellation);
    // The count is 2 and not 3, which also proves that the cancelled request never reached the
    // helper.
    ASSERT_TRUE(eventually([&] { return helper.requestCount() == 2; }));
    b.cancel(activeCancellation);
    EXPECT_EQ(next.get(), std::nullopt);
    // Lets the helper's thread leave its answer function; without this the join in its destructor
    // would never return.
    release = true;
    // The next helper uses the same surface, so the cancelled connection has to be gone first.
    EXPECT_TRUE(eventually([&] { return b.connectionCount() == 0; }));

    // A stop request on the coroutine form is the same cancellation.
    FakeHelper again(b.socketPath(), kSurfaceA, silent());
    ASSERT_TRUE(again.acknowledged());
    std::stop_source stop;
    auto task = b.request(Operation::identify, identity(kSurfaceA), stop.get_token());
    // The coroutine starts at the call, before anyone waits for it, so the request reaches the
    // helper here and the stop hits an active request.
    ASSERT_TRUE(eventually([&] { return again.requestCount() == 1; }));
    stop.request_stop();
    EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
    EXPECT_TRUE(eventually([&] { return again.closedByBridge(); }));
}

TEST_F(BridgeTest, disconnectAllAnswersEveryPendingRequestAndEmptiesTheBridge) {
    auto& b = startBridge(5.0);
    FakeHelper one(b.socketPath(), kSurfaceA, silent());
    FakeHelper two(b.socketPath(), kSurfaceB, silent());
    // a1 and b1 go out at once on their own connections while a2 waits behind a1, so pending
    // requests of both kinds are present when the bridge disconnects.
    auto a1 = request(Operation::identify, kSurfaceA);
    auto a2 = request(Operation::focus, kSurfaceA);
    auto b1 = request(Operation::identify, kSurfaceB);
    ASSERT_TRUE(eventually([&] { return one.requestCount() == 1 && two.requestCount() == 1; }));
    b.disconnectAll();
    EXPECT_EQ(a1.get(), std::nullopt);
    EXPECT_EQ(a2.get(), std::nullopt);
    EXPECT_EQ(b1.get(), std::nullopt);
    // Checked without polling: the bridge must be empty by the time disconnectAll has returned and
    // the callbacks have run.
    EXPECT_EQ(b.connectionCount(), 0u);
    EXPECT_TRUE(b.registeredSurfaces().empty());
    EXPECT_TRUE(eventually([&] { return one.closedByBridge() && two.closedByBridge(); }));
}

// Checks the agreement rule on its own, with neither a bridge nor a socket. A missing reply and a
// refusal are left out of the count, while the remaining replies must all name the same surface.
TEST(BridgeProtocol, agreedFocusedSurfaceTable) {
    const auto a = identity(kSurfaceA), b = identity(kSurfaceB);
    using Replies = std::vector<std::optional<Reply>>;
    EXPECT_EQ(CmuxTerminalBridge::agreedFocusedSurface(Replies{}), std::nullopt);
    EXPECT_EQ(CmuxTerminalBridge::agreedFocusedSurface(Replies{std::nullopt, Reply{false, {}}}), std::nullopt);
    EXPECT_EQ(CmuxTerminalBridge::agreedFocusedSurface(Replies{std::nullopt, Reply{true, a}}), a);
    EXPECT_EQ(CmuxTerminalBridge::agreedFocusedSurface(Replies{Reply{true, a}, Reply{true, a}}), a);
    EXPECT_EQ(CmuxTerminalBridge::agreedFocusedSurface(Replies{Reply{true, a}, Reply{true, b}}), std::nullopt);
    // An accepted reply without a surface does count and differs from b, so there is no agreement;
    // the refusal above also had no surface but was merely skipped.
    EXPECT_EQ(CmuxTerminalBridge::agreedFocusedSurface(Replies{Reply{true, {}}, Reply{true, b}}), std::nullopt);
}

}  // namespace
