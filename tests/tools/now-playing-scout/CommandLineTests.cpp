// NowPlayingScout's command line, run as a process over a scripted provider: what each mode
// prints, its exit status, the commands it relays, and the alarm that bounds every run.
#include "tests/common/BuildTree.h"
#include "tests/tools/now-playing-scout/ProgramRun.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace quorvin::testing {
namespace {

using nlohmann::json;

const std::string kFakeScout = builtProgram(FAKE_SCOUT_PROGRAM).string();

// The client and its parent application carry different identifiers, so a test can tell which of
// the two the program compared or reported.
const json kPlayingClient = {
    {"owner", {{"available", true}, {"bundleIdentifier", "org.example.Helper"}, {"parentApplicationBundleIdentifier", "org.example.Browser"}}},
    {"sources", json::parse(R"([{"id":3,"pid":900,"bundleIdentifier":"org.example.Helper","ownerBundleIdentifier":"org.example.Browser","runningOutput":true,"startTime":1700000000123456}])")}};

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the pattern must be a writable string;
        // afterwards it holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvin-scout-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
        m_log = m_directory + "/commands.log";
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    // Runs the program once with the script passed as JSON in an environment variable. The script
    // is a copy, so adding the log path does not touch the shared kPlayingClient, and tests can
    // change single keys before calling.
    ProgramResult scout(std::vector<std::string> arguments, json script = kPlayingClient, std::string input = {},
                        bool fullOutput = false, std::map<std::string, std::string> environment = {}) {
        script["log"] = m_log;
        environment["QUORVIN_FAKE_SCOUT"] = script.dump();
        return runProgram(
            {kFakeScout, std::move(arguments), std::move(environment), std::move(input), fullOutput});
    }
    // A log that was never created reads as empty text, so an empty result means that no command
    // reached the client.
    std::string commandsSent() {
        std::ifstream file(m_log);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static json onlyLine(const ProgramResult& result) {
        // Needed beside the next check: on empty output find gives npos, and size() - 1 wraps
        // round to the same value, so that comparison would pass.
        EXPECT_FALSE(result.output.empty());
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
        // Parsing without exceptions turns bad JSON into a discarded value, which then fails the
        // caller's comparison instead of throwing.
        return json::parse(result.output, nullptr, false);
    }

    std::string m_directory;
    std::string m_log;
};

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    // Whether the scripted client takes a command that reaches it.
    bool accept;
    int exitCode;
    std::string sent;  // what reached the client
};

// Found by GoogleTest through the type's namespace; without it a failure would print the struct as
// raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandModeTest : public CommandLineTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandModeTest, relaysOnlyToTheExpectedClientAndAlwaysReplies) {
    auto script = kPlayingClient;
    script["accept"] = GetParam().accept;
    const auto result = scout(GetParam().arguments, script);
    ASSERT_EQ(result.exitCode, GetParam().exitCode);
    const auto reply = onlyLine(result);
    // The exit status stands for the outcome here: 0 means the command was submitted and 2 that it
    // was not. The reply has the same shape either way and names the current client, not the one
    // asked for.
    const bool submitted = GetParam().exitCode == 0;
    EXPECT_EQ(reply, json({{"submitted", submitted},
                           {"bundleIdentifier", "org.example.Helper"},
                           {"reason", submitted ? "submitted_not_confirmed" : "owner_changed_or_unavailable"}}));
    EXPECT_EQ(commandsSent(), GetParam().sent);
}

// clientRefusesIt is the one failing row whose command still reaches the client, so its log is not
// empty. In the other failing rows the command is stopped earlier: the owner must equal the
// client's own identifier, letter case included, and the parent application's does not do.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandModeTest,
    ::testing::Values(
        CommandCase{"pauseToTheClient", {"pause", "org.example.Helper"}, true, 0, "pause\n"},
        CommandCase{"playToTheClient", {"play", "org.example.Helper"}, true, 0, "play\n"},
        CommandCase{"rewindToTheClient", {"rewind5", "org.example.Helper"}, true, 0, "rewind5\n"},
        CommandCase{"clientRefusesIt", {"pause", "org.example.Helper"}, false, 2, "pause\n"},
        CommandCase{"parentIsNotTheClient", {"pause", "org.example.Browser"}, true, 2, ""},
        CommandCase{"otherLetterCase", {"pause", "org.example.helper"}, true, 2, ""},
        CommandCase{"noExpectedOwner", {"play"}, true, 2, ""},
        CommandCase{"emptyExpectedOwner", {"play", ""}, true, 2, ""},
        CommandCase{"twoFurtherArguments", {"play", "org.example.Helper", "x"}, true, 2, ""},
        CommandCase{"unknownWord", {"stop", "org.example.Helper"}, true, 2, ""},
        CommandCase{"wordInCapitals", {"PAUSE", "org.example.Helper"}, true, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineTest, refusedCommandNamesTheCurrentClientEvenWhenThereIsNone) {
    auto script = kPlayingClient;
    // Both the current client and the expected one are now empty. Equal empty texts must not pass
    // as a match, or a command would go out with no client present.
    script["owner"]["bundleIdentifier"] = "";
    const auto result = scout({"pause", ""}, script);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(onlyLine(result)["bundleIdentifier"], "");
    EXPECT_EQ(commandsSent(), "");
}

TEST_F(CommandLineTest, snapshotAndOwnerReadingCarryTheirKeys) {
    const auto snapshot = scout({});
    ASSERT_EQ(snapshot.exitCode, 0);
    // Compared as JSON values, so key order does not matter. The snapshot is the owner reading
    // below plus the sources.
    EXPECT_EQ(onlyLine(snapshot), json({{"available", true},
                                        {"bundleIdentifier", "org.example.Helper"},
                                        {"playing", true},
                                        {"parentApplicationBundleIdentifier", "org.example.Browser"},
                                        {"sources", kPlayingClient["sources"]}}));
    const auto owner = scout({"--owner-only"});
    ASSERT_EQ(owner.exitCode, 0);
    EXPECT_EQ(onlyLine(owner), json({{"available", true},
                                     {"bundleIdentifier", "org.example.Helper"},
                                     {"playing", true},
                                     {"parentApplicationBundleIdentifier", "org.example.Browser"}}));
    EXPECT_EQ(snapshot.error, "");
}

TEST_F(CommandLineTest, unreadableProcessListGivesNullSources) {
    auto script = kPlayingClient;
    // An unreadable list must stay null, which a reader can tell from an empty list, and the
    // snapshot still succeeds.
    script["sources"] = nullptr;
    const auto result = scout({}, script);
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_TRUE(onlyLine(result)["sources"].is_null());
}

TEST_F(CommandLineTest, inspectionListsPlayersOnStandardErrorInSnapshotModeOnly) {
    // The value is empty, so the variable being present is enough to switch the listing on.
    const std::map<std::string, std::string> inspect{{"VELMORAINE_INSPECT_MEDIA_API", ""}};
    EXPECT_EQ(scout({}, kPlayingClient, {}, false, inspect).error, "org.mpris.MediaPlayer2.fake Playing\n");
    EXPECT_EQ(scout({"--owner-only"}, kPlayingClient, {}, false, inspect).error, "");
}

TEST_F(CommandLineTest, extraArgumentsAfterAModeAreRefusedWithNothingWritten) {
    for (const auto& mode : {"--owner-only", "--serve"}) {
        // The input holds a valid request, so empty output shows that serving did not begin at
        // all.
        const auto result = scout({mode, "x"}, kPlayingClient, "{\"id\":1}\n");
        EXPECT_EQ(result.exitCode, 2) << mode;
        EXPECT_EQ(result.output, "") << mode;
    }
}

TEST_F(CommandLineTest, ownerReadingTooLongToSendEndsWithOneAndNothingWritten) {
    auto script = kPlayingClient;
    // This identifier alone makes the reading too long. The program then ends with 1, distinct
    // from the 74 of a failed write, and does not send a shortened line.
    script["owner"]["bundleIdentifier"] = std::string(65'600, 'a');
    const auto result = scout({"--owner-only"}, script);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
}

TEST_F(CommandLineTest, failedWriteOfAReadingEndsWith74) {
    // The input matters for --serve, which needs a request before it has a reply to write. The
    // empty list is the snapshot mode, hence the guard before arguments[0] in the message.
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--owner-only"},
                                  std::vector<std::string>{"--serve"}}) {
        const auto result = scout(arguments, kPlayingClient, "{\"id\":1}\n", /*fullOutput=*/true);
        EXPECT_EQ(result.exitCode, 74) << (arguments.empty() ? "snapshot" : arguments[0]);
    }
}

TEST_F(CommandLineTest, servedOwnerRequestCarriesTheOwnerOnlyReading) {
    // The reading from the one-shot mode becomes the expected text of the served reply. The
    // comparison is byte for byte, so the reply must use the same key order and compact form as
    // dump(). The second request shows that serving goes on after an owner request.
    const auto owner = onlyLine(scout({"--owner-only"}));
    const auto result = scout({"--serve"}, kPlayingClient, "{\"owner\":4}\n{\"id\":5}\n");
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "{\"id\":4,\"owner\":" + owner.dump() + "}\n"
                             "{\"id\":5,\"sources\":" + kPlayingClient["sources"].dump() + "}\n");
}

TEST_F(CommandLineTest, servedRepliesEchoTheRequestNumbers) {
    // The first number is 2^64 - 1, the largest unsigned 64-bit value, which a signed integer or a
    // double could not hold exactly. The second line checks that tabs, spaces and a carriage
    // return around the JSON are accepted.
    const auto result = scout({"--serve"}, kPlayingClient, "{\"id\":18446744073709551615}\n\t{ \"id\" : 2 } \r\n{\"id\":3}\n");
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output,
              "{\"id\":18446744073709551615,\"sources\":" + kPlayingClient["sources"].dump() + "}\n"
              "{\"id\":2,\"sources\":" + kPlayingClient["sources"].dump() + "}\n"
              "{\"id\":3,\"sources\":" + kPlayingClient["sources"].dump() + "}\n");
}

struct AlarmCase {
    const char* name;
    std::vector<std::string> arguments;
    // Default request for a served run; servedOwnerRequest replaces it with an owner request.
    std::string input = "{\"id\":1}\n";
};

void PrintTo(const AlarmCase& c, std::ostream* os) { *os << c.name; }

class AlarmTest : public CommandLineTest, public ::testing::WithParamInterface<AlarmCase> {};

TEST_P(AlarmTest, runThatHangsIsEndedByTheAlarmWithoutOutput) {
    auto script = kPlayingClient;
    // The provider's delay has to be longer than the program's alarm, or the run would finish
    // normally and no signal would be seen.
    script["delaySeconds"] = 30;
    const auto result = scout(GetParam().arguments, script, GetParam().input);
    EXPECT_EQ(result.signal, SIGALRM);
    EXPECT_EQ(result.output, "");
    // For the pause row this shows that the run was cut off before the command reached the client.
    EXPECT_EQ(commandsSent(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, AlarmTest,
                         ::testing::Values(AlarmCase{"snapshot", {}}, AlarmCase{"ownerOnly", {"--owner-only"}},
                                           AlarmCase{"command", {"pause", "org.example.Helper"}},
                                           AlarmCase{"servedRequest", {"--serve"}},
                                           AlarmCase{"servedOwnerRequest", {"--serve"}, "{\"owner\":1}\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin::testing
