// The desktop hook program: which client calls become events, how a call is attributed to a
// desktop client process, and the event files the real desktop journal reads back.
#include "app/activity/DesktopExperimentJournal.h"
#include "app/activity/EventIds.h"
#include "app/support/Sha256.h"
#include "app/support/XdgPaths.h"
#include "tests/common/BuildTree.h"
#include "tests/common/TemporaryHome.h"
#include "tools/desktop-hook/DesktopHook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvin::desktophook {
namespace {

namespace fs = std::filesystem;

// Both paths are set during static initialisation, before any test runs. kHook is the program
// under test; kChain is copied under other names to play the client and the worker above it.
const std::string kHook = quorvin::testing::builtProgram(DESKTOP_HOOK_PROGRAM).string();
const std::string kChain = quorvin::testing::builtProgram(PROCESS_CHAIN_PROGRAM).string();
using testing::TemporaryHome;

// One row of the payload table. Rows that expect no call identifier leave out hasCall and get
// false.
struct PayloadCase {
    std::string payload;
    std::optional<std::string> event;  // nullopt: not accepted
    bool hasCall = false;
};

class PayloadTest : public ::testing::TestWithParam<PayloadCase> {};

// A rejected payload ends the test after the first comparison. Accepted rows must all use the
// session "s-1", because the expected digest below is computed from that text and not from the
// row.
TEST_P(PayloadTest, acceptsThePluginEventsAndQuestionToolsOnly) {
    const auto call = hookCallFromPayload(GetParam().payload);
    ASSERT_EQ(call.has_value(), GetParam().event.has_value());
    if (!call) return;
    EXPECT_EQ(call->event, *GetParam().event);
    EXPECT_EQ(call->call.has_value(), GetParam().hasCall);
    ASSERT_TRUE(call->session);
    EXPECT_TRUE(activity::isValidHookId(*call->session));
    // The event carries a shortened digest in place of the client's session id: the first 24 of
    // the 64 hex digits of its SHA-256.
    EXPECT_EQ(*call->session, support::sha256Hex("s-1").substr(0, 24));
}

// PreToolUse is accepted only for the two question tools, and then renamed: request_user_input
// becomes QuestionAsked, while Bash gives no call at all. The AskUserQuestion row has no
// tool_use_id, so it is accepted with hasCall false. The last rows cover a missing event name, an
// array in place of an object, and JSON that breaks off.
INSTANTIATE_TEST_SUITE_P(
    Table, PayloadTest,
    ::testing::Values(
        PayloadCase{R"({"hook_event_name":"UserPromptSubmit","session_id":"s-1","turn_id":"t"})", "UserPromptSubmit"},
        PayloadCase{R"({"hook_event_name":"SessionStart","session_id":"s-1"})", "SessionStart"},
        PayloadCase{R"({"hook_event_name":"PermissionRequest","session_id":"s-1","turn_id":"t"})", "PermissionRequest"},
        PayloadCase{R"({"hook_event_name":"Stop","session_id":"s-1","turn_id":"t"})", "Stop"},
        PayloadCase{R"({"hook_event_name":"Interrupt","session_id":"s-1"})", "Interrupt"},
        PayloadCase{R"({"hook_event_name":"SessionEnd","session_id":"s-1"})", "SessionEnd"},
        PayloadCase{R"({"hook_event_name":"PreToolUse","session_id":"s-1","tool_name":"request_user_input","tool_use_id":"c"})",
                    "QuestionAsked", true},
        PayloadCase{R"({"hook_event_name":"PreToolUse","session_id":"s-1","tool_name":"AskUserQuestion"})", "QuestionAsked"},
        PayloadCase{R"({"hook_event_name":"PreToolUse","session_id":"s-1","tool_name":"Bash"})", std::nullopt},
        PayloadCase{R"({"hook_event_name":"PostToolUse","session_id":"s-1"})", std::nullopt},
        PayloadCase{R"({"session_id":"s-1"})", std::nullopt},
        PayloadCase{R"(["Stop"])", std::nullopt},
        PayloadCase{R"({"hook_event_name":"Stop",)", std::nullopt}));

// An unusable id does not reject the payload. The Stop call is still accepted, but the empty
// session and the numeric turn are each dropped instead of being hashed.
TEST(DesktopHookIds, emptyOrNonTextIdsAreLeftOut) {
    const auto call = hookCallFromPayload(R"({"hook_event_name":"Stop","session_id":"","turn_id":7})");
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->session);
    EXPECT_FALSE(call->turn);
}

// A process tree given as pid → (executable, parent).
ProcessReader treeReader(std::map<pid_t, std::pair<std::string, pid_t>> tree) {
    // Each function holds its own copy of the tree, so the reader stays valid after the argument
    // is gone. A pid that is not in the map answers nullopt, like a process that cannot be read;
    // in the tables below that is what happens at pid 1.
    return {[tree](pid_t pid) -> std::optional<std::string> {
                const auto found = tree.find(pid);
                return found == tree.end() ? std::nullopt : std::optional(found->second.first);
            },
            [tree](pid_t pid) -> std::optional<pid_t> {
                const auto found = tree.find(pid);
                return found == tree.end() ? std::nullopt : std::optional(found->second.second);
            }};
}

// The expected value lists the origin, the pid of the client if one was found, and the reason if
// the origin is "unknown".
struct AttributionCase {
    std::string name;
    std::map<pid_t, std::pair<std::string, pid_t>> tree;  // the hook's parent is pid 100
    Attribution expected;
};

class AttributionTest : public ::testing::TestWithParam<AttributionCase> {};

// The walk starts at the hook's parent, pid 100, and needs no real processes, since the tree in
// the table answers every lookup.
TEST_P(AttributionTest, attributesTheCallByTheWorkerAndClientAboveIt) {
    EXPECT_EQ(attribute(100, treeReader(GetParam().tree)), GetParam().expected);
}

// Two applications with the same folder name in different places. They show that a worker has to
// belong to the very application its client runs from; an equal name is not enough.
const std::string kApp = "/Applications/ChatGPT.app";
const std::string kOther = "/Users/me/Downloads/ChatGPT.app";

// In the first row the walk goes from the shell (100) to the worker (101) to the client (102), so
// the host is 102. A client above a worker that does not fit is still named, but with origin
// "unknown" and a reason. With no client above, the result is "other_codex" without a pid. The
// loop row, 100 to 101 and back to 100, also checks that the walk ends.
INSTANTIATE_TEST_SUITE_P(
    Table, AttributionTest,
    ::testing::Values(
        AttributionCase{"shellUnderEmbeddedWorker",
                        {{100, {"/bin/sh", 101}}, {101, {kApp + "/Contents/Resources/codex", 102}},
                         {102, {kApp + "/Contents/MacOS/ChatGPT", 1}}},
                        {"desktop_candidate", 102, std::nullopt}},
        AttributionCase{"secondWorkerLocation",
                        {{100, {kApp + "/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex", 102}},
                         {102, {kApp + "/Contents/MacOS/ChatGPT", 1}}},
                        {"desktop_candidate", 102, std::nullopt}},
        AttributionCase{"workerOfAnotherApplication",
                        {{100, {kOther + "/Contents/Resources/codex", 102}}, {102, {kApp + "/Contents/MacOS/ChatGPT", 1}}},
                        {"unknown", 102, "desktop_host_mismatch"}},
        AttributionCase{"clientWithUnknownWorker",
                        {{100, {kApp + "/Contents/Resources/helpers/agent", 102}}, {102, {kApp + "/Contents/MacOS/ChatGPT", 1}}},
                        {"unknown", 102, "unsupported_desktop_layout"}},
        AttributionCase{"commandLineCodex",
                        {{100, {"/usr/bin/node", 101}}, {101, {"/usr/bin/zsh", 1}}},
                        {"other_codex", std::nullopt, std::nullopt}},
        AttributionCase{"unreadableAncestors", {}, {"other_codex", std::nullopt, std::nullopt}},
        AttributionCase{"loopInTheTree",
                        {{100, {"/bin/sh", 101}}, {101, {"/bin/sh", 100}}},
                        {"other_codex", std::nullopt, std::nullopt}}),
    [](const auto& info) { return info.param.name; });

// Runs a program with the given standard input; answers its standard output and exit status.
std::pair<std::string, int> runProgram(std::vector<std::string> argv, const std::string& input, pid_t* started = nullptr) {
    // The child reads from in[0] and writes to out[1]; the parent keeps the other two ends.
    int in[2], out[2];
    // O_CLOEXEC closes the pipe's original descriptors at exec, while the dup2 copies on 0 and 1
    // stay open. Without it the child would hold the write end of its own standard input and never
    // see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        // execv needs a null-terminated array of pointers. They point into argv, which must not
        // change until the call.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // exec keeps the pid, so this is the pid of the program in argv[0], which for runUnderClient
    // is the client.
    if (started) *started = child;
    ::close(in[0]);
    ::close(out[1]);
    ::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, a child that exits without reading its input makes this write fail
    // instead of ending the test program. The input goes in whole before any output is read, which
    // suits the short payloads used here.
    [[maybe_unused]] const auto written = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    // Reading goes on until every process holding the write end has closed it, and comes before
    // waitpid so that a child with much output cannot block on a full pipe.
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A death by signal is moved out of the range of exit codes, 0 to 255: signal 9 gives 1009. An
    // exit code of 127 is also what the child returns when execv fails.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status)};
}

// The temporary stream is closed at the end of the statement, so the text is in the file when this
// returns.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Wall-clock time since the epoch, comparable with an event's observedAt and usable as the
// journal's current time.
double nowMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives each test a new home with an events folder and a control file that switches the hook on.
// Tests for the silent cases start from this working state and spoil one thing.
class DesktopHookProgramTest : public ::testing::Test {
protected:
    DesktopHookProgramTest() {
        fs::create_directories(validation / "events", ec);
        // Set explicitly, because the mode of a newly created folder depends on the umask.
        fs::permissions(validation / "events", fs::perms(0700));
        writeText(validation / "control.json", R"({"enabled": true, "since": 1})");
    }

    // The hook program run by a worker inside a desktop application folder, under that client.
    std::pair<std::string, int> runUnderClient(const std::string& workerRelative, const std::string& payload,
                                               pid_t* client) {
        // Attribution goes by the paths of the executables, so the chain program is copied to both
        // places inside the application folder. Overwriting lets one test call this more than
        // once.
        const auto app = home / "Apps/ChatGPT.app";
        fs::create_directories(app / "Contents/MacOS");
        fs::create_directories((app / workerRelative).parent_path());
        fs::copy_file(kChain, app / "Contents/MacOS/ChatGPT", fs::copy_options::overwrite_existing);
        fs::copy_file(kChain, app / workerRelative, fs::copy_options::overwrite_existing);
        // The client gets the worker's path as its first argument, and the hook's own command line
        // comes last. The payload enters at the client's standard input.
        return runProgram({(app / "Contents/MacOS/ChatGPT").string(), (app / workerRelative).string(), "1",
                           kHook, validation.string()},
                          payload, client);
    }

    // The order of the files is unspecified, so callers must not rely on it.
    std::vector<fs::path> eventFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(validation / "events")) files.push_back(entry.path());
        return files;
    }

    std::error_code ec;
    // Must stay declared before validation, whose initialiser uses it.
    TemporaryHome home;
    fs::path validation = home / "validation";
};

TEST_F(DesktopHookProgramTest, eachCallUnderTheClientLeavesOneEventTheJournalAccepts) {
    const std::string prompt = R"({"hook_event_name":"UserPromptSubmit","session_id":"sess","turn_id":"turn-1"})";
    const std::string question =
        R"({"hook_event_name":"PreToolUse","session_id":"sess","turn_id":"turn-1","tool_name":"request_user_input","tool_use_id":"call-9"})";
    pid_t client = 0;
    // Taken before the first run, as the lower bound for the event's time.
    const auto before = nowMilliseconds();
    EXPECT_EQ(runUnderClient("Contents/Resources/codex", prompt, &client), std::make_pair(std::string(), 0));
    pid_t secondClient = 0;
    EXPECT_EQ(runUnderClient("Contents/Resources/codex", question, &secondClient), std::make_pair(std::string(), 0));

    const auto files = eventFiles();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_EQ(file.extension(), ".json");
        EXPECT_LE(fs::file_size(file), activity::DesktopExperimentJournal::kMaximumEventFileBytes);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    }

    // The callback accepts whatever it is asked about, so the reading does not depend on the
    // clients, which have already exited: runProgram waits for each.
    activity::DesktopExperimentJournal journal(validation.string(), [](std::int32_t) { return true; });
    const auto reading = journal.refresh(nowMilliseconds());
    ASSERT_TRUE(reading.healthy);
    ASSERT_EQ(reading.events.size(), 2u);
    // Looked up by name because the order of the two events is not part of the test. A missing
    // name makes at() throw, which fails the test.
    std::map<std::string, activity::DesktopExperimentEvent> byName;
    for (const auto& event : reading.events) byName[event.event] = event;
    const auto& submitted = byName.at("UserPromptSubmit");
    EXPECT_EQ(submitted.origin, "desktop_candidate");
    EXPECT_EQ(submitted.hostPid, client);
    EXPECT_EQ(submitted.session, support::sha256Hex("sess").substr(0, 24));
    EXPECT_EQ(submitted.turn, support::sha256Hex("turn-1").substr(0, 24));
    EXPECT_GE(submitted.observedAt, before);
    EXPECT_FALSE(submitted.reason);
    const auto& asked = byName.at("QuestionAsked");
    EXPECT_EQ(asked.hostPid, secondClient);
    ASSERT_TRUE(asked.call);
    EXPECT_TRUE(activity::isValidHookId(*asked.call));
}

// The worker lies inside the client's application but in a place that is not a known worker
// location. The event is still written and names the client.
TEST_F(DesktopHookProgramTest, aWorkerTheProgramDoesNotKnowIsReportedWithItsReason) {
    pid_t client = 0;
    runUnderClient("Contents/Frameworks/agent", R"({"hook_event_name":"Stop","session_id":"s","turn_id":"t"})", &client);
    activity::DesktopExperimentJournal journal(validation.string(), [](std::int32_t) { return true; });
    const auto reading = journal.refresh(nowMilliseconds());
    ASSERT_EQ(reading.events.size(), 1u);
    EXPECT_EQ(reading.events[0].origin, "unknown");
    EXPECT_EQ(reading.events[0].reason, "unsupported_desktop_layout");
    EXPECT_EQ(reading.events[0].hostPid, client);
}

// prepare runs after the fixture has set up the folder; extraArguments follow the folder's path on
// the hook's command line.
struct SilentCase {
    std::string name;
    std::function<void(const fs::path& validation)> prepare;
    std::vector<std::string> extraArguments;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class DesktopHookSilentTest : public DesktopHookProgramTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(DesktopHookSilentTest, writesNothingAndStillAnswersTheClientWithSuccess) {
    GetParam().prepare(validation);
    std::vector<std::string> argv = {kHook, validation.string()};
    argv.insert(argv.end(), GetParam().extraArguments.begin(), GetParam().extraArguments.end());
    EXPECT_EQ(runProgram(argv, R"({"hook_event_name":"Stop","session_id":"s","turn_id":"t"})"),
              std::make_pair(std::string(), 0));
    // symlink_status does not follow links, so this check is skipped when events is a link or
    // missing. The link's target is checked below instead.
    if (fs::is_directory(fs::symlink_status(validation / "events"))) {
        EXPECT_TRUE(fs::is_empty(validation / "events"));
    }
    if (fs::exists(validation / "elsewhere")) {
        EXPECT_TRUE(fs::is_empty(validation / "elsewhere"));
    }
}

// In controlTooLarge the text is valid JSON with enabled set to true, 4124 bytes long (26 + 4096 +
// 2), so only its size can stop the hook.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopHookSilentTest,
    ::testing::Values(
        SilentCase{"switchedOff", [](const fs::path& v) { writeText(v / "control.json", R"({"enabled": false})"); }, {}},
        SilentCase{"enabledNotBoolean", [](const fs::path& v) { writeText(v / "control.json", R"({"enabled": "true"})"); }, {}},
        SilentCase{"controlMissing", [](const fs::path& v) { fs::remove(v / "control.json"); }, {}},
        SilentCase{"controlTooLarge",
                   [](const fs::path& v) { writeText(v / "control.json", R"({"enabled": true, "pad": ")" + std::string(4096, 'x') + "\"}"); }, {}},
        SilentCase{"eventsIsALink",
                   [](const fs::path& v) {
                       // The folder is still empty here, so remove succeeds and the link can take
                       // its name.
                       fs::remove(v / "events");
                       fs::create_directories(v / "elsewhere");
                       fs::create_directory_symlink(v / "elsewhere", v / "events");
                   },
                   {}},
        SilentCase{"eventsMissing", [](const fs::path& v) { fs::remove(v / "events"); }, {}},
        SilentCase{"secondArgument", [](const fs::path&) {}, {"extra"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(DesktopHookProgramTest, aFullEventsFolderGetsNoFurtherFile) {
    // The extension is not .json, so the test also shows that the limit counts every entry and not
    // only event files.
    for (int i = 0; i < 4096; ++i) writeText(validation / "events" / ("x" + std::to_string(i) + ".other"), "");
    runProgram({kHook, validation.string()}, R"({"hook_event_name":"Stop","session_id":"s"})");
    EXPECT_EQ(std::distance(fs::directory_iterator(validation / "events"), fs::directory_iterator()), 4096);
}

TEST_F(DesktopHookProgramTest, theHookLogLivesInThePerUserTemporaryFolder) {
    runProgram({kHook, validation.string()}, R"({"hook_event_name":"Stop","session_id":"s"})");
    const auto folder = support::temporaryDirectory();
    ASSERT_TRUE(folder);
    const auto log = fs::path(*folder) / "velmoraine-hook-events.log";
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600));
}

}  // namespace
}  // namespace quorvin::desktophook
