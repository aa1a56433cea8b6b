// The managed Codex launcher, run on a real pseudo-terminal with a fake codex, against a live
// registration bridge on an ephemeral port.
#include "app/connections/codex/CodexAppServerObserver.h"
#include "app/connections/codex/ManagedCodexBridge.h"
#include "app/support/ReceiverToken.h"
#include "app/support/XdgPaths.h"
#include "tests/common/QtTestSupport.h"
#include "tests/common/BuildTree.h"
#include "tests/common/OtherUser.h"
#include "tests/common/TemporaryHome.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvin::connections;
using quorvin::testing::ensureApplication;
using quorvin::testing::waitUntil;

namespace {

// The script is taken from the source tree and handed to /bin/sh as an argument, so the tests do
// not depend on its executable bit.
const std::string kLauncher =
    (quorvin::testing::sourceRoot() / "resources/scripts/velmoraine-codex.sh").string();
// Stands in for the user's codex. Tests steer it through FAKE_CODEX_* variables and read what it
// did from the file named by FAKE_CODEX_LOG.
const std::string kFakeCodex =
    (quorvin::testing::sourceRoot() / "tests/app/connections/codex/fake-codex.sh").string();

// The steps build on each other: writeReceiverToken sets the token that startBridge passes to the
// bridge, startBridge sets the port that start exports to the launcher, and finish runs the event
// loop that lets the bridge receive registrations while the launcher runs. Tests without a bridge
// set the port themselves.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        log = (home.path() / "codex.log").string();
    }

    // The token as the application creates it.
    void writeReceiverToken() {
        const auto created = quorvin::support::receiverToken();
        ASSERT_TRUE(created);
        token = *created;
    }

    void startBridge() {
        // The handler appends in order of arrival, so the tests can read a run as connect first,
        // disconnect second. Port 0 leaves the choice to the system, which is why the port is read
        // back only after start.
        bridge = std::make_unique<ManagedCodexBridge>(
            [this](ManagedCodexRegistration r) { registrations.push_back(std::move(r)); }, token,
            ManagedCodexBridge::Options{0});
        ASSERT_TRUE(bridge->start());
        port = bridge->listeningPort();
    }

    // A port on which nothing listens.
    static std::uint16_t closedPort() {
        // Binding to port 0 yields a number that is free at that moment; closing the probe gives
        // it up again, so a connection to it finds no listener.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const auto free = probe.serverPort();
        probe.close();
        return free;
    }

    // Starts the launcher as the session leader of a new pseudo-terminal, as a terminal would.
    void start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
        // The child leads its own session and process group, so its process ID also names the
        // group; the hang-up test relies on this when it signals the negated ID.
        child = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("VELMORAINE_ORIGINAL_CODEX", kFakeCodex.c_str(), 1);
            ::setenv("VELMORAINE_BRIDGE_PORT", std::to_string(port).c_str(), 1);
            ::setenv("FAKE_CODEX_LOG", log.c_str(), 1);
            // putenv keeps the pointer instead of copying, which works because the strings stay in
            // the child's memory until execv. Coming after the setenv calls, an entry here can
            // also override one of them.
            for (const auto& assignment : environment) ::putenv(const_cast<char*>(assignment.c_str()));
            std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>(launcher.c_str())};
            for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv("/bin/sh", argv.data());
            ::_exit(126);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }

    // Waits for the launcher to end while the bridge keeps accepting; answers its exit status.
    int finish() {
        int status = -1;
        // Each round empties the terminal first, because a launcher whose output nobody reads
        // would block once the terminal's buffer is full. The descriptor is non-blocking and
        // waitpid uses WNOHANG, so neither holds up the event loop the bridge needs.
        const bool ended = waitUntil([&] {
            char buffer[4096];
            while (master >= 0 && ::read(master, buffer, sizeof buffer) > 0) {}
            return ::waitpid(child, &status, WNOHANG) == child;
        }, 30000);
        EXPECT_TRUE(ended) << "the launcher did not end";
        if (master >= 0) ::close(master);
        master = -1;
        quorvin::testing::settle(200);  // a registration sent just before the end
        // Without an ended child, status was not filled in by waitpid and must not be decoded.
        if (!ended) return -1;
        // Follows the shell's convention, so a launcher killed by SIGHUP (signal 1) and one that
        // exits with 129 by itself both give 129.
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WEXITSTATUS(status);
    }

    // A log that does not exist reads as no lines, so logged answers nullopt for it.
    std::vector<std::string> logLines() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Answers the rest of the first line that starts with the prefix. The trailing space in a
    // prefix matters: "tui " skips a line such as "tui-token abc", while "tui-token " answers
    // "abc".
    std::optional<std::string> logged(const std::string& prefix) const {
        for (const auto& line : logLines()) {
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        }
        return std::nullopt;
    }

    quorvin::testing::TemporaryHome home;
    std::string launcher = kLauncher;
    std::string log;
    std::string token = std::string(64, 'f');  // what a bridge expects when no token file exists
    std::unique_ptr<ManagedCodexBridge> bridge;
    std::vector<ManagedCodexRegistration> registrations;
    std::uint16_t port = 0;
    pid_t child = -1;
    // -1 means no terminal is open; finish then neither reads nor closes it.
    int master = -1;
};

}  // namespace

TEST_F(LauncherTest, registersTheSessionAndPassesEverythingThrough) {
    writeReceiverToken();
    startBridge();
    // The spaces, apostrophe and double quotes in the last argument would come apart if the
    // launcher expanded its arguments unquoted.
    start({"-m", "o3", "fix it's \"quoted\" bug"}, {"FAKE_CODEX_STATUS=7", "TERM_PROGRAM=WezTerm"});
    EXPECT_EQ(finish(), 7);

    ASSERT_EQ(registrations.size(), 2u);
    const auto& connect = registrations[0];
    const auto& disconnect = registrations[1];
    EXPECT_EQ(connect.action, ManagedCodexRegistration::Action::connect);
    EXPECT_EQ(disconnect.action, ManagedCodexRegistration::Action::disconnect);
    ASSERT_TRUE(connect.connectionID);
    EXPECT_EQ(connect.connectionID, disconnect.connectionID);
    EXPECT_EQ(connect.terminalSurfaceID.rfind("/dev/pts/", 0), 0u) << connect.terminalSurfaceID;
    EXPECT_EQ(connect.terminalSurfaceID, disconnect.terminalSurfaceID);
    EXPECT_EQ(connect.terminalApplicationID, "com.github.wez.wezterm");

    // The app server was started with a private capability token that Quorvin and the interface got.
    const std::string serverPrefix = "app-server app-server --listen ws://127.0.0.1:0 --ws-auth capability-token --ws-token-file ";
    const auto tokenFile = logged(serverPrefix);
    ASSERT_TRUE(tokenFile);
    EXPECT_EQ(tokenFile->front(), '/');
    // The fake has to record mode and content while it runs, since the folder is gone by the time
    // the launcher ends.
    EXPECT_EQ(logged("app-server-token-mode "), "600");
    const auto capability = logged("app-server-token ");
    ASSERT_TRUE(capability);
    EXPECT_EQ(capability->size(), 64u);
    EXPECT_EQ(connect.appServerToken, capability);
    EXPECT_EQ(disconnect.appServerToken, std::nullopt);  // the secret travels once
    EXPECT_EQ(logged("tui-token "), capability);
    ASSERT_TRUE(connect.endpoint);
    // The fake logs each argument in its own brackets, which shows where one ends. The launcher's
    // options come before the user's, and the command line carries only the name of the variable
    // holding the token, not its value.
    EXPECT_EQ(logged("tui "), "[--remote] [" + *connect.endpoint +
                                  "] [--remote-auth-token-env] [VELMORAINE_APP_SERVER_TOKEN] [-m] [o3] [fix it's \"quoted\" bug]");
    EXPECT_TRUE(CodexAppServerObserver::isAcceptedEndpoint(*connect.endpoint));
    EXPECT_EQ(logged("tui-original "), "unset");
    // The app server is stopped and the private folder removed.
    EXPECT_TRUE(logged("app-server stopped"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(*tokenFile).parent_path()));
}

TEST_F(LauncherTest, resumedAndForkedSessionsAreObservedToo) {
    writeReceiverToken();
    startBridge();
    for (const std::string subcommand : {"resume", "fork"}) {
        // logged answers the first match and registrations only grows, so leftovers from the
        // resume round would be checked again in the fork round.
        std::filesystem::remove(log);
        registrations.clear();
        start({subcommand, "--last"});
        EXPECT_EQ(finish(), 0);
        ASSERT_EQ(registrations.size(), 2u) << subcommand;
        // The subcommand has to stay in front, with the remote options between it and the user's
        // own. A missing endpoint becomes "?" and fails the comparison instead of reading an empty
        // optional.
        EXPECT_EQ(logged("tui "), "[" + subcommand + "] [--remote] [" + registrations[0].endpoint.value_or("?") +
                                      "] [--remote-auth-token-env] [VELMORAINE_APP_SERVER_TOKEN] [--last]");
    }
}

TEST_F(LauncherTest, connectionIdsOfLaterRunsSortAfterEarlierOnes) {
    writeReceiverToken();
    startBridge();
    start({});
    EXPECT_EQ(finish(), 0);
    start({});
    EXPECT_EQ(finish(), 0);
    ASSERT_EQ(registrations.size(), 4u);
    // Each run adds a connect and then a disconnect, so indexes 0 and 2 are the two connects.
    EXPECT_LT(*registrations[0].connectionID, *registrations[2].connectionID);
    EXPECT_NE(registrations[0].appServerToken, registrations[2].appServerToken);
}

TEST_F(LauncherTest, hangUpStillSendsTheDisconnect) {
    writeReceiverToken();
    startBridge();
    start({}, {"FAKE_CODEX_WAIT=1"});
    // Hanging up before the connect has arrived would leave nothing to disconnect, so both the
    // registration and the fake's own "waiting" line are awaited.
    ASSERT_TRUE(waitUntil([&] { return registrations.size() == 1 && logged("waiting"); }, 20000));
    // The terminal window closes: its shell hangs up the job the launcher runs in.
    ::close(master);
    // Keeps finish from using a descriptor that is already closed.
    master = -1;
    ::kill(-child, SIGHUP);
    EXPECT_EQ(finish(), 129);
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[1].action, ManagedCodexRegistration::Action::disconnect);
    EXPECT_EQ(registrations[1].connectionID, registrations[0].connectionID);
}

TEST_F(LauncherTest, insideCmuxTheBridgeHelperBesideTheLauncherWatchesTheSession) {
    // The launcher as the shell connection installs it, beside a helper that notes how it was run.
    const auto folder = home.path() / "CodexConnection";
    std::filesystem::create_directories(folder);
    launcher = (folder / "velmoraine-codex").string();
    std::filesystem::copy_file(kLauncher, launcher);
    // The helper writes under a temporary name and renames it, so once helper.args exists it is
    // complete and the test cannot read half of it.
    std::ofstream(folder / "velmoraine-cmux-bridge.pl")
        << "open(my $f, '>', \"$ENV{HOME}/helper.args.tmp\") or exit 1; print $f join(' ', @ARGV); close $f;\n"
        << "rename(\"$ENV{HOME}/helper.args.tmp\", \"$ENV{HOME}/helper.args\");\n";
    writeReceiverToken();
    startBridge();
    start({}, {"CMUX_WORKSPACE_ID=0A1B2C3D-0000-4000-8000-000000000001",
               "CMUX_SURFACE_ID=0A1B2C3D-0000-4000-8000-000000000002"});
    const pid_t session = child;
    EXPECT_EQ(finish(), 0);
    // The helper is a separate process that may still be writing after the launcher has ended, so
    // finish alone is not enough to wait for.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(home.path() / "helper.args"); }));
    std::ifstream in(home.path() / "helper.args");
    std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(arguments, "--watch-pid " + std::to_string(session));
    ASSERT_FALSE(registrations.empty());
    // The surface is "cmux:", the workspace and the surface ID joined by a colon, with the letters
    // lowered: 0A1B2C3D arrives as 0a1b2c3d.
    EXPECT_EQ(registrations[0].terminalSurfaceID,
              "cmux:0a1b2c3d-0000-4000-8000-000000000001:0a1b2c3d-0000-4000-8000-000000000002");
}

TEST_F(LauncherTest, withoutQuorvinTheUsersCodexRunsAsIs) {
    // token says whether a receiver token is created, listening whether a bridge runs. The last
    // two cases have both, so there the arguments alone must keep the launcher from connecting.
    struct Case { const char* name; bool token; bool listening; std::vector<std::string> arguments; };
    const std::vector<Case> cases = {
        {"Quorvin never ran here", false, true, {"hello"}},
        {"Quorvin is not running", true, false, {"hello"}},
        {"a subcommand", true, true, {"exec", "hello"}},
        {"help", true, true, {"--help"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(log);
        // Clears what an earlier case stored, so that a case without a token really starts without
        // one.
        std::filesystem::remove_all(quorvin::support::applicationSupportDirectory());
        registrations.clear();
        bridge.reset();
        if (c.token) writeReceiverToken();
        if (c.listening) startBridge();
        else port = closedPort();
        start(c.arguments, {"FAKE_CODEX_STATUS=3"});
        EXPECT_EQ(finish(), 3) << c.name;
        // Only the user's arguments may appear, without remote options: {"exec", "hello"} must be
        // logged as "tui [exec] [hello]".
        std::string expected = "tui";
        for (const auto& argument : c.arguments) expected += " [" + argument + "]";
        EXPECT_EQ(logLines().front(), expected) << c.name;
        // Without a trailing space the prefix also covers the "app-server-token" lines, so no
        // trace of an app server is accepted.
        EXPECT_FALSE(logged("app-server")) << c.name;
        EXPECT_TRUE(registrations.empty()) << c.name;
    }
}

// With Quorvin stopped another user may hold the registration port: the receiver token must never
// reach it, and the user's codex runs as is.
TEST_F(LauncherTest, theTokenNeverReachesAnotherUsersListener) {
    if (!quorvin::testing::canRunAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    writeReceiverToken();
    quorvin::testing::ForeignListener stranger;
    ASSERT_NE(stranger.port(), 0);
    // Takes the place of startBridge: the launcher finds a valid token and an open port, but the
    // listener belongs to someone else.
    port = stranger.port();
    start({"hello"}, {"FAKE_CODEX_STATUS=3"});
    EXPECT_EQ(finish(), 3);
    EXPECT_EQ(logLines().front(), "tui [hello]");
    // Stricter than searching for the token: the listener must have collected no text at all.
    EXPECT_EQ(stranger.collected(), "");
}
