/*
 * Tests the event relay at two depths: its hashing, host search and path rules are called directly
 * with made-up input, and the built program is run as a child process fed a JSON payload. Metadata
 * runs are judged by what they print; directory runs by the files that appear in the events
 * folder, which needs both an enabling control file and a Cursor executable among the relay's
 * ancestors. That ancestor is faked by copying the process-chain program to a Cursor-like path and
 * letting it start the relay.
 */
#include "app/support/ProcessTable.h"
#include "tests/common/BuildTree.h"
#include "tests/common/TemporaryHome.h"
#include "tools/editor-event-relay/EditorEventRelay.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvin::testing::TemporaryHome;

namespace {

const std::string kRelay = quorvin::testing::builtProgram(RELAY_PROGRAM).string();
const std::string kChain = quorvin::testing::builtProgram(PROCESS_CHAIN_PROGRAM).string();
const std::string kEmpty = "{}\n";

// What one child process left behind. elapsed runs from just before the fork until standard output
// reaches its end, so it measures when the answer was complete, not when the process was reaped.
struct ProgramRun {
    std::string out;
    std::string err;
    int exitStatus = -1;
    std::chrono::duration<double> elapsed{};
};

// Runs a program with the given stdin bytes; stdin stays open `holdOpen` after the bytes.
ProgramRun runProgram(std::vector<std::string> argv, const std::string& input,
               std::chrono::milliseconds holdOpen = 0ms) {
    // Close-on-exec matters most for the write end of the input pipe: a child that inherited it
    // would keep its own standard input open and never see the end. The dup2 copies on 0, 1 and 2
    // do not carry the flag, so they survive the exec.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // argv is taken by value, so its strings are writable and outlive the exec call. execv
        // does no PATH search and args[0] serves as both file and argv[0], so the first element
        // must be a real path.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Input is written from a second thread so that a payload larger than the pipe's capacity
    // cannot block the reading of the child's output. Ignoring SIGPIPE turns a child that quits
    // early into a failed write that ends the loop; the setting is process-wide and stays in force
    // after the thread ends.
    std::thread writer([&] {
        ::signal(SIGPIPE, SIG_IGN);
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Until this close the child sees no end of input, even though all the bytes have arrived.
        std::this_thread::sleep_for(holdOpen);
        ::close(in[1]);
    });
    ProgramRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // Ends when both pipes have reported their end. A poll that times out leaves revents at zero,
    // so both entries are skipped and the wait starts again.
    while (open > 0) {
        ::poll(fds, 2, 5000);
        for (int i = 0; i < 2; ++i) {
            // POLLHUP has to count as readable: a pipe closed with nothing left in it may report
            // that alone, and the read returning 0 is what closes the entry. An entry set to -1 is
            // ignored by poll.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                if (i == 0) run.elapsed = std::chrono::steady_clock::now() - start;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Joining also waits out the rest of holdOpen, so the call takes at least that long even when
    // the child answered much earlier.
    writer.join();
    // Death by signal is moved above the 0 to 255 range of real exit codes: SIGKILL, number 9,
    // becomes 1009.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return run;
}

// Joins the pieces without any JSON escaping, so callers can pass raw escapes or broken UTF-8 on
// purpose. extra must be empty or start with a comma; the default gives
// {"hook_event_name":"stop","conversation_id":"c1","generation_id":"g1"} for stop and c1.
std::string payload(const std::string& event, const std::string& conversation,
                    const std::string& extra = R"(,"generation_id":"g1")") {
    return R"({"hook_event_name":")" + event + R"(","conversation_id":")" + conversation + "\"" + extra + "}";
}

// A fake Cursor executable at `relativePath` below the home, `levels` levels above the relay's parent.
struct CursorChain {
    fs::path executable;
    int levels = 0;
    std::vector<std::string> argvFor(std::vector<std::string> relayArguments) const {
        // The first process runs under the fake path, so its argv[0] differs from kChain and it
        // starts the chain without using up a level. With levels 0 its child becomes the relay at
        // once, making the fake the direct parent; with levels 2 two chain processes stand between
        // them.
        std::vector<std::string> argv{executable.string(), kChain, std::to_string(levels), kRelay};
        argv.insert(argv.end(), relayArguments.begin(), relayArguments.end());
        return argv;
    }
};

CursorChain installFakeCursor(const TemporaryHome& home, const std::string& relativePath, int levels) {
    const auto path = home / relativePath;
    fs::create_directories(path.parent_path());
    // A real copy gives the running process an executable path under the fake name, where a
    // symbolic link would resolve to the chain program itself. An existing copy is kept, since
    // copy_file throws when the target exists and some tests run the same fake twice.
    if (!fs::exists(path)) fs::copy_file(kChain, path);
    fs::permissions(path, fs::perms::owner_all);
    return {path, levels};
}

// Checks for a clean exit and a silent standard error. What standard output holds is left to the
// caller.
void expectSingleAnswer(const ProgramRun& run) {
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
}

std::size_t eventFileCount(const fs::path& events) {
    // A missing folder counts as zero, because directory_iterator would throw on it. Subfolders
    // count as one entry each and are not entered.
    if (!fs::exists(events)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(events), fs::directory_iterator()));
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type and keeps the set-id and sticky bits beside the permissions, so an
    // unexpected one of those fails the comparison too.
    return info.st_mode & 07777;
}

}  // namespace

// --- Pure rules -------------------------------------------------------------------------------

TEST(RelayHash, acceptsOneTo512Utf16Units) {
    using quorvin::relay::hashID;
    // The expected text is 24 hex digits, the first 12 bytes of the SHA-256 of "abc".
    const nlohmann::json abc = "abc";
    EXPECT_EQ(hashID(&abc), "ba7816bf8f01cfea414140de");
    const std::string emoji = "\xF0\x9F\x98\x80";  // outside the BMP: two UTF-16 units
    // The limit must be counted in UTF-16 units. 510 letters plus the emoji make 512 units but 514
    // bytes, so a byte count would wrongly refuse it; 511 plus the emoji make 513 units but 512
    // code points, so a code point count would wrongly accept it. The Chinese text is 512 units in
    // 1536 bytes.
    const nlohmann::json exactly512 = std::string(510, 'a') + emoji;
    const nlohmann::json over512 = std::string(511, 'a') + emoji;
    const nlohmann::json chinese512 = [] { std::string s; for (int i = 0; i < 512; ++i) s += "\xE4\xB8\xAD"; return s; }();
    EXPECT_TRUE(hashID(&exactly512));
    EXPECT_TRUE(hashID(&chinese512));
    EXPECT_FALSE(hashID(&over512));
    for (const nlohmann::json& refused : {nlohmann::json(""), nlohmann::json(nullptr), nlohmann::json(42)}) {
        EXPECT_FALSE(hashID(&refused)) << refused.dump();
    }
    // No value at all is refused as well, so a caller may pass a null pointer.
    EXPECT_FALSE(hashID(nullptr));
}

TEST(RelayHostSearch, examinesTheParentAndFifteenAncestors) {
    // Process n has parent n + 1; the Cursor executable sits at `cursorPid`.
    auto readerWithCursorAt = [](pid_t cursorPid) {
        return quorvin::relay::ProcessReader{
            [cursorPid](pid_t pid) -> std::optional<std::string> {
                if (pid == cursorPid) return "/usr/share/cursor/cursor";
                if (pid % 3 == 0) return std::nullopt;  // unreadable paths do not stop the search
                return "/usr/bin/bash";
            },
            [](pid_t pid) -> std::optional<pid_t> { return pid + 1; }};
    };
    EXPECT_EQ(quorvin::relay::findCursorHost(100, readerWithCursorAt(100)), 100);
    // Starting at 100, the search covers 100 to 115, sixteen processes in all, and 116 is one too
    // far. Reaching 115 also means passing 102, 105, 108, 111 and 114, whose paths cannot be read.
    EXPECT_EQ(quorvin::relay::findCursorHost(100, readerWithCursorAt(115)), 115);
    EXPECT_EQ(quorvin::relay::findCursorHost(100, readerWithCursorAt(116)), std::nullopt);
    // Process 1 is not accepted as a host, even when its path matches.
    EXPECT_EQ(quorvin::relay::findCursorHost(1, readerWithCursorAt(1)), std::nullopt);

    // A process that names itself as its parent must end the search with no result instead of
    // trapping it.
    const quorvin::relay::ProcessReader loop{[](pid_t) { return std::optional<std::string>("/bin/sh"); },
                                             [](pid_t pid) { return std::optional<pid_t>(pid); }};
    EXPECT_EQ(quorvin::relay::findCursorHost(100, loop), std::nullopt);
}

TEST(RelayHostSearch, cursorExecutableLayouts) {
    using quorvin::support::isCursorExecutablePath;
    EXPECT_TRUE(isCursorExecutablePath("/Applications/Cursor.app/Contents/MacOS/Cursor"));
    EXPECT_TRUE(isCursorExecutablePath("/usr/share/cursor/cursor"));
    // The usr/share layout is accepted below another root, as when an application image is mounted
    // in a temporary folder.
    EXPECT_TRUE(isCursorExecutablePath("/tmp/.mount_CursorAbc/usr/share/cursor/cursor"));
    EXPECT_TRUE(isCursorExecutablePath("/opt/cursor/cursor"));
    EXPECT_TRUE(isCursorExecutablePath("/opt/Cursor/cursor"));
    EXPECT_FALSE(isCursorExecutablePath("/opt/cursor/bin/cursor"));  // the command-line launcher
    EXPECT_FALSE(isCursorExecutablePath("/usr/bin/cursor"));
    EXPECT_FALSE(isCursorExecutablePath("/usr/share/cursor/cursor-helper"));
}

TEST(RelayHostSearch, parentIdIsReadAfterTheLastParenthesis) {
    using quorvin::support::parentProcessIdFromStat;
    EXPECT_EQ(parentProcessIdFromStat("42 (bash) S 7 42 42 0 -1"), 7);
    // The command name may itself hold a closing parenthesis. Cutting at the first one would leave
    // "b) S 9" and misplace the fields; cutting at the last leaves "S 9", state and then parent.
    EXPECT_EQ(parentProcessIdFromStat("42 (a) b) S 9 42 42 0 -1"), 9);
    // A line that stops before the parent field gives no value rather than zero.
    EXPECT_EQ(parentProcessIdFromStat("42 (x) S"), std::nullopt);
    EXPECT_EQ(parentProcessIdFromStat("42 (x"), std::nullopt);
    EXPECT_EQ(quorvin::support::parentProcessId(::getpid()), ::getppid());
}

// --- The program, metadata mode ----------------------------------------------------------------

struct MetadataCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique in the table.
    std::string name;
    std::string input;
    std::string expectedPattern;  // regular expression for the whole output
};

class RelayMetadataMode : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(RelayMetadataMode, answersWithTheRecordOrEmptyObject) {
    const auto run = runProgram({kRelay, "--metadata-only"}, GetParam().input);
    expectSingleAnswer(run);
    // The match covers the whole output, and a dot does not match a newline, so a pattern ending
    // in one \n also proves that a single line was printed.
    EXPECT_TRUE(std::regex_match(run.out, std::regex(GetParam().expectedPattern))) << run.out;
}

const std::string kEmptyPattern = R"(\{\}\n)";
const std::string kTime = R"([0-9]+(\.[0-9]+)?)";
const std::string kG1 = "711430f6164e93803d93428b";  // first 12 bytes of SHA-256("g1")
const std::string kC1 = "d0f631ca1ddba8db3bcfcb9e";  // first 12 bytes of SHA-256("c1")

// The two sessionEnd patterns list every key in order and leave no room for hostPID, so they need
// a test run without Cursor among the relay's near ancestors. A turn is optional for sessionEnd
// but required for stop and beforeSubmitPrompt. In conversation512 the escaped pair takes 12
// characters of JSON yet counts as two units once decoded, giving 510 + 2 = 512.
INSTANTIATE_TEST_SUITE_P(
    Payloads, RelayMetadataMode,
    ::testing::Values(
        MetadataCase{"sessionEndGolden", R"({"hook_event_name":"sessionEnd","conversation_id":"abc"})",
                     R"(\{"event":"sessionEnd","observedAt":)" + kTime +
                         R"(,"schema":1,"session":"ba7816bf8f01cfea414140de","status":null,"turn":null\}\n)"},
        MetadataCase{"sessionEndWithTurn", payload("sessionEnd", "c1"),
                     R"(\{"event":"sessionEnd","observedAt":)" + kTime + R"(,"schema":1,"session":")" + kC1 +
                         R"(","status":null,"turn":")" + kG1 + R"("\}\n)"},
        MetadataCase{"stopCompleted", payload("stop", "c1", R"(,"generation_id":"g1","status":"completed")"),
                     R"(.*"status":"completed".*\n)"},
        MetadataCase{"stopCancelled", payload("stop", "c1", R"(,"generation_id":"g1","status":"cancelled")"),
                     R"(.*"status":null.*\n)"},
        MetadataCase{"promptStatusIgnored",
                     payload("beforeSubmitPrompt", "c1", R"(,"generation_id":"g1","status":"error")"),
                     R"(\{"event":"beforeSubmitPrompt",.*"status":null.*\n)"},
        MetadataCase{"stopWithoutTurn", payload("stop", "c1", ""), kEmptyPattern},
        MetadataCase{"promptWithoutTurn", payload("beforeSubmitPrompt", "c1", ""), kEmptyPattern},
        MetadataCase{"unknownEvent", payload("afterFileEdit", "c1"), kEmptyPattern},
        MetadataCase{"emptyConversation", payload("stop", ""), kEmptyPattern},
        MetadataCase{"numericConversation", R"({"hook_event_name":"stop","conversation_id":7,"generation_id":"g"})",
                     kEmptyPattern},
        MetadataCase{"conversation512", payload("stop", std::string(510, 'a') + "\\ud83d\\ude00"),
                     R"(\{"event":"stop".*\n)"},
        MetadataCase{"conversation513", payload("stop", std::string(511, 'a') + "\\ud83d\\ude00"), kEmptyPattern},
        MetadataCase{"loneSurrogate", payload("stop", "a\\ud800b"), kEmptyPattern},
        MetadataCase{"invalidUtf8", payload("stop", "a\xC3\x28"), kEmptyPattern},
        MetadataCase{"topLevelArray", "[" + payload("stop", "c1") + "]", kEmptyPattern},
        MetadataCase{"emptyInput", "", kEmptyPattern},
        MetadataCase{"truncatedJson", payload("stop", "c1").substr(0, 20), kEmptyPattern}),
    [](const auto& info) { return info.param.name; });

TEST(RelayProgram, payloadSizeLimitIs65536Bytes) {
    const std::string body = payload("stop", "c1");
    // Trailing spaces leave the JSON valid, so size alone separates the two runs: 65536 bytes is
    // accepted and 65537 is dropped.
    const std::string exact = body + std::string(65536 - body.size(), ' ');
    const std::string over = exact + " ";
    const auto accepted = runProgram({kRelay, "--metadata-only"}, exact);
    const auto dropped = runProgram({kRelay, "--metadata-only"}, over);
    expectSingleAnswer(accepted);
    expectSingleAnswer(dropped);
    EXPECT_THAT(accepted.out, ::testing::StartsWith(R"({"event":"stop")"));
    EXPECT_EQ(dropped.out, kEmpty);
}

TEST(RelayProgram, inputHeldOpenPastTheDeadlineIsDroppedAtTheDeadline) {
    const auto run = runProgram({kRelay, "--metadata-only"}, payload("stop", "c1"), 1600ms);
    expectSingleAnswer(run);
    EXPECT_EQ(run.out, kEmpty);
    // The payload is complete from the start, so the lower bound shows that the relay waits for
    // the end of input instead of answering as soon as the JSON could be parsed.
    EXPECT_GE(run.elapsed, 700ms);
    EXPECT_LT(run.elapsed, 1500ms);  // well before the 2 s watchdog and the writer's close
}

// --- The program, directory mode ---------------------------------------------------------------

class RelayDirectoryMode : public ::testing::Test {
protected:
    // Replaces any earlier control file. The temporary stream closes at the end of the statement,
    // so the text is on file before a relay is started.
    void writeControl(const std::string& text) {
        fs::create_directories(support);
        std::ofstream(support / "control.json") << text;
    }
    ProgramRun runFromCursor(int levels = 0, const std::string& cursorPath = "Applications/Cursor.app/Contents/MacOS/Cursor") {
        const auto chain = installFakeCursor(home, cursorPath, levels);
        return runProgram(chain.argvFor({support.string()}), payload("stop", "c1"));
    }

    // Must stay declared before support and events, whose initial values are built from it in
    // declaration order.
    TemporaryHome home;
    fs::path support = home / "Velmoraine/EditorEventRelays";
    fs::path events = support / "events";
};

TEST_F(RelayDirectoryMode, writesOnePrivateFileWhenSwitchedOnAndRunByCursor) {
    writeControl(R"({"enabled": true, "since": 0})");
    const auto run = runFromCursor(0, "opt/usr/share/cursor/cursor");
    expectSingleAnswer(run);
    EXPECT_EQ(run.out, kEmpty);
    // Has to be an assertion that stops the test, because the code below dereferences the first
    // directory entry.
    ASSERT_EQ(eventFileCount(events), 1u);
    EXPECT_EQ(modeOf(events), 0700u);
    const auto file = fs::directory_iterator(events)->path();
    EXPECT_TRUE(std::regex_match(file.filename().string(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json")));
    EXPECT_EQ(modeOf(file), 0600u);
    std::ifstream in(file);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto record = nlohmann::json::parse(text);
    EXPECT_GT(record.at("hostPID").get<int>(), 1);
    EXPECT_EQ(record.at("session"), kC1);
    // The file holds the bare JSON object, unlike the printed answer, which ends in a newline.
    EXPECT_NE(text.back(), '\n');
}

TEST_F(RelayDirectoryMode, controlFileMustSayEnabledTrue) {
    // The object is 16 characters long, so padding brings the file to 4097 bytes. Its content
    // would switch the relay on, which leaves length as the reason for refusal.
    const std::string padded = R"({"enabled":true})" + std::string(4097 - 16, ' ');
    for (const std::string& control :
         {std::string(R"({"enabled": false})"), std::string(R"({"enabled": "true"})"), std::string("[true]"),
          std::string("{"), padded}) {
        writeControl(control);
        expectSingleAnswer(runFromCursor());
        EXPECT_EQ(eventFileCount(events), 0u) << control.substr(0, 24);
    }
    // With no control file at all the relay counts as switched off.
    fs::remove(support / "control.json");
    expectSingleAnswer(runFromCursor());
    EXPECT_EQ(eventFileCount(events), 0u);
}

TEST_F(RelayDirectoryMode, writesNothingWithoutACursorAncestorOrWithOtherArgumentCounts) {
    writeControl(R"({"enabled": true})");
    expectSingleAnswer(runProgram({kRelay, support.string()}, payload("stop", "c1")));
    const auto chain = installFakeCursor(home, "Cursor.app/Contents/MacOS/Cursor", 0);
    // One argument is the valid count, so none and two are tried here under a proper Cursor
    // parent, which rules out the missing ancestor as the cause.
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{support.string(), "x"}}) {
        const auto run = runProgram(chain.argvFor(arguments), payload("stop", "c1"));
        expectSingleAnswer(run);
        EXPECT_EQ(run.out, kEmpty);
    }
    EXPECT_EQ(eventFileCount(events), 0u);
}

TEST_F(RelayDirectoryMode, entryLimitIs4095BeforeTheWrite) {
    writeControl(R"({"enabled": true})");
    fs::create_directories(events);
    // 4094 files and one folder make 4095 entries. The first run may still write and brings the
    // total to 4096; the second finds the folder full and adds nothing, yet still exits normally.
    for (int i = 0; i < 4094; ++i) std::ofstream(events / ("old-" + std::to_string(i)));
    fs::create_directory(events / "a-folder-counts-too");
    ASSERT_EQ(eventFileCount(events), 4095u);
    expectSingleAnswer(runFromCursor());
    EXPECT_EQ(eventFileCount(events), 4096u);
    expectSingleAnswer(runFromCursor());
    EXPECT_EQ(eventFileCount(events), 4096u);
}

// A full folder of temporary files left by relays stopped mid-write: the abandoned ones go, so the
// limit counts only what the journal will read; a recent one (a relay writing now) stays.
TEST_F(RelayDirectoryMode, abandonedTemporaryFilesAreClearedNotCounted) {
    writeControl(R"({"enabled": true})");
    fs::create_directories(events);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    // If these 4096 leftovers counted, the folder would be over the limit and the run below could
    // not write its record.
    for (int i = 0; i < 4096; ++i) {
        const auto file = events / (".relay-" + std::to_string(i));
        std::ofstream(file) << "{";
        fs::last_write_time(file, old);
    }
    std::ofstream(events / ".relay-writing-now") << "{";
    expectSingleAnswer(runFromCursor());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(events)) names.push_back(entry.path().filename().string());
    // What remains is the recent temporary file and the new record.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(std::find(names.begin(), names.end(), ".relay-writing-now"), names.end());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.ends_with(".json"); }), 1);
}

TEST(RelayAncestors, cursorFifteenLevelsAboveTheParentIsFoundSixteenIsNot) {
    TemporaryHome home;
    // Fifteen levels make the fake the sixteenth process examined, the last one within reach. Each
    // depth gets its own folder, and a record without a host merely lacks the hostPID key.
    for (const auto& [levels, found] : {std::pair{15, true}, std::pair{16, false}}) {
        const auto chain = installFakeCursor(home, "L" + std::to_string(levels) + "/Cursor.app/Contents/MacOS/Cursor", levels);
        const auto run = runProgram(chain.argvFor({"--metadata-only"}), payload("stop", "c1"));
        expectSingleAnswer(run);
        EXPECT_EQ(run.out.find("\"hostPID\"") != std::string::npos, found) << levels << ": " << run.out;
    }
}
