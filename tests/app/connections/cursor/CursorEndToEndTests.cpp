// The installed hook command, run the way Cursor runs it (a shell under a Cursor process, the hook
// payload on stdin), through the real EditorEventRelay, leaves a file the journal reads.
#include "app/connections/cursor/CursorEventJournal.h"
#include "app/connections/cursor/EditorEventRelayInstaller.h"
#include "tests/common/BuildTree.h"
#include "tests/common/TemporaryHome.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorvin::connections;
using nlohmann::json;
using quorvin::testing::TemporaryHome;

namespace {

const std::string kRelay = (quorvin::testing::stageRoot() / "libexec/quorvin/EditorEventRelay").string();
const std::string kChain = (quorvin::testing::buildRoot() / "tests/process_chain").string();

// Milliseconds since 1970, the unit of the times passed to the journal.
double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

fs::path fakeCursor(const TemporaryHome& home) {
    const auto path = home / "opt/cursor/usr/share/cursor/cursor";
    fs::create_directories(path.parent_path());
    // A real copy and not a link: the kernel reports a process's executable with links resolved,
    // so a link would show the build tree's path and not one ending in cursor/cursor.
    fs::copy_file(kChain, path);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Starts `cursor chain 0 command...` with `input` on stdin; returns the fake Cursor's pid.
pid_t startUnderCursor(const fs::path& cursor, std::vector<std::string> command, const std::string& input) {
    int in[2];
    if (::pipe(in) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[1]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        // The fake Cursor is told to run the chain program, which gets "0" and then the command.
        // The hook therefore has the fake Cursor above it as an ancestor and not as its direct
        // parent.
        std::vector<std::string> argv{cursor.string(), kChain, "0"};
        argv.insert(argv.end(), command.begin(), command.end());
        std::vector<char*> args;
        // These pointers lead into the strings of `argv`, so that vector must be complete before
        // this loop and unchanged until execv.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // The payload is written in one go before anyone is known to read it, so it has to fit in the
    // pipe's buffer. An empty input writes 0 bytes and passes; the close that follows gives the
    // reader its end of file.
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
    ::close(in[1]);
    // The caller has to wait for this pid, or the process stays behind as a zombie.
    return pid;
}

}  // namespace

TEST(CursorEndToEnd, installedHookCommandLeavesARecordTheJournalReads) {
    TemporaryHome home;
    const auto support = home / "data/Velmoraine/EditorEventRelays";
    const EditorEventRelayInstaller installer(home / ".cursor/hooks.json", support, kRelay);
    ASSERT_EQ(installer.setEnabled(true), std::nullopt);
    ASSERT_TRUE(installer.isConfigured());

    std::ifstream hooksFile(home / ".cursor/hooks.json");
    // The installer puts its own entry last, hence back(). The command is taken from the file as
    // stored, so its quoting is tested by a real shell as well.
    const auto command = json::parse(hooksFile)["hooks"]["stop"].back()["command"].get<std::string>();
    const pid_t cursor = startUnderCursor(
        fakeCursor(home), {"/bin/sh", "-c", command},
        R"({"hook_event_name":"stop","conversation_id":"c-1","generation_id":"g-1","status":"completed"})");
    int status = 0;
    ASSERT_EQ(::waitpid(cursor, &status, 0), cursor);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream controlFile(support / "control.json");
    const double since = json::parse(controlFile)["since"].get<double>();
    CursorEventJournal journal(support / "events");
    // The launch time is set to one millisecond before `since`, so the record lies after both
    // limits and is not dropped as stale.
    const auto result = journal.records(since, {{cursor, since - 1}}, wallMilliseconds());
    ASSERT_TRUE(result.healthy);
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0].event, "stop");
    EXPECT_EQ(result.records[0].hostPid, cursor);
    EXPECT_EQ(result.records[0].status, "completed");
    // The conversation id sent was "c-1", three characters long, so a length of 24 shows that the
    // record does not hold the id as it was sent.
    EXPECT_EQ(result.records[0].session->size(), 24u);
}

TEST(CursorHostsFromProc, aRunningCursorProcessOfThisUserIsAHostWithItsLaunchTime) {
    TemporaryHome home;
    const double before = wallMilliseconds();
    const pid_t cursor = startUnderCursor(fakeCursor(home), {"/bin/sleep", "20"}, "");
    // Until execv has run, the child is still an image of the test program. The pause gives it
    // time to become the fake Cursor, and the sleep of 20 seconds keeps it alive meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto hosts = runningCursorHosts();
    ::kill(cursor, SIGKILL);
    ::waitpid(cursor, nullptr, 0);
    // Checked after the kill and the wait, so that a failed assertion leaves no process running.
    ASSERT_EQ(hosts.count(cursor), 1u);
    // Launch times come from clock ticks after a boot time given in whole seconds.
    EXPECT_NEAR(hosts.at(cursor), before, 2'000);
    EXPECT_EQ(hosts.count(::getpid()), 0u);
}
