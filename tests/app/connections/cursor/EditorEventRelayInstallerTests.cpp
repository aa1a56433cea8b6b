/*
 * Connects and disconnects EditorEventRelayInstaller inside a temporary home and compares the hook
 * file and the support folder with what they should hold after each step. In the fixture each call
 * to installer() makes a new object, so a disconnect can rely only on what the connect left on
 * disk: the backup of the hook file, control.json and the copied relay. setEnabled returns an
 * optional error, which the refusal tests inspect directly and the shared shape and interruption
 * checks receive as an exception. A checkpoint callback lets a test change the hook file in the
 * middle of a connect.
 */
#include "app/connections/cursor/EditorEventRelayInstaller.h"
#include "tests/app/connections/common/InterruptedConnection.h"
#include "tests/app/connections/common/UsersFileShapes.h"
#include "tests/common/FileInspection.h"
#include "tests/common/TemporaryHome.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using quorvin::connections::EditorEventRelayInstaller;
using Failure = EditorEventRelayInstaller::Failure;
using nlohmann::json;
using quorvin::testing::TemporaryHome;

namespace {

using quorvin::testing::readText;

// Creates the parent folders if needed and replaces the contents of an existing file, while its
// mode stays as it was.
void spit(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask keeps the permission bits and the set-id and sticky bits and drops the file type.
    // As `info` starts zeroed, a path that cannot be read gives 0, which matches none of the modes
    // expected here.
    return info.st_mode & 07777;
}

// Returns the command's standard output, joined from pieces of up to 511 characters. If the
// command cannot be started the result is empty.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 512> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    if (pipe) ::pclose(pipe);
    return out;
}

class CursorInstaller : public ::testing::Test {
protected:
    CursorInstaller() {
        spit(helper, "#!/bin/sh\necho '{}'\n");
        // The helper has to be executable. The installer copies it, and isConfigured() later
        // demands an executable copy.
        fs::permissions(helper, fs::perms::owner_all);
    }
    EditorEventRelayInstaller installer(EditorEventRelayInstaller::Checkpoint checkpoint = {}) const {
        // The checkpoint is run by the installer during a connect; an empty one does nothing.
        return {hooksFile, support, helper, std::move(checkpoint)};
    }
    json hooks() const { return json::parse(readText(hooksFile)); }
    // Takes the command from the installer itself, so these tests check where entries go and not
    // how the command is quoted. The last test checks the quoting.
    json ownEntry() const { return {{"command", installer().relayCommand()}, {"timeout", 3}}; }

    TemporaryHome home;
    fs::path hooksFile = home / ".cursor/hooks.json";
    fs::path support = home / "data/Velmoraine/EditorEventRelays";
    fs::path helper = home / "bundle/libexec/quorvin/EditorEventRelay";
};

}  // namespace

TEST_F(CursorInstaller, firstConnectCreatesTheHookFileCopyAndControl) {
    ASSERT_EQ(installer().setEnabled(true, 1234.5), std::nullopt);
    const json expected = {{"version", 1},
                           {"hooks", {{"beforeSubmitPrompt", {ownEntry()}}, {"stop", {ownEntry()}}, {"sessionEnd", {ownEntry()}}}}};
    // Compared as parsed JSON, so neither spacing nor the order of keys matters here.
    EXPECT_EQ(hooks(), expected);
    // "since" is the time handed to setEnabled, stored unchanged, fraction included.
    EXPECT_EQ(json::parse(readText(support / "control.json")), (json{{"enabled", true}, {"since", 1234.5}}));
    EXPECT_EQ(modeOf(support), 0700u);
    EXPECT_EQ(modeOf(support / "EditorEventRelay"), 0700u);
    EXPECT_EQ(readText(support / "EditorEventRelay"), readText(helper));
    // An empty backup: there was no hook file, so disconnecting deletes it again.
    EXPECT_EQ(readText(support / "hooks-before-velmoraine.json"), "");
    EXPECT_TRUE(installer().isConfigured());
}

TEST_F(CursorInstaller, reconnectKeepsForeignEntriesInOrderAndOneOwnEntryLast) {
    const json foreignA = {{"command", "/usr/bin/audit-a"}};
    const json foreignB = {{"command", "/usr/bin/audit-b"}, {"timeout", 9}};
    // Same path but quoted differently: not ours, stays.
    const json lookalike = {{"command", (support / "EditorEventRelay").string() + " " + support.string()}};
    // This has no "version" and no "sessionEnd", so both have to be added, while "afterFileEdit"
    // and "custom" are foreign and must pass through untouched.
    const json original = {{"hooks", {{"stop", {foreignA, lookalike, foreignB}}, {"afterFileEdit", {foreignA}}}},
                           {"custom", "kept"}};
    spit(hooksFile, original.dump());
    ASSERT_EQ(installer().setEnabled(true, 1), std::nullopt);
    const std::string firstBackup = readText(support / "hooks-before-velmoraine.json");
    // The second connect finds its own entries already in the file. It must not add another one,
    // and must not save this connected file as the user's original.
    ASSERT_EQ(installer().setEnabled(true, 2), std::nullopt);

    const json result = hooks();
    EXPECT_EQ(result["hooks"]["stop"], (json{foreignA, lookalike, foreignB, ownEntry()}));
    EXPECT_EQ(result["hooks"]["afterFileEdit"], (json{foreignA}));
    EXPECT_EQ(result["hooks"]["sessionEnd"], (json{ownEntry()}));
    EXPECT_EQ(result["custom"], "kept");
    EXPECT_EQ(result["version"], 1);
    EXPECT_EQ(firstBackup, original.dump());
    EXPECT_EQ(readText(support / "hooks-before-velmoraine.json"), original.dump()) << "backup is never replaced";
}

TEST_F(CursorInstaller, anEntryWithOurExactCommandCountsAsOurs) {
    // Two copies of the own entry, with no backup or control file from an earlier connect. The
    // command text alone identifies them, and the connect leaves a single entry.
    spit(hooksFile, json{{"hooks", {{"stop", {ownEntry(), ownEntry()}}}}}.dump());
    ASSERT_EQ(installer().setEnabled(true, 1), std::nullopt);
    EXPECT_EQ(hooks()["hooks"]["stop"], (json{ownEntry()}));
}

TEST_F(CursorInstaller, removalTakesOnlyOwnEntriesAndMovesEventsAside) {
    const json foreign = {{"command", "/usr/bin/audit"}};
    spit(hooksFile, json{{"hooks", {{"stop", {foreign}}}}}.dump());
    ASSERT_EQ(installer().setEnabled(true, 1), std::nullopt);
    // Stands for an event that arrived while connected. The disconnect has to move it aside with
    // its folder and not delete it.
    spit(support / "events/A.json", "{}");
    ASSERT_EQ(installer().setEnabled(false, 2), std::nullopt);

    EXPECT_EQ(hooks(), (json{{"hooks", {{"stop", {foreign}}}}}));  // no "version" before, none after
    // The disconnect also records its own time, so "since" goes from 1 to 2.
    EXPECT_EQ(json::parse(readText(support / "control.json")), (json{{"enabled", false}, {"since", 2}}));
    EXPECT_FALSE(fs::exists(support / "events"));
    ASSERT_TRUE(fs::exists(support / "Backups"));
    // Takes the first entry without checking for an end, which is sound only because this single
    // disconnect is the sole source of entries in Backups.
    const auto aside = fs::directory_iterator(support / "Backups")->path();
    EXPECT_TRUE(fs::exists(aside / "events/A.json"));
    EXPECT_FALSE(installer().isConfigured());
}

// Connecting adds "version" and "hooks" where they are missing; disconnecting takes away only what
// connecting added, so the file comes back byte for byte.
TEST_F(CursorInstaller, connectThenDisconnectGivesBackTheFileWithOrWithoutItsMembers) {
    // Between them the texts lack one member, both or neither, and some hold empty objects or
    // lists. Those empty ones belong to the user, so taking out the own entries must not also drop
    // a list that becomes empty again.
    for (const std::string original : {"{}", "{\"version\": 1}", "{\"hooks\":{}}", "{\n  \"version\": 1,\n  \"hooks\": {}\n}",
                                       "{\"hooks\": {\"stop\": [{\"command\": \"mine\"}]}}",
                                       "{\"version\": 1, \"hooks\": {\"stop\": [], \"sessionEnd\": []}}"}) {
        SCOPED_TRACE(original);
        // Removes the previous text's backup, which is never replaced and would otherwise be taken
        // for the original of this one.
        fs::remove_all(support);
        spit(hooksFile, original);
        ASSERT_EQ(installer().setEnabled(true, 1), std::nullopt);
        ASSERT_EQ(installer().setEnabled(false, 2), std::nullopt);
        EXPECT_EQ(readText(hooksFile), original);
    }
}

// The hook files users really have; the user's own file holds an empty event list, which must
// survive. A link is refused (its target is not followed), also one whose target is missing.
TEST_F(CursorInstaller, everyShapeOfTheUsersFileComesBackAsFound) {
    const std::string userFile = "{\n  \"version\": 1,\n  \"hooks\": {\n    \"stop\": [],\n"
                                 "    \"afterFileEdit\": [{\"command\": \"./format.sh\"}]\n  }\n}\n";
    auto shapes = quorvin::testing::usersFileShapes(userFile, EditorEventRelayInstaller::kMaximumConfigurationBytes);
    for (auto& shape : shapes) {
        if (shape.name == "dangling link") shape.refused = true;
    }
    for (const auto& shape : shapes) {
        // The folders are cleared for every shape, so neither a file nor a backup from the
        // previous one can affect the next.
        fs::remove_all(home / ".cursor");
        fs::remove_all(home / "dotfiles");
        fs::remove_all(support);
        const auto target = installer();
        // The shared check learns of a refusal through an exception, so a returned error is turned
        // into one.
        const auto orThrow = [](std::optional<EditorEventRelayInstaller::Error> error) {
            if (error) throw std::runtime_error(error->description);
        };
        quorvin::testing::checkUsersFileShape(shape, home.path(), hooksFile,
                                              {[&] { orThrow(target.setEnabled(true, 1)); },
                                               [&] { orThrow(target.setEnabled(false, 2)); },
                                               [&] { return target.isConfigured(); }});
    }
}

// Without a hook file and without any connection before (no file saved as found), a removal has
// nothing to take out: it creates no hook file the user never had.
TEST_F(CursorInstaller, removalWithoutAHookFileCreatesNone) {
    ASSERT_EQ(installer().setEnabled(false, 5), std::nullopt);
    // symlink_status does not follow links, so a dangling link left at this path would also be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(hooksFile)));
}

struct CursorInterruptionCase {
    const char* name;
    std::optional<std::string> hooksFile;  // nullopt: none before the first connect
    quorvin::testing::Interruption interruption;
};

class CursorInterruption : public ::testing::TestWithParam<CursorInterruptionCase> {};

TEST_P(CursorInterruption, everyInterruptedConnectIsCompletedOrUndone) {
    const CursorInterruptionCase param = GetParam();
    quorvin::testing::checkEveryInterruption(
        [param](const TemporaryHome& home) {
            const fs::path helper = home / "bundle/EditorEventRelay";
            spit(helper, "#!/bin/sh\necho '{}'\n");
            fs::permissions(helper, fs::perms::owner_all);
            const fs::path file = home / ".cursor/hooks.json";
            const fs::path support = home / ".local/share/Velmoraine/EditorEventRelays";
            // Shared, because the callbacks below outlive this function and all of them need the
            // same installer.
            auto installer = std::make_shared<EditorEventRelayInstaller>(file, support, helper);
            const auto orThrow = [](std::optional<EditorEventRelayInstaller::Error> error) {
                if (error) throw std::runtime_error(error->description);
            };
            quorvin::testing::InterruptibleConnection drive;
            drive.prepareUsersFiles = [param, file] {
                // With nullopt nothing is written and the first connect starts without a hook
                // file.
                if (param.hooksFile) spit(file, *param.hooksFile);
            };
            drive.connect = [installer, orThrow] { orThrow(installer->setEnabled(true, 1)); };
            // No repair at start: the controller shows what the files say.
            drive.restart = [installer] { return installer->isConfigured(); };
            drive.disconnect = [installer, orThrow] { orThrow(installer->setEnabled(false, 2)); };
            drive.isConnected = [installer] { return installer->isConfigured(); };
            // Takes away the saved copy of the user's file, to see what a disconnect does without
            // it.
            drive.loseRecord = [support] { fs::remove(support / "hooks-before-velmoraine.json"); };
            drive.ownFolders = {home / "bundle", home / ".local/share/Velmoraine"};
            // Lists the names that a disconnect should not have left in the support folder, each
            // followed by a space. An empty string means that nothing is left over.
            drive.leftovers = [support] {
                std::string left;
                for (const auto& entry : fs::directory_iterator(support)) {
                    const auto name = entry.path().filename().string();
                    // The switched-off control file and the relay copy stay in the own folder.
                    if (name == "Backups" || name == "EditorEventRelay") continue;
                    // The control file is excused only while it says false. One that still says
                    // true is reported, because the relay would then still be switched on.
                    if (name == "control.json" && json::parse(readText(entry.path()))["enabled"] == false) continue;
                    left += name + " ";
                }
                return left;
            };
            return drive;
        },
        param.interruption);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CursorInterruption,
    ::testing::Values(CursorInterruptionCase{"usersHookFile",
                                             "{\n  \"version\": 1,\n  \"hooks\": {\"stop\": [{\"command\": \"./mine.sh\"}]}\n}\n",
                                             quorvin::testing::Interruption::plain},
                      CursorInterruptionCase{"noHookFile", std::nullopt, quorvin::testing::Interruption::plain}),
    [](const auto& info) { return std::string(info.param.name); });

// Removal on a file system without RENAME_NOREPLACE (NFS, eCryptfs, FUSE) completes, and a retry
// leaves no empty move-aside folder behind.
TEST_F(CursorInstaller, removalCompletesWhereRenameCannotRefuseToReplace) {
    spit(hooksFile, "{\"hooks\": {}}");
    ASSERT_EQ(installer().setEnabled(true, 1), std::nullopt);
    spit(support / "events/1.json", "{}");
    {
        // Takes effect for as long as it lives, so the braces limit it to the disconnect and the
        // checks below run with normal renames.
        quorvin::testing::RenameWithoutReplaceUnsupported nfs;
        EXPECT_EQ(installer().setEnabled(false, 2), std::nullopt);
    }
    EXPECT_EQ(readText(hooksFile), "{\"hooks\": {}}");
    EXPECT_FALSE(fs::exists(support / "events"));
    EXPECT_FALSE(fs::exists(support / "hooks-before-velmoraine.json"));
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(support / "Backups")) folders += !fs::is_empty(entry.path());
    EXPECT_EQ(folders, 1u);
}

TEST_F(CursorInstaller, refusalsWriteNothing) {
    struct Case {
        std::string name;
        std::string contents;
        Failure failure;
    };
    const std::string padding(1048576, ' ');
    // {"hooks":{}} is 12 characters long, and dropping 12 of the 1,048,576 spaces makes the whole
    // exactly 1 MiB. Trailing spaces are valid JSON, so size is the only thing that can be wrong;
    // the table adds one more space to go over.
    const std::string bigButValid = R"({"hooks":{}})" + padding.substr(12);
    const std::vector<Case> cases = {
        {"version2", R"({"version":2})", Failure::invalidConfiguration},
        {"versionText", R"({"version":"1"})", Failure::invalidConfiguration},
        {"topArray", "[]", Failure::invalidConfiguration},
        {"hooksArray", R"({"hooks":[]})", Failure::invalidConfiguration},
        {"eventNotArray", R"({"hooks":{"stop":{}}})", Failure::invalidConfiguration},
        {"entryNotObject", R"({"hooks":{"stop":["x"]}})", Failure::invalidConfiguration},
        {"notJson", "{", Failure::json},
        {"overOneMiB", bigButValid + " ", Failure::invalidConfiguration},
    };
    for (const auto& c : cases) {
        spit(hooksFile, c.contents);
        const auto error = installer().setEnabled(true, 1);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->failure, c.failure) << c.name;
        EXPECT_EQ(readText(hooksFile), c.contents) << c.name;
        // The hook file is checked before anything is created, so a refused connect does not even
        // make the support folder. This also means that the cases need no cleaning up between
        // them.
        EXPECT_FALSE(fs::exists(support)) << c.name;
    }
    // Exactly 1 MiB is read; connecting would grow it past what could be read back to disconnect.
    spit(hooksFile, bigButValid);
    ASSERT_EQ(bigButValid.size(), 1048576u);
    // Reading accepts the file at the limit, so the failure that follows comes from the size of
    // the text to be written and not from the size of the text read.
    EXPECT_TRUE(installer().readConfiguration().configuration);
    const auto grown = installer().setEnabled(true, 1);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->failure, Failure::fileSystem);
    EXPECT_EQ(readText(hooksFile), bigButValid);

    const auto link = home / "elsewhere.json";
    spit(link, "{}");
    fs::remove(hooksFile);
    fs::create_symlink(link, hooksFile);
    // The target holds a valid {}, so it is the link itself that is refused.
    EXPECT_EQ(installer().readConfiguration().error->failure, Failure::invalidConfiguration);

    // Removes the link and not its target.
    fs::remove(hooksFile);
    // Clears what the earlier attempts may have put there, so that the last check speaks for the
    // missing helper alone.
    fs::remove_all(support);
    fs::remove(helper);
    const auto missing = installer().setEnabled(true, 1);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->failure, Failure::missingHelper);
    EXPECT_EQ(missing->description, "缺少 Cursor 事件助手");
    EXPECT_FALSE(fs::exists(hooksFile));
    EXPECT_FALSE(fs::exists(support));
}

TEST_F(CursorInstaller, aHookFileChangedMeanwhileIsLeftAsTheOtherProgramWroteIt) {
    spit(hooksFile, R"({"hooks":{}})");
    // The checkpoint plays another program that saves the file while the connect is under way.
    // Both texts are valid JSON, so just the comparison with what was read first can reveal the
    // change.
    const auto changed = installer([&] { spit(hooksFile, R"({"hooks":{"stop":[]}})"); }).setEnabled(true, 1);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->failure, Failure::changedConfiguration);
    EXPECT_EQ(changed->description, "Cursor 配置刚被修改，请重试");
    EXPECT_EQ(readText(hooksFile), R"({"hooks":{"stop":[]}})");
    // The failed connect leaves the control file switched off and without a "since", so no relay
    // treats the connection as live.
    EXPECT_EQ(json::parse(readText(support / "control.json")), (json{{"enabled", false}}));
    EXPECT_FALSE(installer().isConfigured());

    fs::remove(hooksFile);
    // Here there was no file when the connect began. One that appears meanwhile has to be treated
    // like a changed one, not overwritten as if the place were still free.
    const auto appeared = installer([&] { spit(hooksFile, "{}"); }).setEnabled(true, 1);
    ASSERT_TRUE(appeared);
    EXPECT_EQ(appeared->failure, Failure::changedConfiguration);
}

TEST_F(CursorInstaller, configuredNeedsControlOnAndAnExecutableCopy) {
    ASSERT_EQ(installer().setEnabled(true, 1), std::nullopt);
    ASSERT_TRUE(installer().isConfigured());
    spit(support / "control.json", R"({"enabled":false,"since":1})");
    EXPECT_FALSE(installer().isConfigured());
    // Switching the control file back on makes the installer count as configured again, which
    // shows that the flag alone caused the false above. The next step can then test the copy's
    // mode by itself.
    spit(support / "control.json", R"({"enabled":true,"since":1})");
    ASSERT_TRUE(installer().isConfigured());
    fs::permissions(support / "EditorEventRelay", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(installer().isConfigured());
}

TEST_F(CursorInstaller, hookFileModeIsKeptOnRewrite) {
    spit(hooksFile, "{}");
    fs::permissions(hooksFile, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(installer().setEnabled(true, 1), std::nullopt);
    // A newly created file would commonly get 0644 from the umask, so 0600 shows that the old mode
    // was carried over to the rewritten file.
    EXPECT_EQ(modeOf(hooksFile), 0600u);
}

TEST(CursorRelayCommand, quotedPathsSplitIntoExactlyTwoShellArguments) {
    // The paths hold the characters a shell treats specially: a single quote, a space, a double
    // quote, a dollar sign, backticks and a backslash. One path ends in a lone quote.
    for (const std::string support : {"/home/o'brien/App Support/Relays", "/tmp/a\"b$c`d`\\e", "/tmp/'"}) {
        // None of these paths has to exist, since just the command text is used.
        const EditorEventRelayInstaller installer("/x/hooks.json", support, "/x/helper");
        // The outer shell splits the relay command, and the inner one prints how many arguments it
        // got and then each of them, with a bar after every item. The word sh before the command
        // becomes $0 and is not counted. For /tmp/' the result is
        // 2|/tmp/'/EditorEventRelay|/tmp/'| and a split or expanded path would change the number
        // or the text.
        const std::string out =
            run("/bin/sh -c 'set -- \"$@\"; printf \"%s|\" \"$#\" \"$@\"' sh " + installer.relayCommand());
        EXPECT_EQ(out, "2|" + support + "/EditorEventRelay|" + support + "|") << support;
    }
}
