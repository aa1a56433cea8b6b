// The now-playing client against a fake helper program (a shell script written per test), so every
// reply, delay and misbehaviour of the helper can be staged.
#include "app/handoff/BasicNarrativeController.h"
#include "app/handoff/NowPlayingSnapshot.h"
#include "app/handoff/PersistentNowPlayingScout.h"
#include "tests/app/terminals/QtTestApplication.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <qcoro/qcorotask.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvin::handoff {
namespace {

using namespace std::chrono_literals;

// The owner reply and the plain snapshot both carry this line. Its playing key is not part of an
// observation, so the comparisons with expected() also show that it is ignored.
constexpr char kOwnerLine[] =
    R"({"available":true,"bundleIdentifier":"org.example.Helper","parentApplicationBundleIdentifier":"org.example.Browser","playing":true})";
constexpr char kSources[] =
    R"([{"id":5,"pid":77,"bundleIdentifier":"org.example.Helper","ownerBundleIdentifier":"org.example.Browser","runningOutput":true,"startTime":1700000000000001}])";

// How the fake helper behaves in each of its modes (shell snippets; $LOG is its log folder and, in
// the server loop, $id the number of the request just read). `owner` answers an owner request line,
// `reply` a process-list request line.
struct FakeHelper {
    // The JSON is passed as a printf argument and not put in the format, so nothing in it is taken
    // as a format specifier; $id is filled in by the server loop, which makes the reply carry the
    // request's number.
    std::string owner = std::string("printf '{\"id\":%s,\"owner\":%s}\\n' \"$id\" '") + kOwnerLine + "'";
    std::string serverStart;
    std::string serverEnd;  // after its input ended
    std::string reply = std::string("printf '{\"id\":%s,\"sources\":%s}\\n' \"$id\" '") + kSources + "'";
    std::string snapshot = std::string("printf '%s\\n' '") + kOwnerLine + "'";
};

FakeHelper withOwner(std::string owner) {
    FakeHelper fake;
    fake.owner = std::move(owner);
    return fake;
}
FakeHelper withReply(std::string reply) {
    FakeHelper fake;
    fake.reply = std::move(reply);
    return fake;
}

// Each test gets its own folder for the script and its logs. The script notes the pid of each
// server and each request line there, so tests can count processes and read the exact requests
// from outside the client.
class NowPlayingClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-client-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    // The first argument picks the mode: --serve answers request lines until its input ends,
    // --owner-only just logs that it was run, and no argument prints one snapshot.
    std::string writeHelper(const FakeHelper& fake) {
        const std::string path = m_directory + "/NowPlayingScout";
        // The number is cut out by shell expansion: for {"id":2} the part up to the first colon
        // goes, leaving 2}, then the closing brace, leaving 2. A request is logged before it is
        // answered, so a test can see it while the reply is still held back.
        std::ofstream(path) << "#!/bin/sh\n"
                            << "LOG='" << m_directory << "'\n"
                            << "case \"$1\" in\n"
                            << "--owner-only) echo $$ >> \"$LOG/owner-runs\"\n;;\n"
                            << "--serve) echo $$ >> \"$LOG/servers\"\n" << fake.serverStart << "\n"
                            << "  while IFS= read -r line; do\n"
                            << "    echo \"$line\" >> \"$LOG/requests\"\n"
                            << "    id=${line#*:}; id=${id%\\}}\n"
                            << "    case \"$line\" in\n"
                            << "    *'\"owner\"'*) " << fake.owner << " ;;\n"
                            << "    *) " << fake.reply << " ;;\n"
                            << "    esac\n"
                            << "  done\n" << fake.serverEnd << "\n;;\n"
                            << "'') " << fake.snapshot << "\n;;\n"
                            << "esac\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // A log that was never written reads as an empty list, which is how tests see that something
    // did not happen.
    std::vector<std::string> logLines(const std::string& name) const {
        std::ifstream file(m_directory + "/" + name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }
    // ESRCH alone counts as gone. A process that ended but was not waited for still answers signal
    // 0, so true also means that it was reaped.
    static bool processGone(const std::string& pidText) {
        return ::kill(static_cast<pid_t>(std::stol(pidText)), 0) != 0 && errno == ESRCH;
    }
    static MediaSourceObservation expected() {
        return *mediaSourceObservationFromJsonText(
            std::string(R"({"available":true,"bundleIdentifier":"org.example.Helper","parentApplicationBundleIdentifier":"org.example.Browser","sources":)") +
            kSources + "}");
    }
    // Polls at most 500 times with 10 ms between, about five seconds, and reads the log once more
    // for the verdict.
    bool waitForLog(const std::string& name, std::size_t lines) const {
        for (int i = 0; i < 500 && logLines(name).size() < lines; ++i) std::this_thread::sleep_for(10ms);
        return logLines(name).size() >= lines;
    }

    std::string m_directory;
};

struct ClampCase {
    double given;
    double expected;
};

void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.given << " → " << c.expected; }

class TimeoutClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(TimeoutClampTest, keepsTheBudgetBetweenFiftyMillisecondsAndThreeSeconds) {
    EXPECT_EQ(PersistentNowPlayingScout::clampTimeout(GetParam().given), GetParam().expected);
    EXPECT_EQ(PersistentNowPlayingScout(std::nullopt, GetParam().given).timeoutSeconds(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeoutClampTest,
                         ::testing::Values(ClampCase{0, 0.05}, ClampCase{-1, 0.05}, ClampCase{10, 3.0},
                                           ClampCase{1.5, 1.5},
                                           ClampCase{std::numeric_limits<double>::infinity(), 3.0},
                                           ClampCase{-std::numeric_limits<double>::infinity(), 3.0},
                                           ClampCase{std::nan(""), 3.0}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(NowPlayingClientTest, withoutHelperEveryReadFails) {
    PersistentNowPlayingScout scout(std::nullopt);
    EXPECT_EQ(scout.read().result(), std::nullopt);
    EXPECT_EQ(runNowPlayingSnapshot(std::nullopt), std::nullopt);
}

TEST_F(NowPlayingClientTest, readsOwnerAndSourcesFromOneLongLivedServerWithoutOtherRuns) {
    PersistentNowPlayingScout scout(writeHelper({}));
    EXPECT_EQ(scout.read().result(), expected());
    EXPECT_EQ(scout.read().result(), expected());
    EXPECT_TRUE(logLines("owner-runs").empty()) << "an observation starts no process of its own";
    EXPECT_EQ(logLines("servers").size(), 1u);
    // A full read asks twice, first for the owner and then for the process list, and both kinds of
    // request draw on one counter: two reads use 1 to 4.
    EXPECT_EQ(logLines("requests"),
              (std::vector<std::string>{R"({"owner":1})", R"({"id":2})", R"({"owner":3})", R"({"id":4})"}));
}

TEST_F(NowPlayingClientTest, ownerOnlyReadAsksForTheOwnerAloneAndNeedsNoProcessList) {
    // The process list cannot be had at all; the owner alone still can.
    PersistentNowPlayingScout scout(writeHelper(withReply("exit 1")));
    auto ownerOnly = expected();
    ownerOnly.sources.reset();
    EXPECT_EQ(scout.read(nullptr, PersistentNowPlayingScout::Scope::ownerOnly).result(), ownerOnly);
    EXPECT_EQ(scout.read(nullptr, PersistentNowPlayingScout::Scope::ownerOnly).result(), ownerOnly);
    EXPECT_EQ(logLines("servers").size(), 1u);
    EXPECT_EQ(logLines("requests"), (std::vector<std::string>{R"({"owner":1})", R"({"owner":2})"}));
    // The owner request is answered, then the list request makes the server exit, and the owner
    // alone is not passed off as a full observation.
    EXPECT_EQ(scout.read().result(), std::nullopt) << "a full read still needs the list";
}

TEST_F(NowPlayingClientTest, wrongReplyNumberRestartsTheServerAndNumberingContinues) {
    FakeHelper fake;
    // The first server answers with another number; every later one answers correctly.
    fake.reply = "if [ ! -e \"$LOG/answered-wrong\" ]; then touch \"$LOG/answered-wrong\"; id=$((id + 1)); fi; " + fake.reply;
    // The marker file outlives the server, so only the first list reply is off by one: request 2
    // is answered as 3. The second read then meets a new server that answers correctly, while the
    // client goes on with numbers 3 and 4.
    PersistentNowPlayingScout scout(writeHelper(fake));
    EXPECT_EQ(scout.read().result(), std::nullopt);
    EXPECT_EQ(scout.read().result(), expected());
    const auto servers = logLines("servers");
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_TRUE(processGone(servers[0]));
    EXPECT_EQ(logLines("requests"),
              (std::vector<std::string>{R"({"owner":1})", R"({"id":2})", R"({"owner":3})", R"({"id":4})"}));
}

struct FailingHelperCase {
    const char* name;
    FakeHelper fake;
};

void PrintTo(const FailingHelperCase& c, std::ostream* os) { *os << c.name; }

class FailingHelperTest : public NowPlayingClientTest, public ::testing::WithParamInterface<FailingHelperCase> {};

TEST_P(FailingHelperTest, givesNoObservationAndStopsTheServer) {
    // Rows whose helper stays silent end only when this half-second budget runs out.
    PersistentNowPlayingScout scout(writeHelper(GetParam().fake), 0.5);
    EXPECT_EQ(scout.read().result(), std::nullopt);
    scout.invalidate();
    // Checked at once and without polling, so the servers must have ended and been reaped by the
    // time the failed read and invalidate() are over.
    for (const auto& pid : logLines("servers")) EXPECT_TRUE(processGone(pid)) << pid;
}

// Two lines with the right number are still refused, since one request gets one reply. The ":" is
// the shell's no-op, so the request is read and never answered, and an exit fails the read even
// with status 0. In the owner rows the process list would have been fine, so the failure comes
// from the owner step.
INSTANTIATE_TEST_SUITE_P(
    Table, FailingHelperTest,
    ::testing::Values(
        FailingHelperCase{"twoLinesInOneRead", withReply(R"(printf '{"id":%s,"sources":[]}\n{"id":%s,"sources":[]}\n' "$id" "$id")")},
        FailingHelperCase{"sourcesMissing", withReply(R"(printf '{"id":%s}\n' "$id")")},
        FailingHelperCase{"sourcesNull", withReply(R"(printf '{"id":%s,"sources":null}\n' "$id")")},
        FailingHelperCase{"serverNeverAnswers", withReply(":")},
        FailingHelperCase{"serverExits", withReply("exit 0")},
        FailingHelperCase{"ownerUnavailable",
                          withOwner(R"(printf '{"id":%s,"owner":{"available":false,"bundleIdentifier":"","parentApplicationBundleIdentifier":""}}\n' "$id")")},
        FailingHelperCase{"ownerMissesAKey", withOwner(R"(printf '{"id":%s,"owner":{"available":true,"bundleIdentifier":"x"}}\n' "$id")")},
        FailingHelperCase{"ownerAnsweredWithSources", withOwner(R"(printf '{"id":%s,"sources":[]}\n' "$id")")},
        FailingHelperCase{"ownerNotAnObject", withOwner(R"(printf '{"id":%s,"owner":"org.example.Helper"}\n' "$id")")},
        FailingHelperCase{"ownerWithAnotherNumber",
                          withOwner(std::string("printf '{\"id\":%s,\"owner\":%s}\\n' \"$((id + 1))\" '") + kOwnerLine + "'")},
        FailingHelperCase{"ownerNeverAnswered", withOwner(":")},
        FailingHelperCase{"serverEndsAtTheOwnerRequest", withOwner("exit 1")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NowPlayingClientTest, readsQueuedBeforeInvalidateFailWithoutStartingAnything) {
    FakeHelper fake;
    // The delay comes before the reply, so the first read is still waiting for its owner when the
    // second is queued and both are invalidated.
    fake.owner = "sleep 0.3; " + fake.owner;
    PersistentNowPlayingScout scout(writeHelper(fake));
    auto running = scout.read();
    // Without this wait invalidate() could come before the first request was sent, and the counts
    // below would not hold.
    ASSERT_TRUE(waitForLog("requests", 1));
    auto queued = scout.read();
    scout.invalidate();
    EXPECT_EQ(running.result(), std::nullopt);
    EXPECT_EQ(queued.result(), std::nullopt);
    EXPECT_EQ(logLines("servers").size(), 1u);
    // Only the first read's owner request got out; the queued read was dropped without sending a
    // line.
    EXPECT_EQ(logLines("requests"), (std::vector<std::string>{R"({"owner":1})"}));
    // A read after the invalidation works again, with a new server.
    EXPECT_EQ(scout.read().result(), expected());
    EXPECT_EQ(logLines("servers").size(), 2u);
}

TEST_F(NowPlayingClientTest, cancelledReadFailsAndStopsTheWorker) {
    FakeHelper fake;
    // Only the list reply is delayed, so the cancellation falls between the two halves of a read;
    // the owner already received must not come back as a partial result.
    fake.reply = "sleep 0.3; " + fake.reply;
    PersistentNowPlayingScout scout(writeHelper(fake));
    auto cancellation = std::make_shared<PersistentNowPlayingScout::Cancellation>();
    auto read = scout.read(cancellation);
    ASSERT_TRUE(waitForLog("requests", 2));  // the owner answered, the process list is on its way
    cancellation->cancel();
    EXPECT_EQ(read.result(), std::nullopt);
    ASSERT_EQ(logLines("servers").size(), 1u);
    EXPECT_TRUE(processGone(logLines("servers")[0]));
}

TEST_F(NowPlayingClientTest, serverThatIgnoresTerminateIsKilled) {
    FakeHelper fake;
    // Neither the end of its input nor SIGTERM ends this server.
    fake.serverStart = "trap '' TERM";
    fake.serverEnd = "while :; do sleep 0.2; done";
    PersistentNowPlayingScout scout(writeHelper(fake));
    ASSERT_EQ(scout.read().result(), expected());
    scout.invalidate();
    // The next read queues behind the stop, so once it answered the stop is over.
    EXPECT_EQ(scout.read().result(), expected());
    const auto servers = logLines("servers");
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_TRUE(processGone(servers[0]));
}

// The coordinator's reader, as the application builds it: stopping it while the desktop is away
// ends its helper, and the read after the wake starts a new one.
TEST_F(NowPlayingClientTest, theCoordinatorsReaderEndsItsHelperWhenStoppedAndTheNextReadStartsOne) {
    quorvin::testing::qtTestApplication();
    BasicNarrativeController::Dependencies deps;
    deps.helper = writeHelper({});
    // Provides readMedia and stopMediaReader, both called below, so it has to come before them.
    // This reader delivers the owner only, hence the expectation without sources.
    deps.useScoutReader();
    auto ownerOnly = expected();
    ownerOnly.sources.reset();
    EXPECT_EQ(QCoro::waitFor(deps.readMedia(deps.helper)), ownerOnly);
    ASSERT_EQ(logLines("servers").size(), 1u);
    EXPECT_FALSE(processGone(logLines("servers")[0])) << "it serves the next read";

    deps.stopMediaReader();
    const auto first = logLines("servers")[0];
    // Polls up to 100 times with 10 ms between, about one second, so the process need not have
    // ended when stopMediaReader() returns.
    for (int i = 0; i < 100 && !processGone(first); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(processGone(first));

    EXPECT_EQ(QCoro::waitFor(deps.readMedia(deps.helper)), ownerOnly);
    EXPECT_EQ(logLines("servers").size(), 2u);
}

TEST_F(NowPlayingClientTest, snapshotDecodesTheHelpersLine) {
    FakeHelper fake;
    // A snapshot carries the sources in the same object as the owner, where the server spreads
    // them over two replies.
    fake.snapshot = std::string("printf '%s\\n' '") + R"({"available":true,"bundleIdentifier":"org.example.Helper","parentApplicationBundleIdentifier":"org.example.Browser","playing":true,"sources":)" + kSources + "}'";
    EXPECT_EQ(runNowPlayingSnapshot(writeHelper(fake)), expected());
}

struct SnapshotFailureCase {
    const char* name;
    std::string snapshot;
};

void PrintTo(const SnapshotFailureCase& c, std::ostream* os) { *os << c.name; }

class SnapshotFailureTest : public NowPlayingClientTest, public ::testing::WithParamInterface<SnapshotFailureCase> {};

TEST_P(SnapshotFailureTest, givesNoObservation) {
    FakeHelper fake;
    fake.snapshot = GetParam().snapshot;
    EXPECT_EQ(runNowPlayingSnapshot(writeHelper(fake)), std::nullopt);
}

// The middle row prints a line that would decode, but exit status 1 makes the run a failure all
// the same.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapshotFailureTest,
    ::testing::Values(SnapshotFailureCase{"printsNothing", "exit 0"},
                      SnapshotFailureCase{"validLineButFailureStatus", std::string("printf '%s\\n' '") + kOwnerLine + "'; exit 1"},
                      SnapshotFailureCase{"notAnObservation", "echo '[1,2]'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NowPlayingClientTest, snapshotOfAMissingProgramFails) {
    EXPECT_EQ(runNowPlayingSnapshot(m_directory + "/missing"), std::nullopt);
}

TEST_F(NowPlayingClientTest, largeSnapshotOutputNeitherStallsTheHelperNorIsAccepted) {
    FakeHelper fake;
    // 200 KB is more than a pipe holds: the helper only finishes if its output is read meanwhile.
    fake.snapshot = "head -c 200000 /dev/zero | tr '\\0' ' '; touch \"$LOG/finished\"";
    EXPECT_EQ(runNowPlayingSnapshot(writeHelper(fake)), std::nullopt);
    // The marker is touched after the last byte was written, so it shows that the helper was
    // neither stuck on a full pipe nor killed early.
    EXPECT_TRUE(std::filesystem::exists(m_directory + "/finished"));
}

TEST_F(NowPlayingClientTest, snapshotThatOverrunsItsDeadlineIsKilled) {
    FakeHelper fake;
    // The shell ignores SIGTERM, so it takes SIGKILL to end it early. The background sleep
    // inherits the output pipe and can keep it open after the shell is gone, so an open pipe does
    // not mean that the helper still runs.
    fake.snapshot = "trap '' TERM; echo $$ > \"$LOG/snapshot-pid\"; sleep 10 & wait; sleep 10";
    EXPECT_EQ(runNowPlayingSnapshot(writeHelper(fake)), std::nullopt);
    const auto pid = logLines("snapshot-pid");
    ASSERT_EQ(pid.size(), 1u);
    EXPECT_TRUE(processGone(pid[0]));
}

}  // namespace
}  // namespace quorvin::handoff
