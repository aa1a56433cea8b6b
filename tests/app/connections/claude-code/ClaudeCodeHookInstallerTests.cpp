/*
 * Runs the Claude Code hook installer in a temporary home folder and checks what it leaves on
 * disk: the settings file, its backup, the record of owned environment variables and the copied
 * scripts. The fixture lays out a small bundle inside that home, and its helpers read the results
 * back as JSON, text or file modes. Most tests write a settings file, install, disturb something
 * and then install again or remove. The installer finds its state on disk, so one object can undo
 * what another installed. The parameterised suite near the end hands the same operations as
 * callbacks to a shared check that interrupts them.
 */
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/connections/common/ToolConfigurationFile.h"
#include "app/connections/common/UsersFileFault.h"
#include "tests/app/connections/common/ConnectionTestFiles.h"
#include "tests/app/connections/common/InterruptedConnection.h"
#include "tests/app/connections/common/UsersFileShapes.h"
#include "tests/common/TemporaryHome.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorvin::connections;
using namespace quorvin::testing;
using Json = nlohmann::json;
using Kind = ClaudeCodeHookInstaller::InstallerError::Kind;

namespace {

// Runs a program directly (by its #! line) and returns its standard output.
std::string outputOf(const std::filesystem::path& program) {
    std::string out;
    // Single quotes keep a path with blanks in one piece, and /dev/null as input lets a script
    // that reads its input end at once instead of waiting. If popen fails, the result stays empty
    // and the caller's comparison reports it.
    if (FILE* pipe = ::popen(("'" + program.string() + "' </dev/null").c_str(), "r")) {
        // A line longer than 255 characters arrives in several pieces, which the loop joins again.
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// Sixty-four characters, as long as the other token in earlierFormsOfOwnEntriesAreRecognised, so
// the two headers there differ in value but not in length.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The variables that an install owns when the user had set none of them. Tests copy this set and
// erase the ones the user had set first.
const std::set<std::string> kAllKeys = {"CLAUDE_CODE_ENABLE_TELEMETRY", "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT",
                                        "OTEL_EXPORTER_OTLP_LOGS_HEADERS", "OTEL_EXPORTER_OTLP_LOGS_PROTOCOL",
                                        "OTEL_LOGS_EXPORTER", "OTEL_LOGS_EXPORT_INTERVAL", "OTEL_METRICS_EXPORTER"};

// Googletest builds a new fixture for each test, so no settings, backup or record carries over
// from one test to the next.
class ClaudeInstaller : public ::testing::Test {
protected:
    // Must stay declared before bundleRoot, whose initialiser uses it.
    TemporaryHome home;
    fs::path bundleRoot = home / "bundle";

    // The installer's constructor throws when a bundled script is missing, so these files have to
    // exist before installer() is called. The mode is set here just for claude-event-post, while
    // an install is expected to give all three copies 0755.
    void SetUp() override {
        writeText(bundleRoot / "share/scripts/velmoraine-claude-event.sh", "#!/bin/sh\nexit 0\n");
        writeText(bundleRoot / "share/scripts/velmoraine-cmux-bridge.pl", "#!/usr/bin/perl\n");
        writeText(bundleRoot / "libexec/claude-event-post", "#!/bin/sh\n");
        fs::permissions(bundleRoot / "libexec/claude-event-post", fs::perms(0755), fs::perm_options::replace);
    }

    // Makes a new object on each call. The home folder is not passed in, so the installer has to
    // find it through what TemporaryHome sets up.
    ClaudeCodeHookInstaller installer() const {
        return ClaudeCodeHookInstaller({bundleRoot / "share", bundleRoot / "libexec"}, kToken);
    }
    fs::path settingsPath() const { return home / ".claude/settings.json"; }
    fs::path supportPath() const { return home / ".local/share/Velmoraine/ClaudeCodeHooks"; }
    Json settings() const { return Json::parse(readText(settingsPath())); }
    // Throws, and so fails the test, when the record is missing or is not an array of strings. The
    // set ignores order and would also hide a name listed twice.
    std::set<std::string> ownedRecord() const {
        return Json::parse(readText(supportPath() / "owned-environment.json")).get<std::set<std::string>>();
    }
    // Writes with an indent of two; a test that compares the backup with its source must call
    // dump(2) as well to get the same bytes.
    void writeSettings(const Json& document) const { writeText(settingsPath(), document.dump(2)); }

    // The command fields of an event's groups, group by group.
    std::vector<std::vector<std::string>> commands(const Json& document, const std::string& event) const {
        std::vector<std::vector<std::string>> groups;
        // The document is const, so operator[] cannot add a missing member: "hooks" and the event
        // must both be there. Check with contains() first where an event may have been removed.
        for (const auto& group : document["hooks"][event]) {
            groups.emplace_back();
            // An entry without a command still shows up, as an empty string, so a stray entry
            // cannot slip past a comparison.
            for (const auto& entry : group["hooks"]) groups.back().push_back(entry.value("command", ""));
        }
        return groups;
    }

    // Covers install() alone; a test of a refused removal needs its own try block. An exception of
    // another type passes through and fails the test.
    Kind installErrorKind(const ClaudeCodeHookInstaller& target) const {
        try {
            target.install();
        } catch (const ClaudeCodeHookInstaller::InstallerError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "install did not refuse";
        // ADD_FAILURE does not leave the function, so something must be returned. The callers
        // expect changedSettingsFile, so this kind makes their comparison fail too.
        return Kind::missingBundledScript;
    }
};

// Builds one group with a single command entry, such as
// {"hooks":[{"type":"command","command":"n"}]}. The extra pair of braces is what makes "hooks" an
// array holding one object. Without a matcher the member is left out, not set to null. Tests also
// pass the installer's own legacy command to get an old group of ours.
Json foreignGroup(const std::string& command, std::optional<std::string> matcher = std::nullopt) {
    Json group = {{"hooks", {{{"type", "command"}, {"command", command}}}}};
    if (matcher) group["matcher"] = *matcher;
    return group;
}

}  // namespace

// Starts with neither ~/.claude nor the support folder, so the modes checked here are those the
// installer picks itself and not ones kept from existing files.
TEST_F(ClaudeInstaller, freshInstallWritesEverythingAndRepeatsWithoutDuplicates) {
    const auto target = installer();
    target.install();

    // An empty backup: there was no settings file.
    EXPECT_EQ(readText(home / ".claude/settings.json.velmoraine-backup"), "");
    EXPECT_EQ(ownedRecord(), kAllKeys);
    EXPECT_EQ(modeOf(supportPath() / "owned-environment.json"), 0600u);
    EXPECT_EQ(modeOf(supportPath()), 0700u);
    EXPECT_EQ(modeOf(settingsPath()), 0600u);  // new file: it carries the receiver token
    for (const char* copy : {"velmoraine-claude-event.sh", "velmoraine-cmux-bridge.pl", "claude-event-post"})
        EXPECT_EQ(modeOf(supportPath() / copy), 0755u) << copy;
    EXPECT_EQ(readText(supportPath() / "velmoraine-claude-event.sh"), "#!/bin/sh\nexit 0\n");

    const Json written = settings();
    EXPECT_EQ(written.size(), 2u);  // "env" and "hooks" only
    EXPECT_EQ(written["env"]["OTEL_EXPORTER_OTLP_LOGS_ENDPOINT"], "http://127.0.0.1:4318/v1/logs");
    EXPECT_EQ(written["env"]["OTEL_EXPORTER_OTLP_LOGS_HEADERS"], "Authorization=Bearer " + kToken);
    // A string, as the other values under "env" are: a bare number there makes the installer
    // refuse the file, as a later test shows.
    EXPECT_EQ(written["env"]["OTEL_LOGS_EXPORT_INTERVAL"], "100");
    EXPECT_EQ(written["env"].size(), 7u);
    ASSERT_EQ(written["hooks"].size(), 8u);
    // The path stands in single quotes within the command. The legacy form uses double quotes, and
    // both have to be recognised as ours.
    const std::string command = "'" + (supportPath() / "velmoraine-claude-event.sh").string() + "'";
    EXPECT_EQ(target.hookCommand(), command);
    for (const auto event : ClaudeCodeHookInstaller::hookEvents) {
        const Json& groups = written["hooks"][std::string(event)];
        // Has to be an ASSERT, since the next check reads groups[0]. Comparing the whole group
        // also catches an unexpected member such as a matcher. "async" is false for PreToolUse and
        // true for the other seven events.
        ASSERT_EQ(groups.size(), 1u) << event;
        EXPECT_EQ(groups[0], (Json{{"hooks", {{{"type", "command"}, {"command", command}, {"timeout", 3},
                                               {"async", event != "PreToolUse"}}}}}))
            << event;
    }
    EXPECT_TRUE(target.isConfigured());
    EXPECT_TRUE(target.hasInstallation());

    // Second install (the start-up repair): the backup still says there was no file, nothing is
    // added twice.
    target.install();
    EXPECT_EQ(readText(home / ".claude/settings.json.velmoraine-backup"), "");
    // Compares parsed JSON, so a second group, a changed value or a lost member would show, but a
    // difference in spacing would not.
    EXPECT_EQ(settings(), written);
    EXPECT_EQ(ownedRecord(), kAllKeys);
}

TEST_F(ClaudeInstaller, keepsForeignHooksFirstAndOtherMembersOfTheFile) {
    // Needed before the settings are written, because one of the groups below already contains
    // this installer's own command.
    const auto target = installer();
    // Three situations in one file: Stop has two foreign groups, PreToolUse has a group that mixes
    // a foreign entry with ours, and Notification is an event the installer does not use.
    Json before = {{"model", "opus"},
                   {"permissions", {{"allow", {"Bash(ls:*)"}}}},
                   {"hooks",
                    {{"Stop", {foreignGroup("/usr/bin/notify-a"), foreignGroup("/usr/bin/notify-b", "*")}},
                     {"PreToolUse", {{{"matcher", "Bash"},
                                      {"hooks", {{{"type", "command"}, {"command", "lint"}},
                                                 {{"type", "command"}, {"command", target.hookCommand()}}}}}}},
                     {"Notification", {foreignGroup("/usr/bin/notify-c")}}}}};
    writeSettings(before);
    target.install();

    const Json after = settings();
    EXPECT_EQ(after["model"], "opus");
    EXPECT_EQ(after["permissions"], before["permissions"]);
    EXPECT_EQ(after["hooks"]["Notification"], before["hooks"]["Notification"]);
    // Our group goes behind the user's two, each still a group of its own. Three groups with one
    // command each prove that nothing was merged or reordered.
    EXPECT_EQ(commands(after, "Stop"), (std::vector<std::vector<std::string>>{
                                           {"/usr/bin/notify-a"}, {"/usr/bin/notify-b"}, {target.hookCommand()}}));
    EXPECT_EQ(after["hooks"]["Stop"][1]["matcher"], "*");
    // Already there (inside a mixed group): no second group.
    EXPECT_EQ(after["hooks"]["PreToolUse"], before["hooks"]["PreToolUse"]);
    // The backup holds the text as it was before the install, byte for byte.
    EXPECT_EQ(readText(home / ".claude/settings.json.velmoraine-backup"), before.dump(2));
}

TEST_F(ClaudeInstaller, refusesConflictsAndUnexpectedShapesWithoutChangingAnything) {
    // One settings file that install() must turn down, with the exception expected for it.
    struct Case {
        const char* name;
        std::string contents;
        std::optional<Kind> refusal;  // nullopt: not JSON at all
        // Set for the two conflict cases alone. It is compared with error.key(), must occur in the
        // message, and later decides whether remove() is expected to throw.
        std::string conflictingKey{};
    };
    // The first two files are well formed but hold a foreign value under a variable the installer
    // needs. The next seven parse as JSON but have the wrong shape at some level, from the top
    // down to a single entry. The last one breaks off in the middle.
    const Case cases[] = {
        {"foreign exporter", R"({"env":{"OTEL_LOGS_EXPORTER":"console"}})", Kind::telemetryConflict, "OTEL_LOGS_EXPORTER"},
        {"foreign headers", R"({"env":{"OTEL_EXPORTER_OTLP_LOGS_HEADERS":"x-api-key=1"}})", Kind::telemetryConflict,
         "OTEL_EXPORTER_OTLP_LOGS_HEADERS"},
        {"number in env", R"({"env":{"OTEL_LOGS_EXPORT_INTERVAL":100}})", Kind::invalidSettingsFile},
        {"env not an object", R"({"env":[]})", Kind::invalidSettingsFile},
        {"hooks not an object", R"({"hooks":[]})", Kind::invalidSettingsFile},
        {"group without hooks", R"({"hooks":{"Stop":[{"matcher":"*"}]}})", Kind::invalidSettingsFile},
        {"string in an event array", R"({"hooks":{"Stop":["x"]}})", Kind::invalidSettingsFile},
        {"string among group entries", R"({"hooks":{"SessionEnd":[{"hooks":["x"]}]}})", Kind::invalidSettingsFile},
        {"top-level array", "[]", Kind::invalidSettingsFile},
        {"syntax error", R"({"env":)", std::nullopt},
    };
    const auto target = installer();
    // All cases share one home. The checks for a backup and a record after each refusal therefore
    // also show that the next case starts without them.
    for (const auto& testCase : cases) {
        writeText(settingsPath(), testCase.contents);
        if (testCase.refusal) {
            try {
                target.install();
                ADD_FAILURE() << testCase.name << ": not refused";
            } catch (const ClaudeCodeHookInstaller::InstallerError& error) {
                EXPECT_EQ(error.kind(), *testCase.refusal) << testCase.name;
                EXPECT_EQ(error.key(), testCase.conflictingKey) << testCase.name;
                if (!testCase.conflictingKey.empty()) {
                    EXPECT_NE(std::string(error.what()).find(testCase.conflictingKey), std::string::npos);
                }
            }
        } else {
            // Text that cannot be parsed is reported by a different exception type from a wrong
            // shape, so it needs its own branch.
            EXPECT_THROW(target.install(), UsersFileFault) << testCase.name;
        }
        // A refusal has to come before the first write to the settings, the backup and the record.
        // A backup left behind here would later be taken for the state before a successful
        // install.
        EXPECT_EQ(readText(settingsPath()), testCase.contents) << testCase.name;
        EXPECT_FALSE(fs::exists(home / ".claude/settings.json.velmoraine-backup")) << testCase.name;
        EXPECT_FALSE(fs::exists(supportPath() / "owned-environment.json")) << testCase.name;
        EXPECT_FALSE(target.isConfigured()) << testCase.name;
        // Removal has to understand the file before it can take entries out, so malformed files
        // make it throw. The two conflict files are readable and hold nothing of ours, so removal
        // succeeds and leaves their text alone.
        if (testCase.conflictingKey.empty()) EXPECT_THROW(target.remove(), std::exception) << testCase.name;
        else EXPECT_NO_THROW(target.remove()) << testCase.name;  // nothing of ours to take out
        EXPECT_EQ(readText(settingsPath()), testCase.contents) << testCase.name;
    }
}

TEST_F(ClaudeInstaller, valuesTheUserSetStayTheUsers) {
    // OTEL_METRICS_EXPORTER already has a value the installer accepts, so the install goes through
    // without claiming that variable.
    writeSettings({{"env", {{"OTEL_METRICS_EXPORTER", "none"}, {"MY_OWN", "1"}}}});
    const auto target = installer();
    target.install();
    auto expected = kAllKeys;
    expected.erase("OTEL_METRICS_EXPORTER");
    EXPECT_EQ(ownedRecord(), expected);

    // The user changes one of ours afterwards; removal keeps that one and their own entries.
    Json changed = settings();
    changed["env"]["OTEL_LOGS_EXPORTER"] = "console";
    writeSettings(changed);
    target.remove();
    // Of the seven variables one was the user's from the start and one no longer has the value we
    // wrote, so removal takes out five. Together with MY_OWN three entries remain. Being in the
    // record is thus not enough: the value must still be ours.
    EXPECT_EQ(settings()["env"], (Json{{"MY_OWN", "1"}, {"OTEL_LOGS_EXPORTER", "console"}, {"OTEL_METRICS_EXPORTER", "none"}}));
    EXPECT_FALSE(settings().contains("hooks"));  // the file had none before the installation
}

TEST_F(ClaudeInstaller, rebuildsAMissingOwnedRecordFromTheBackup) {
    const auto target = installer();
    // Two of our variables are in the file beforehand, with values the installer accepts, so the
    // first install leaves them to the user and the backup shows them.
    writeSettings({{"env", {{"OTEL_LOGS_EXPORTER", "otlp"}, {"CLAUDE_CODE_ENABLE_TELEMETRY", "1"}}}});
    target.install();
    fs::remove(supportPath() / "owned-environment.json");
    // All seven variables are in the settings by now, so the settings alone cannot tell whose they
    // are. The backup can: it has two of them, and the other five go into the new record.
    target.install();
    auto expected = kAllKeys;
    expected.erase("OTEL_LOGS_EXPORTER");
    expected.erase("CLAUDE_CODE_ENABLE_TELEMETRY");
    EXPECT_EQ(ownedRecord(), expected);

    // Without a usable backup the record becomes empty, so removal leaves the entries alone.
    fs::remove(supportPath() / "owned-environment.json");
    // Differs from an empty backup, which says there was no file and gives us all seven. From
    // unreadable text nothing can be concluded, so nothing is claimed.
    writeText(home / ".claude/settings.json.velmoraine-backup", "not json");
    target.install();
    EXPECT_EQ(ownedRecord(), std::set<std::string>{});
    target.remove();
    EXPECT_EQ(settings()["env"].size(), 7u);
    // Hook entries are known by their command and go without any record. The check also passes if
    // "hooks" is gone, because operator[] on this temporary would then yield null, which counts as
    // empty.
    EXPECT_TRUE(settings()["hooks"].empty());
}

TEST_F(ClaudeInstaller, removalTakesOutOnlyOwnEntriesAndMovesWorkingFilesAside) {
    const auto target = installer();
    writeSettings({{"env", {{"MY_OWN", "1"}}},
                   {"hooks", {{"Stop", {foreignGroup("/usr/bin/notify-a")}}, {"Notification", {foreignGroup("n")}}}}});
    target.install();
    // A mixed group (ours with a foreign entry and a matcher), an own group in the legacy
    // double-quoted form, and a foreign group without entries.
    Json installed = settings();
    // Index 0 is the group the install just added, since the file had no PostToolUse before. With
    // a foreign entry beside ours, removal must edit the group rather than drop it.
    installed["hooks"]["PostToolUse"][0]["hooks"].push_back({{"type", "command"}, {"command", "audit"}});
    installed["hooks"]["PostToolUse"][0]["matcher"] = "Edit";
    installed["hooks"]["SessionEnd"].push_back(foreignGroup(target.legacyHookCommand()));
    installed["hooks"]["UserPromptSubmit"].push_back({{"hooks", Json::array()}});
    writeSettings(installed);
    // Files that would appear while the hooks are in use. Removal has to move them along with the
    // installed ones.
    writeText(supportPath() / "events/1.json", "{}");
    writeText(supportPath() / "session-bindings/s", "x");

    target.remove();
    const Json after = settings();
    EXPECT_EQ(after["env"], (Json{{"MY_OWN", "1"}}));
    EXPECT_EQ(commands(after, "Stop"), (std::vector<std::vector<std::string>>{{"/usr/bin/notify-a"}}));
    // Just our entry left the mixed group; the foreign one stays, and so does the matcher checked
    // next.
    EXPECT_EQ(commands(after, "PostToolUse"), (std::vector<std::vector<std::string>>{{"audit"}}));
    EXPECT_EQ(after["hooks"]["PostToolUse"][0]["matcher"], "Edit");
    EXPECT_EQ(after["hooks"]["Notification"], installed["hooks"]["Notification"]);
    // These five events held nothing but our groups, in SessionEnd both the current and the legacy
    // form, so their keys disappear. The other three of the eight keep something of the user's.
    for (const char* gone : {"SessionStart", "SessionEnd", "PermissionRequest", "PreToolUse", "PostToolUseFailure"})
        EXPECT_FALSE(after["hooks"].contains(gone)) << gone;
    // The user's own group without entries stays.
    EXPECT_EQ(after["hooks"]["UserPromptSubmit"], (Json::array({{{"hooks", Json::array()}}})));

    // The neutral script runs on any POSIX system (no zsh needed) and answers Claude Code harmlessly.
    EXPECT_EQ(readText(supportPath() / "velmoraine-claude-event.sh"), "#!/bin/sh\n/bin/echo '{}'\n");
    // Runs the file itself, so this also depends on the executable bit and on the #! line.
    EXPECT_EQ(outputOf(supportPath() / "velmoraine-claude-event.sh"), "{}\n");
    EXPECT_EQ(modeOf(supportPath() / "velmoraine-claude-event.sh"), 0755u);
    for (const char* moved : {"events", "session-bindings", "owned-environment.json", "velmoraine-cmux-bridge.pl",
                              "claude-event-post"})
        EXPECT_FALSE(fs::exists(supportPath() / moved)) << moved;
    // One removal makes one folder under Backups. ASSERT, because the next line takes the first
    // entry without looking whether there is one.
    ASSERT_EQ(std::distance(fs::directory_iterator(supportPath() / "Backups"), fs::directory_iterator()), 1);
    const fs::path aside = fs::directory_iterator(supportPath() / "Backups")->path();
    EXPECT_EQ(readText(aside / "events/1.json"), "{}");
    // The backup went aside with them: the next connection backs up the file as it is then.
    EXPECT_FALSE(fs::exists(home / ".claude/settings.json.velmoraine-backup"));
    EXPECT_TRUE(fs::exists(aside / "settings.json.velmoraine-backup"));
    EXPECT_FALSE(target.hasInstallation());
    EXPECT_FALSE(target.isConfigured());

    // A later install starts afresh.
    target.install();
    // Record and backup have both been moved away, so ownership is worked out again from the
    // current file, which has none of the seven variables.
    EXPECT_EQ(ownedRecord(), kAllKeys);
    EXPECT_TRUE(target.isConfigured());
}

TEST_F(ClaudeInstaller, removalWithNothingToRemoveWritesNothing) {
    const auto target = installer();
    // No ~/.claude at all: success, and no folder or file appears in Claude Code's place.
    EXPECT_NO_THROW(target.remove());
    EXPECT_FALSE(fs::exists(home / ".claude"));
    // A settings file without our entries is left byte for byte (no reformatting, no "hooks").
    writeText(settingsPath(), "{\"model\":   \"opus\"}");
    EXPECT_NO_THROW(target.remove());
    EXPECT_EQ(readText(settingsPath()), "{\"model\":   \"opus\"}");
    // The neutral script replaces an installed one; where nothing was installed, removal does not
    // create it.
    EXPECT_FALSE(fs::exists(supportPath() / "velmoraine-claude-event.sh"));
}

// Installing adds "hooks" and "env" where they are missing; removing takes away only what the
// installation added, so a file with or without empty ones comes back byte for byte.
TEST_F(ClaudeInstaller, installThenRemovalGivesBackTheFileWithOrWithoutEmptyMembers) {
    // Empty members and events without groups are the hard cases: after removal they look just
    // like what is left of our own additions, yet they have to come back.
    for (const std::string original : {"{}", "{\"hooks\":{}}", "{\"env\": {}}", "{\n  \"env\": {},\n  \"hooks\": {}\n}",
                                       "{\"model\":\"opus\"}", "{\"hooks\": {\"Stop\": [], \"SessionEnd\": []}}"}) {
        SCOPED_TRACE(original);
        // The support folder is kept between rounds, so from the second round on the install meets
        // what an earlier removal left there.
        fs::remove_all(home / ".claude");
        writeText(settingsPath(), original);
        // Two separate objects, so whatever removal needs to restore the text has to come from
        // disk.
        installer().install();
        installer().remove();
        EXPECT_EQ(readText(settingsPath()), original);
    }
}

// The settings files users really have; the user's own file holds a group with an empty list and an
// event with no groups, both of which must survive.
TEST_F(ClaudeInstaller, everyShapeOfTheUsersFileComesBackAsFound) {
    const std::string userFile =
        "{\n  \"hooks\": {\n    \"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": []}],\n    \"Stop\": []\n  },\n"
        "  \"model\": \"opus\"\n}\n";
    // The installer's size limit is passed along so that the shapes can be built around it.
    for (const auto& shape : usersFileShapes(userFile, ToolConfigurationFile::kMaximumBytes)) {
        fs::remove_all(home / ".claude");
        fs::remove_all(home / "dotfiles");
        // Without this a record or script from the shape before could change how the next install
        // decides what is ours.
        fs::remove_all(supportPath());
        const auto target = installer();
        // The callbacks are install, remove and the status query, in that order. They hold target
        // by reference, so it has to outlive this call.
        checkUsersFileShape(shape, home.path(), settingsPath(),
                            {[&] { target.install(); }, [&] { target.remove(); }, [&] { return target.isConfigured(); }});
    }
}

TEST_F(ClaudeInstaller, refusesToOverwriteAFileChangedMeanwhile) {
    // Not const like in most tests, because beforeSettingsWrite is assigned below.
    auto target = installer();
    writeSettings({{"model", "opus"}});
    const std::string otherProgram = R"({"model":"sonnet"})";
    // The installer calls this after reading the settings and before writing them, the moment at
    // which another program's change would otherwise be lost.
    target.beforeSettingsWrite = [&] { writeText(settingsPath(), otherProgram); };
    EXPECT_EQ(installErrorKind(target), Kind::changedSettingsFile);
    EXPECT_EQ(readText(settingsPath()), otherProgram);

    // Has to be cleared, or the next install would be refused in the same way.
    target.beforeSettingsWrite = nullptr;
    target.install();
    const std::string installed = readText(settingsPath());
    // One added space leaves the JSON equal in meaning. Removal still has to refuse, so the
    // comparison must be of the text and not of the parsed values.
    target.beforeSettingsWrite = [&] { writeText(settingsPath(), installed + " "); };
    try {
        target.remove();
        ADD_FAILURE() << "removal did not refuse";
    } catch (const ClaudeCodeHookInstaller::InstallerError& error) {
        EXPECT_EQ(error.kind(), Kind::changedSettingsFile);
    }
    EXPECT_EQ(readText(settingsPath()), installed + " ");
}

// A refused write claims nothing: values the user sets later, even equal to ours, stay theirs.
TEST_F(ClaudeInstaller, aRefusedWriteClaimsNoValues) {
    auto target = installer();
    writeSettings({{"model", "opus"}});
    target.beforeSettingsWrite = [&] { writeText(settingsPath(), R"({"model":"sonnet"})"); };
    EXPECT_EQ(installErrorKind(target), Kind::changedSettingsFile);
    target.beforeSettingsWrite = nullptr;

    // The same two values an install would write, so the values cannot show who set them; only a
    // record could.
    const Json own = {{"CLAUDE_CODE_ENABLE_TELEMETRY", "1"}, {"OTEL_LOGS_EXPORTER", "otlp"}};
    writeSettings({{"env", own}});
    // Had the refused install left its record behind, this would delete both variables as ours.
    target.remove();
    EXPECT_EQ(settings()["env"], own);
}

TEST_F(ClaudeInstaller, rewriteKeepsModeAndOwner) {
    writeSettings({{"model", "opus"}});
    // Differs from the 0600 a new settings file gets, so a rewrite that forgot the old mode would
    // be noticed.
    fs::permissions(settingsPath(), fs::perms(0640), fs::perm_options::replace);
    // Giving a file to another user takes root, so the owner checks are left out for ordinary
    // users. The mode is checked in both cases.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(settingsPath().c_str(), 4321, 4321), 0);
    }
    const auto target = installer();
    target.install();
    struct stat info {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &info), 0);
    // The mask drops the file type bits that stat reports together with the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4321u);
        // The backup has to belong to the owner of the settings as well, not to root, who runs the
        // install here.
        ASSERT_EQ(::stat((home / ".claude/settings.json.velmoraine-backup").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
    }
    target.remove();
    ASSERT_EQ(::stat(settingsPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ClaudeInstaller, followsASymlinkedSettingsFile) {
    writeText(home / "dotfiles/claude.json", R"({"model":"opus"})");
    fs::create_directories(home / ".claude");
    fs::create_symlink(home / "dotfiles/claude.json", settingsPath());
    installer().install();
    // A rename onto the link's own path would replace the link with a regular file and cut the
    // user's dotfiles off, so the write must go to the link's target.
    EXPECT_TRUE(fs::is_symlink(settingsPath()));
    EXPECT_EQ(Json::parse(readText(home / "dotfiles/claude.json"))["model"], "opus");
    EXPECT_TRUE(installer().isConfigured());
}

TEST_F(ClaudeInstaller, earlierFormsOfOwnEntriesAreRecognised) {
    const auto target = installer();
    // An earlier installation: double-quoted command, a header with another receiver token.
    Json earlier = {{"env", {{"OTEL_EXPORTER_OTLP_LOGS_HEADERS", "Authorization=Bearer " + std::string(64, 'f')}}},
                    {"hooks", Json::object()}};
    // Gives these events one group each in the old form. Events outside presenceEvents stay empty,
    // so the upgrade has to add groups as well as replace them.
    for (const auto event : ClaudeCodeHookInstaller::presenceEvents)
        earlier["hooks"][std::string(event)] = {foreignGroup(target.legacyHookCommand())};
    writeSettings(earlier);
    // Marks the header as ours, in keeping with its token being replaced below instead of left as
    // a user's value.
    writeText(supportPath() / "owned-environment.json", R"(["OTEL_EXPORTER_OTLP_LOGS_HEADERS"])");
    writeText(supportPath() / "velmoraine-claude-event.sh", "#!/bin/sh\n");
    fs::permissions(supportPath() / "velmoraine-claude-event.sh", fs::perms(0755), fs::perm_options::replace);
    // Found but not complete: the commands have the old form, the token differs, and most
    // variables and two of the three copied files are missing.
    EXPECT_TRUE(target.hasInstallation());
    EXPECT_FALSE(target.isConfigured());

    target.install();
    const Json upgraded = settings();
    EXPECT_EQ(upgraded["env"]["OTEL_EXPORTER_OTLP_LOGS_HEADERS"], "Authorization=Bearer " + kToken);
    // Exactly one group per event: the legacy group is replaced, not joined by a second one that
    // would run the script twice.
    for (const auto event : ClaudeCodeHookInstaller::hookEvents)
        EXPECT_EQ(commands(upgraded, std::string(event)), (std::vector<std::vector<std::string>>{{target.hookCommand()}}))
            << event;
    EXPECT_TRUE(target.isConfigured());
}

TEST_F(ClaudeInstaller, statusTellsPresenceFromCompleteness) {
    const auto target = installer();
    target.install();
    Json partial = settings();
    // Presence has to hold without these three events, whereas completeness needs them. Start-up
    // relies on the difference to find an installation worth repairing.
    for (const char* toolEvent : {"PreToolUse", "PostToolUse", "PostToolUseFailure"}) partial["hooks"].erase(toolEvent);
    writeSettings(partial);
    EXPECT_TRUE(target.hasInstallation());
    EXPECT_FALSE(target.isConfigured());

    target.install();
    EXPECT_TRUE(target.isConfigured());
    fs::remove(supportPath() / "velmoraine-cmux-bridge.pl");
    EXPECT_FALSE(target.isConfigured());
    EXPECT_TRUE(target.hasInstallation());

    target.install();
    Json numeric = settings();
    // A number in place of the string "1" makes the file one the installer does not accept. Both
    // queries then answer false instead of throwing, although our hooks are still in it.
    numeric["env"]["CLAUDE_CODE_ENABLE_TELEMETRY"] = 1;
    writeSettings(numeric);
    EXPECT_FALSE(target.isConfigured());
    EXPECT_FALSE(target.hasInstallation());
}

TEST_F(ClaudeInstaller, missingShippedFilesAreNamed) {
    fs::remove(bundleRoot / "share/scripts/velmoraine-cmux-bridge.pl");
    try {
        // The constructor itself checks the bundle, so the object is dropped and install() is not
        // needed to get the error.
        installer();
        ADD_FAILURE();
    } catch (const ClaudeCodeHookInstaller::InstallerError& error) {
        EXPECT_EQ(error.kind(), Kind::missingCmuxBridge);
        // The message is compared word for word, so changing the text in the installer means
        // changing it here.
        EXPECT_STREQ(error.what(), "应用缺少终端连接文件。");
    }
    // Both scripts are missing now, and the event script is the one reported, so it is checked
    // before the bridge.
    fs::remove(bundleRoot / "share/scripts/velmoraine-claude-event.sh");
    try {
        installer();
        ADD_FAILURE();
    } catch (const ClaudeCodeHookInstaller::InstallerError& error) {
        EXPECT_EQ(error.kind(), Kind::missingBundledScript);
    }
}

namespace {

// The support folder after a removal: only Backups and the harmless stand-in script may stay.
std::string claudeLeftovers(const fs::path& support) {
    std::string left;
    // The recursive iterator throws on a missing folder, and a missing folder means nothing was
    // left.
    if (!fs::exists(support)) return left;
    for (auto it = fs::recursive_directory_iterator(support); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == "Backups") {
            // Keeps the walk out of Backups, where removal puts the user's working files on
            // purpose.
            it.disable_recursion_pending();
            continue;
        }
        // Name and contents must both match, so an event script that is still the full one counts
        // as left over.
        const bool neutral = it->path().filename() == "velmoraine-claude-event.sh" &&
                             readText(it->path()) == ClaudeCodeHookInstaller::kNeutralHookScript;
        // Empty folders are not counted. The names are joined so that a failed check shows which
        // files remained.
        if (!it->is_directory() && !neutral) left += it->path().filename().string() + " ";
    }
    return left;
}

// One row of the table: the user's starting point and the kind of interruption.
struct ClaudeInterruptionCase {
    const char* name;
    std::optional<std::string> settings;  // nullopt: no settings file before the first connect
    Interruption interruption;
};

// Not derived from ClaudeInstaller, because the home folder comes from checkEveryInterruption as
// an argument.
class ClaudeInterruption : public ::testing::TestWithParam<ClaudeInterruptionCase> {};

TEST_P(ClaudeInterruption, everyInterruptedConnectIsCompletedOrUndone) {
    const ClaudeInterruptionCase param = GetParam();
    checkEveryInterruption(
        [param](const TemporaryHome& home) {
            const fs::path bundle = home / "bundle";
            writeText(bundle / "share/scripts/velmoraine-claude-event.sh", "#!/bin/sh\nexit 0\n");
            writeText(bundle / "share/scripts/velmoraine-cmux-bridge.pl", "#!/usr/bin/perl\n");
            writeText(bundle / "libexec/claude-event-post", "#!/bin/sh\n");
            fs::permissions(bundle / "libexec/claude-event-post", fs::perms(0755), fs::perm_options::replace);
            // Shared, because the callbacks outlive this function: each holds its own reference
            // and keeps the installer alive as long as drive is in use.
            auto installer = std::make_shared<ClaudeCodeHookInstaller>(
                ClaudeCodeHookInstaller::Bundle{bundle / "share", bundle / "libexec"}, kToken);
            const fs::path settings = home / ".claude/settings.json";
            const fs::path support = home / ".local/share/Velmoraine";
            InterruptibleConnection drive;
            drive.prepareUsersFiles = [param, settings] {
                if (param.settings) writeUsersFile(settings, *param.settings);
            };
            drive.connect = [installer] { installer->install(); };
            // The controller's start-up: a connection found is installed again, and shown by its state.
            drive.restart = [installer] {
                // The result of the repair is ignored here; what counts is the state that
                // isConfigured reports afterwards.
                if (installer->hasInstallation()) succeeds([&] { installer->install(); });
                return installer->isConfigured();
            };
            drive.disconnect = [installer] { installer->remove(); };
            // A partly made connection counts as connected too, so that it cannot pass for a
            // completed removal.
            drive.isConnected = [installer] { return installer->isConfigured() || installer->hasInstallation(); };
            // Removing a record that does not exist yet is no error, so this can run after an
            // interruption at any point.
            drive.loseRecord = [installer] { fs::remove(installer->ownedRecordPath()); };
            drive.ownFolders = {bundle, support};
            drive.leftovers = [support] { return claudeLeftovers(support / "ClaudeCodeHooks"); };
            return drive;
        },
        param.interruption);
}

// Tabs and uneven spacing make the text differ from what a JSON printer would write, so a file
// that was merely rewritten with equal contents is noticed. It also has a variable and a Stop hook
// of the user's.
const std::string kUsersSettings =
    "{\n\t\"model\": \"opus\",\n\t\"env\": {\"MY_OWN\": \"1\"},\n"
    "\t\"hooks\": {\"Stop\": [ { \"hooks\": [ { \"type\": \"command\", \"command\": \"notify-send done\" } ] } ]}\n}\n";

// Two starting points times two kinds of interruption give four tests. Googletest puts the names
// into the test names, so they must be letters, digits or underscores, without blanks.
INSTANTIATE_TEST_SUITE_P(Table, ClaudeInterruption,
                         ::testing::Values(ClaudeInterruptionCase{"usersSettings", kUsersSettings, Interruption::plain},
                                           ClaudeInterruptionCase{"noSettingsFile", std::nullopt, Interruption::plain},
                                           ClaudeInterruptionCase{"usersSettingsRecordLost", kUsersSettings,
                                                                  Interruption::recordLost},
                                           ClaudeInterruptionCase{"noSettingsFileRecordLost", std::nullopt,
                                                                  Interruption::recordLost}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// No settings file at the first connect, the record of owned values lost, a connect and a removal:
// the backup's "there was no file" says every value of ours is ours, the token included.
TEST_F(ClaudeInstaller, aLostRecordOverNoSettingsFileStillTakesOutEveryValueAndTheToken) {
    const auto target = installer();
    target.install();
    fs::remove(supportPath() / "owned-environment.json");
    target.install();
    EXPECT_EQ(ownedRecord(), kAllKeys);
    target.remove();
    // The install created this file, so removal deletes it instead of leaving an empty object
    // behind.
    EXPECT_FALSE(fs::exists(settingsPath()));
}

// Removal on a file system without RENAME_NOREPLACE (NFS, eCryptfs, FUSE) completes.
TEST_F(ClaudeInstaller, removalCompletesWhereRenameCannotRefuseToReplace) {
    const auto target = installer();
    writeSettings({{"model", "opus"}});
    const std::string before = readText(settingsPath());
    target.install();
    {
        // Lives just for this block, so the install before it and the checks after it run with the
        // usual rename.
        RenameWithoutReplaceUnsupported nfs;
        EXPECT_NO_THROW(target.remove());
    }
    EXPECT_EQ(readText(settingsPath()), before);
    EXPECT_FALSE(fs::exists(supportPath() / "owned-environment.json"));
    EXPECT_FALSE(fs::exists(home / ".claude/settings.json.velmoraine-backup"));
}
