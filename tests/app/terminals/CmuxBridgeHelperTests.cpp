// The shipped Perl helper against the real bridge, with cmux's control socket played by the test.
#include "BridgeTestSupport.h"
#include "QtTestApplication.h"

#include "app/terminals/CmuxTerminalBridge.h"
#include "tests/common/BuildTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace quorvin::terminals;
using quorvin::testing::eventually;
namespace fs = std::filesystem;

namespace {

// The first two ids are in upper case while the assertions below expect lower case in requests and
// lock names, so these tests also cover the conversion.
const std::string kWorkspace = "6F1B3C2A-9D4E-4A57-8B21-0C9E7F3A5D10";
const std::string kSurface = "A0B1C2D3-E4F5-4A6B-8C7D-9E0F1A2B3C4D";
const std::string kOtherSurface = "b0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";

// cmux's control socket: one JSON request per connection, answered from `answer`.
class FakeCmux {
public:
    explicit FakeCmux(std::string path) : m_path(std::move(path)) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0) std::abort();
        // The socket already listens here, so a helper can connect as soon as the constructor
        // returns.
        m_thread = std::thread([this]() { serve(); });
    }
    ~FakeCmux() {
        // The serving thread sees the flag after its current poll or client; it is joined before
        // the descriptor it polls is closed.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    // Hands out a copy made under the lock, because the serving thread may append at the same
    // time.
    std::vector<nlohmann::json> requests() {
        std::lock_guard guard(m_lock);
        return m_requests;
    }
    // While false, system.identify is answered with an empty result, which stands for no focused
    // surface. It is atomic because the test sets it while the serving thread reads it.
    std::atomic<bool> focusedKnown{true};

private:
    void serve() {
        while (!m_stop) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) continue;
            std::string buffer;
            char chunk[4096];
            while (buffer.find('\n') == std::string::npos) {
                pollfd wait{client, POLLIN, 0};
                // A client that stays silent for two seconds is dropped, as it would otherwise
                // block the single serving thread and the destructor's join.
                if (::poll(&wait, 1, 2000) <= 0) break;
                const auto count = ::recv(client, chunk, sizeof chunk, 0);
                if (count <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(count));
            }
            if (buffer.find('\n') != std::string::npos) {
                const auto request = nlohmann::json::parse(buffer.substr(0, buffer.find('\n')));
                {
                    // The request is recorded before the reply goes out, so a test that has seen
                    // the result of a call also finds its request in requests().
                    std::lock_guard guard(m_lock);
                    m_requests.push_back(request);
                }
                nlohmann::json reply{{"id", request["id"]}, {"ok", true}, {"result", nlohmann::json::object()}};
                if (request["method"] == "system.identify" && focusedKnown) {
                    reply["result"]["focused"] = {{"window_id", "W"}, {"workspace_id", kWorkspace},
                                                  {"surface_id", kSurface}, {"surface_type", "terminal"}};
                }
                const auto text = reply.dump() + "\n";
                ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    std::string m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<nlohmann::json> m_requests;
    std::thread m_thread;
};

class BridgeHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorvin::testing::qtTestApplication();
        folder = quorvin::testing::makeTemporaryFolder("qch");
        // The bridge gets a subfolder for its socket, while the fake cmux socket lies beside that
        // subfolder.
        bridge = std::make_unique<CmuxTerminalBridge>((folder / "sock").string(), 2.0);
        ASSERT_TRUE(bridge->start());
        cmux = std::make_unique<FakeCmux>((folder / "cmux.sock").string());
    }
    void TearDown() override {
        // Helpers are stopped and reaped before the sockets they use go away. A test that has
        // already reaped a helper must take it out of children, or this loop would signal a pid
        // that no longer belongs to it.
        for (const pid_t child : children) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
        cmux.reset();
        bridge.reset();
        fs::remove_all(folder);
    }

    // The helper watching this test, with `extra` arguments after the usual ones.
    pid_t startHelper(const std::string& surface, std::vector<std::string> extra = {}) {
        const std::string script =
            (quorvin::testing::sourceRoot() / "resources/scripts/velmoraine-cmux-bridge.pl").string();
        std::vector<std::string> arguments = {"perl", script, "--socket", bridge->socketPath(),
                                              "--cmux-socket", (folder / "cmux.sock").string(),
                                              "--workspace", kWorkspace, "--surface", surface,
                                              "--watch-pid", std::to_string(::getpid())};
        // The extra arguments come last, so a test can repeat an option: the private-folder test
        // passes a second --socket this way.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // The array is built before the fork because FakeCmux runs a thread: after forking such a
        // process the child should do little more than exec. Its pointers reach into arguments,
        // which must not change from here on.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execvp("perl", argv.data());
            ::_exit(127);
        }
        children.push_back(child);
        return child;
    }

    std::optional<CmuxTerminalIdentity> focusedSurface() {
        // Turns the callback form into a blocking call. The callback has to run on another thread
        // or before focusedSurface returns, otherwise get() would wait for ever.
        std::promise<std::optional<CmuxTerminalIdentity>> promise;
        bridge->focusedSurface([&](std::optional<CmuxTerminalIdentity> surface) { promise.set_value(surface); });
        return promise.get_future().get();
    }

    fs::path folder;
    std::unique_ptr<CmuxTerminalBridge> bridge;
    std::unique_ptr<FakeCmux> cmux;
    std::vector<pid_t> children;
};

TEST_F(BridgeHelperTest, theHelperRegistersItsSurfaceAndAnswersIdentifyAndFocus) {
    const auto own = *CmuxTerminalIdentity::fromUuidTexts(kWorkspace, kSurface);
    startHelper(kSurface);
    // The ten seconds cover starting Perl as well as the connection and its hello.
    ASSERT_TRUE(eventually([&] { return bridge->registeredSurfaces() == std::vector<CmuxTerminalIdentity>{own}; }, 10.0));

    EXPECT_EQ(focusedSurface(), own);
    // QCoro::waitFor runs a Qt event loop until the task ends, which is why SetUp creates the Qt
    // application first.
    EXPECT_TRUE(QCoro::waitFor(bridge->focus(own)));
    const auto requests = cmux->requests();
    // One cmux request for each of the two bridge calls; registering the surface caused none.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "system.identify");
    EXPECT_EQ(requests[1]["method"], "surface.focus");
    EXPECT_EQ(requests[1]["params"]["surface_id"], "a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(requests[1]["params"]["workspace_id"], "6f1b3c2a-9d4e-4a57-8b21-0c9e7f3a5d10");

    // cmux knows of no focused surface: the helper says so with null, which is no surface.
    cmux->focusedKnown = false;
    EXPECT_EQ(focusedSurface(), std::nullopt);
    // A null focus is a valid answer, so the helper keeps its connection.
    EXPECT_EQ(bridge->connectionCount(), 1u);
}

TEST_F(BridgeHelperTest, aHelperForAHeldSurfaceGivesUpAndOneThatLostItsConnectionComesBack) {
    const auto own = *CmuxTerminalIdentity::fromUuidTexts(kWorkspace, kSurface);
    startHelper(kSurface);
    ASSERT_TRUE(eventually([&] { return bridge->registeredSurfaces().size() == 1; }, 10.0));

    // The bridge refuses a hello for a surface that is already held, and the helper is expected to
    // take that as final and exit with status 0 instead of trying again.
    const pid_t duplicate = startHelper(kSurface);
    int status = -1;
    // With WNOHANG waitpid returns 0 while the helper still runs, so the condition holds on the
    // call that reaps it and fills in status.
    ASSERT_TRUE(eventually([&] { return ::waitpid(duplicate, &status, WNOHANG) == duplicate; }, 10.0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::erase(children, duplicate);

    // Cut the first helper off: it says hello again on a new connection.
    bridge->disconnectAll();
    // Not polled: the registry must be empty once disconnectAll returns, before the helper has
    // come back.
    EXPECT_TRUE(bridge->registeredSurfaces().empty());
    ASSERT_TRUE(eventually([&] { return bridge->registeredSurfaces() == std::vector<CmuxTerminalIdentity>{own}; }, 10.0));

    // Two helpers of different surfaces agree on what cmux reports as focused.
    startHelper(kOtherSurface);
    ASSERT_TRUE(eventually([&] { return bridge->registeredSurfaces().size() == 2; }, 10.0));
    // Both helpers ask the same FakeCmux, which names kSurface, so the helper registered for the
    // other surface reports kSurface too.
    EXPECT_EQ(focusedSurface(), own);
}

// Started with --once (as the Claude Code hook starts it on every event), a helper serves a surface
// only while it holds the surface's lock in the bridge's private folder.
TEST_F(BridgeHelperTest, withOnceOneHelperServesASurfaceAndOnlyFromAPrivateFolder) {
    const auto own = *CmuxTerminalIdentity::fromUuidTexts(kWorkspace, kSurface);
    // The name joins both ids in lower case, so helpers started for the same surface meet at the
    // same file however their ids were written.
    const auto lock = fs::path(bridge->socketPath()).parent_path() / "helper-6f1b3c2a-9d4e-4a57-8b21-0c9e7f3a5d10-a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d.lock";
    // True when the helper exits with status 0 within ten seconds, with no signal from the test.
    const auto endsByItself = [&](pid_t helper) {
        int status = -1;
        const bool ended = eventually([&] { return ::waitpid(helper, &status, WNOHANG) == helper; }, 10.0);
        std::erase(children, helper);
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // The lock file holds the pid of the serving helper and a line feed, which tells the test who
    // owns the surface.
    const auto lockHolder = [&] {
        std::ifstream in(lock);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const pid_t first = startHelper(kSurface, {"--once"});
    ASSERT_TRUE(eventually([&] { return bridge->registeredSurfaces() == std::vector<CmuxTerminalIdentity>{own}; }, 10.0));
    EXPECT_EQ(lockHolder(), std::to_string(first) + "\n");

    // Another for the same surface leaves it to the first.
    EXPECT_TRUE(endsByItself(startHelper(kSurface, {"--once"})));
    // The second helper must leave before writing its own pid or opening a connection that lasts.
    EXPECT_EQ(lockHolder(), std::to_string(first) + "\n");
    EXPECT_EQ(bridge->connectionCount(), 1u);

    // The first ends without a word: its lock goes with it, so the next one serves.
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    // SIGKILL cannot be caught, so the helper had no chance to release anything itself.
    std::erase(children, first);
    // Until the bridge has noticed the closed connection, it would refuse the next helper's hello
    // for this surface.
    ASSERT_TRUE(eventually([&] { return bridge->registeredSurfaces().empty(); }, 10.0));
    const pid_t next = startHelper(kSurface, {"--once"});
    ASSERT_TRUE(eventually([&] { return bridge->registeredSurfaces() == std::vector<CmuxTerminalIdentity>{own}; }, 10.0));
    EXPECT_EQ(lockHolder(), std::to_string(next) + "\n");

    // A folder that others may enter, or a link to the private one, holds no lock and no helper.
    const auto open = folder / "open";
    fs::create_directory(open);
    // With replace the mode becomes exactly 0755, whatever the umask left of it.
    fs::permissions(open, fs::perms(0755), fs::perm_options::replace);
    // The target comes from mkdtemp and has mode 0700, so the link itself is what must make the
    // helper refuse.
    fs::create_directory_symlink(folder, folder / "link");
    for (const auto& socket : {open / "sock", folder / "link" / "sock"}) {
        EXPECT_TRUE(endsByItself(startHelper(kOtherSurface, {"--once", "--socket", socket.string()}))) << socket;
    }
    // A lock made by mistake would carry kOtherSurface in its name. The iterator does not follow
    // directory links by default, so the link back to the folder causes no endless walk.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(kOtherSurface), std::string::npos) << entry.path();
    }
    EXPECT_EQ(bridge->registeredSurfaces().size(), 1u);
}

TEST_F(BridgeHelperTest, outsideCmuxTheHelperEndsAtOnce) {
    const std::string script =
        (quorvin::testing::sourceRoot() / "resources/scripts/velmoraine-cmux-bridge.pl").string();
    // Removing both variables makes the result the same when the tests themselves run inside cmux.
    // No --workspace or --surface is passed either, so the helper has no surface to serve.
    const std::string command = "env -u CMUX_WORKSPACE_ID -u CMUX_SURFACE_ID perl '" + script + "' --socket '" +
                                bridge->socketPath() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(bridge->connectionCount(), 0u);
}

}  // namespace
