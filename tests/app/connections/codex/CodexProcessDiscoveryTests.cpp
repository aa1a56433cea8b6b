// Codex process discovery: the listing parser, the baseline and attribution rules with a scripted
// scan and probe, and the Linux listing of real processes.
#include "app/connections/codex/CodexProcessDiscoveryMonitor.h"
#include "tests/common/QtTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quorvin::connections;
using quorvin::testing::ensureApplication;
using quorvin::testing::settle;
using quorvin::testing::waitUntil;

namespace {

// The name becomes the suffix of the generated test, so it must be unique in the table and made of
// letters, digits or underscores, as GoogleTest requires.
struct LineCase {
    const char* name;
    std::string line;
    bool accepted;
};

class ListingLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListingLineTest, acceptsOnlyInteractiveCodexWithATerminal) {
    std::set<std::int32_t> found;
    // The parser adds to a set the caller owns, so an unaccepted line shows as a set that stays
    // empty. The count is all that is checked here; the parsed numbers are compared in
    // parsesEveryLineKindOfLineBreak.
    CodexProcessDiscoveryMonitor::insertCodexProcess(GetParam().line, found);
    EXPECT_EQ(found.size(), GetParam().accepted ? 1u : 0u) << GetParam().line;
}

// A line holds the process ID, the terminal, the executable and then the arguments. Both the
// executable and the first argument must end in the name codex, which rules out the node wrapper
// and mycodex. 2147483648 is one more than a signed 32-bit ID can hold. In pathWithSpace the blank
// splits the path, so the executable field is only "/Users/a". Of the second arguments, app-server
// and sandbox are refused while resume is accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, ListingLineTest,
    ::testing::Values(
        LineCase{"spacedFields", "   4242  ttys003   /usr/local/bin/codex   /usr/local/bin/codex --model o3", true},
        LineCase{"tabs", "4242\tpts/3\t/opt/codex\tcodex", true},
        LineCase{"otherSecondArgument", "4242 pts/3 /opt/codex /opt/codex resume", true},
        LineCase{"plusSign", "+4242 pts/3 /opt/codex codex", true},
        LineCase{"trailingSlashes", "4242 pts/3 /opt/codex/ codex/", true},
        LineCase{"macNoTerminal", "4242 ?? /opt/codex /opt/codex", false},
        LineCase{"linuxNoTerminal", "4242 ? /opt/codex /opt/codex", false},
        LineCase{"appServer", "4242 pts/3 /opt/codex /opt/codex app-server --listen ws://x", false},
        LineCase{"sandbox", "4242 pts/3 /opt/codex codex sandbox linux", false},
        LineCase{"nodeWrapper", "4242 pts/3 /usr/bin/node /usr/bin/codex --model o3", false},
        LineCase{"firstArgumentNotCodex", "4242 pts/3 /opt/codex node /usr/bin/codex", false},
        LineCase{"threeFields", "4242 pts/3 /opt/codex", false},
        LineCase{"threeFieldsTrailingBlank", "4242 pts/3 /opt/codex ", false},
        LineCase{"badProcessID", "abc pts/3 /opt/codex codex", false},
        LineCase{"processIDTooLarge", "2147483648 pts/3 /opt/codex codex", false},
        LineCase{"pathWithSpace", "4242 pts/3 /Users/a b/codex /Users/a b/codex", false},
        LineCase{"codexSuffix", "4242 pts/3 /opt/mycodex mycodex", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessListingTest, parsesEveryLineKindOfLineBreak) {
    // Uses a line feed, CRLF, a lone carriage return, blank lines and the separator U+2028 between
    // records. The literal is split before the 5 because a hex escape would otherwise swallow that
    // digit. Process 2 drops out for having no terminal, and -4 shows that a sign is read as part
    // of the number.
    const std::string text = "1 pts/1 /a/codex codex\n2 ? /a/codex codex\r\n3 pts/2 /a/codex codex\r"
                             "\n\n-4 pts/3 /a/codex codex\xE2\x80\xA8" "5 pts/4 /a/codex codex --x";
    EXPECT_EQ(CodexProcessDiscoveryMonitor::parseCodexProcesses(text), (std::set<std::int32_t>{1, 3, -4, 5}));
    EXPECT_TRUE(CodexProcessDiscoveryMonitor::parseCodexProcesses("").empty());
}

// Real processes for the scan: copies of sleep named "codex", started with a chosen first argument,
// on a terminal of their own or on none.
class RealScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own process ID in the folder name keeps test programs running at the same
        // time apart.
        m_folder = std::filesystem::temp_directory_path() / ("quorvin-scan-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        m_codex = m_folder / "codex";
        // A real copy is needed, not a link: /proc/<pid>/exe gives the resolved file, so a link
        // would show up as sleep.
        std::filesystem::copy_file("/bin/sleep", m_codex, std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override {
        for (const pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // The controlling ends are closed only after the children have been killed and reaped.
        for (const int fd : m_terminals) ::close(fd);
        std::filesystem::remove_all(m_folder);
    }

    // Runs the copy with a freely chosen argv[0], so the executable's name and the first argument
    // can differ. Returns the child's process ID, or -1 if no terminal could be opened.
    pid_t start(std::vector<std::string> argv, bool onTerminal) {
        int controller = -1;
        int terminal = -1;
        if (onTerminal && ::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) return -1;
        // Built before the fork, so the child has nothing left to allocate. The pointers refer to
        // argv, which is this call's own copy and outlives the exec.
        std::vector<char*> arguments;
        for (auto& argument : argv) arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        const std::string program = m_codex.string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            // After setsid the child has no controlling terminal, and this call gives it the new
            // one. A child started without a terminal stays without, whatever terminal the tests
            // themselves run on.
            if (onTerminal) ::ioctl(terminal, TIOCSCTTY, 0);
            ::execv(program.c_str(), arguments.data());
            ::_exit(127);
        }
        if (onTerminal) {
            ::close(terminal);
            m_terminals.push_back(controller);  // held open: its closing would hang the terminal up
        }
        m_children.push_back(pid);
        // Listed once it runs the copy.
        const auto exe = "/proc/" + std::to_string(pid) + "/exe";
        // Until the exec has happened the link still names the test program. The wait ends as soon
        // as it names the copy, and after 500 rounds of 2 ms, about one second, at the latest.
        for (int i = 0; i < 500 && std::filesystem::read_symlink(exe) != m_codex; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return pid;
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_codex;
    std::vector<pid_t> m_children;
    std::vector<int> m_terminals;
};

// Checks single IDs instead of the whole set, because the machine may be running codex processes
// of its own. The argument 30 keeps each copy of sleep alive for longer than the scan takes.
TEST_F(RealScanTest, findsOnlyCodexOnATerminalNamedCodexInItsFirstArgument) {
    const pid_t interactive = start({"codex", "30"}, true);
    const pid_t byPath = start({(m_folder / "codex").string(), "30"}, true);
    const pid_t renamed = start({"sleeper", "30"}, true);
    const pid_t detached = start({"codex", "30"}, false);
    const auto found = CodexProcessDiscoveryMonitor::scanCodexProcesses().processIDs;
    EXPECT_TRUE(found.contains(interactive));
    EXPECT_TRUE(found.contains(byPath));
    EXPECT_FALSE(found.contains(renamed)) << "the first argument does not name codex";
    EXPECT_FALSE(found.contains(detached)) << "no terminal";
}

// A scan that hands out scripted snapshots and a probe that answers a settable surface.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    CodexProcessDiscoveryMonitor::Dependencies dependencies() {
        CodexProcessDiscoveryMonitor::Dependencies deps;
        // Hands out one queued snapshot per call and repeats the last one when the queue is empty,
        // so an extra scan looks like an unchanged system. The lock and the atomic counter are
        // needed because the scan runs off the test's thread.
        deps.scan = [this] {
            std::lock_guard lock(mutex);
            ++scans;
            if (snapshots.empty()) return last;
            last = snapshots.front();
            snapshots.pop_front();
            return last;
        };
        // Answers with the surface set at the moment of the call, so a test chooses the
        // attribution by setting focused before it scans.
        deps.probe = [this]() -> QCoro::Task<std::optional<std::string>> {
            ++probes;
            co_return focused;
        };
        return deps;
    }

    void scan(CodexProcessDiscoveryMonitor& monitor, std::set<std::int32_t> ids) {
        {
            // The lock ends with this block, before refresh, because the scripted scan takes the
            // same mutex.
            std::lock_guard lock(mutex);
            snapshots.push_back({std::move(ids)});
        }
        const int before = scans;
        monitor.refresh();
        // The counter rises at the start of a scan, so it alone would not show that the result has
        // been applied; the monitor must also report that no refresh is running.
        ASSERT_TRUE(waitUntil([&] { return scans > before && !monitor.refreshIsRunning(); }));
    }

    std::mutex mutex;
    std::deque<CodexProcessSnapshot> snapshots;
    CodexProcessSnapshot last;
    std::atomic<int> scans{0};
    int probes = 0;
    std::optional<std::string> focused;
    std::vector<std::set<std::string>> emitted;
};

TEST_F(DiscoveryTest, firstScanIsABaselineAndLaterProcessesFollowTheFocusedSurface) {
    CodexProcessDiscoveryMonitor monitor([this](const auto& ids) { emitted.push_back(ids); }, dependencies());
    focused = "S";
    // Processes 10 and 11 were there before the monitor first looked. They are reported as an
    // empty set and not probed for, although a surface is focused.
    scan(monitor, {10, 11});
    EXPECT_EQ(emitted, (std::vector<std::set<std::string>>{{}}));
    EXPECT_EQ(probes, 0);
    EXPECT_TRUE(monitor.terminalByProcessID().empty());

    scan(monitor, {10, 11, 20});
    EXPECT_EQ(emitted.back(), (std::set<std::string>{"S"}));
    EXPECT_EQ(monitor.terminalByProcessID(), (std::map<std::int32_t, std::string>{{20, "S"}}));

    // Nothing changed: no further call.
    scan(monitor, {10, 11, 20});
    EXPECT_EQ(emitted.size(), 2u);

    // Two new ones in one scan go to the surface in front now.
    focused = "T";
    // Process 20 keeps S from its first sighting even though T is focused now, which is why both
    // surfaces are reported.
    scan(monitor, {20, 30, 31});
    EXPECT_EQ(emitted.back(), (std::set<std::string>{"S", "T"}));
    EXPECT_EQ(monitor.terminalByProcessID().at(30), "T");
    EXPECT_EQ(monitor.terminalByProcessID().at(31), "T");

    // With 20 gone nothing holds S any longer, so it leaves the set.
    scan(monitor, {30, 31});
    EXPECT_EQ(emitted.back(), (std::set<std::string>{"T"}));
    scan(monitor, {});
    EXPECT_EQ(emitted.back(), (std::set<std::string>{}));
    // The five calls are the empty baseline, S, S with T, T alone, and empty again; the repeated
    // scan added none.
    EXPECT_EQ(emitted.size(), 5u);
}

TEST_F(DiscoveryTest, processSeenWithoutAFocusedSurfaceStaysUnattributed) {
    CodexProcessDiscoveryMonitor monitor([this](const auto& ids) { emitted.push_back(ids); }, dependencies());
    scan(monitor, {});
    scan(monitor, {5});
    // The probe ran and found no surface, and the process counts as known from then on.
    EXPECT_EQ(probes, 1);
    focused = "S";
    scan(monitor, {5});
    EXPECT_EQ(probes, 1);  // already known: never probed again
    EXPECT_TRUE(monitor.terminalByProcessID().empty());
    // The set of surfaces never moved away from empty, so the baseline call remains the only one.
    EXPECT_EQ(emitted, (std::vector<std::set<std::string>>{{}}));
}

TEST_F(DiscoveryTest, startSchedulesOneTimerAndScansAtOnce) {
    CodexProcessDiscoveryMonitor monitor([this](const auto& ids) { emitted.push_back(ids); }, dependencies());
    monitor.start();
    monitor.start();
    EXPECT_TRUE(monitor.isScheduled());
    // The timer is looked up as a child of the monitor, so a second start that made another timer
    // would be counted here.
    EXPECT_EQ(monitor.findChildren<QTimer*>().size(), 1);
    EXPECT_EQ(monitor.findChildren<QTimer*>().front()->interval(), 10'000);
    ASSERT_TRUE(waitUntil([&] { return monitor.hasEstablishedBaseline(); }));
    // Leaves time for a second scan to show up before the counts are compared.
    settle(50);
    EXPECT_EQ(scans.load(), 1);
    EXPECT_EQ(emitted.size(), 1u);
}

TEST_F(DiscoveryTest, tickDuringAScanIsDropped) {
    std::atomic<bool> release{false};
    auto deps = dependencies();
    // Holds the scan open until release is set, so the second refresh below is certain to arrive
    // while the first is still running.
    deps.scan = [&] {
        ++scans;
        while (!release) QThread::msleep(1);
        return CodexProcessSnapshot{};
    };
    CodexProcessDiscoveryMonitor monitor([this](const auto& ids) { emitted.push_back(ids); }, deps);
    monitor.refresh();
    monitor.refresh();
    EXPECT_TRUE(monitor.refreshIsRunning());
    release = true;
    ASSERT_TRUE(waitUntil([&] { return monitor.hasEstablishedBaseline(); }));
    settle(50);
    EXPECT_EQ(scans.load(), 1);
}

TEST_F(DiscoveryTest, monitorGoneBeforeTheScanReturnsIsNotTouched) {
    std::atomic<bool> release{false};
    auto deps = dependencies();
    deps.scan = [&] {
        while (!release) QThread::msleep(1);
        return CodexProcessSnapshot{{1}};
    };
    auto monitor = std::make_unique<CodexProcessDiscoveryMonitor>([this](const auto& ids) { emitted.push_back(ids); }, deps);
    monitor->refresh();
    // Destroys the monitor while its scan is still blocked; the result then arrives with no
    // monitor left, and the callback must stay silent.
    monitor.reset();
    release = true;
    settle(100);
    EXPECT_TRUE(emitted.empty());
}

}  // namespace
