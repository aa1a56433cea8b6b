/*
 * Runs the removal of legacy hook entries against files in a temporary home and compares what is
 * left on disk. The tests prepare the hook file or the old script, call removeLegacyHooks and read
 * back the hook file, its backup and the script, often with their modes. Refusals arrive as
 * exceptions and must leave the hook file as it was. Several tests call the removal again, because
 * a repeated run has to leave the backup, the script and the user's bytes as the first run left
 * them.
 */
#include "app/connections/codex/CodexHookInstaller.h"
#include "app/connections/common/JsonTextEdit.h"
#include "app/connections/common/UsersFileFault.h"
#include "tests/app/connections/common/ConnectionTestFiles.h"
#include "tests/app/connections/common/UsersFileShapes.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace quorvin::connections;
using namespace quorvin::testing;
using Json = nlohmann::json;

namespace {

class LegacyCodexHooks : public ::testing::Test {
protected:
    // Members are initialised in this order, and the installer and the three paths are built from
    // home, so home has to stay first.
    TemporaryHome home;
    CodexHookInstaller installer{home.path(), home / "support/Velmoraine"};
    fs::path hookFile = home / ".codex/hooks.json";
    fs::path backup = home / ".codex/hooks.json.velmoraine-removal-backup";
    fs::path script = home / "support/Velmoraine/CodexHooks/velmoraine-event.sh";

    Json entry(const std::string& command) const { return {{"type", "command"}, {"command", command}}; }
    // Takes the command from the installer itself, so the entries planted here match exactly what
    // the removal looks for.
    Json legacyEntry() const { return entry(installer.legacyCommand()); }
};

}  // namespace

TEST_F(LegacyCodexHooks, nothingThereIsNothingToDo) {
    EXPECT_NO_THROW(installer.removeLegacyHooks());
    EXPECT_FALSE(fs::exists(home / ".codex"));
    EXPECT_FALSE(fs::exists(script));
}

TEST_F(LegacyCodexHooks, takesOutOnlyTheEarlierEntries) {
    // A near miss: the bare script path names the same script but is not spelled like the legacy
    // command.
    const std::string unquoted = script.string();
    // Stop mixes both outcomes: its first group loses one entry of two and stays, its second loses
    // its only entry and goes. SessionStart holds the legacy entry twice, so both entries, then
    // the group, then the event key disappear. The PreToolUse entry without a command must be
    // passed over without an error.
    const Json before = {
        {"version", 1},
        {"hooks",
         {{"Stop", {{{"matcher", "*"}, {"hooks", {legacyEntry(), entry("notify")}}}, {{"hooks", {legacyEntry()}}}}},
          {"SessionStart", {{{"hooks", {legacyEntry(), legacyEntry()}}}}},
          {"PreToolUse", {{{"hooks", {entry(unquoted), {{"type", "command"}}}}}}},
          {"PostToolUse", Json::array()}}}};
    writeText(hookFile, before.dump());
    // Set explicitly, so the mode checks below do not depend on the umask: the rewritten file must
    // keep 0644 while the backup is narrowed to 0600.
    fs::permissions(hookFile, fs::perms(0644), fs::perm_options::replace);
    installer.removeLegacyHooks();

    const Json after = Json::parse(readText(hookFile));
    EXPECT_EQ(after["version"], 1);
    EXPECT_EQ(after["hooks"]["Stop"], (Json{{{"matcher", "*"}, {"hooks", {entry("notify")}}}}));
    EXPECT_FALSE(after["hooks"].contains("SessionStart"));
    EXPECT_EQ(after["hooks"]["PostToolUse"], Json::array());  // the user's own empty list stays
    EXPECT_EQ(after["hooks"]["PreToolUse"], before["hooks"]["PreToolUse"]);  // unquoted path is not ours
    EXPECT_EQ(readText(backup), before.dump());
    EXPECT_EQ(modeOf(backup), 0600u);
    EXPECT_EQ(modeOf(hookFile), 0644u);

    // A backup that exists is never replaced.
    writeText(hookFile, Json{{"hooks", {{"Stop", {{{"hooks", {legacyEntry()}}}}}}}}.dump());
    // The only group goes and the Stop key with it, but the hooks object itself stays behind,
    // empty.
    installer.removeLegacyHooks();
    EXPECT_EQ(readText(backup), before.dump());
    EXPECT_EQ(Json::parse(readText(hookFile))["hooks"], Json::object());
}

// Compares raw text rather than parsed JSON, so even a rewrite with the same meaning would fail. A
// file without legacy entries is accepted but gets neither a rewrite nor a backup; a shape that
// does not fit throws.
TEST_F(LegacyCodexHooks, leavesFilesItCannotUnderstandOrWithoutEarlierEntries) {
    struct Case { const char* name; std::string contents; bool refused; };
    const Case cases[] = {
        {"no earlier entry", R"({"hooks":{"Stop":[{"hooks":[{"command":"x"}]}],"Post":[]}})", false},
        {"top-level array", "[]", true},
        {"hooks array", R"({"hooks":[]})", true},
        {"event not array", R"({"hooks":{"Stop":{}}})", true},
        {"empty group", R"({"hooks":{"Stop":[{}]}})", true},
        {"group hooks of strings", R"({"hooks":{"Stop":[{"hooks":["x"]}]}})", true},
    };
    for (const auto& [name, contents, refused] : cases) {
        // Written again for each case, because a run that is not refused may replace the script,
        // as neutralisesTheOldScriptOnce shows.
        writeText(script, "#!/bin/sh\ncurl ...\n");
        writeText(hookFile, contents);
        if (refused) {
            EXPECT_THROW(installer.removeLegacyHooks(), CodexHookInstaller::Failure) << name;
            EXPECT_EQ(readText(script), "#!/bin/sh\ncurl ...\n") << name;  // stopped before the script
        } else {
            EXPECT_NO_THROW(installer.removeLegacyHooks()) << name;
        }
        EXPECT_EQ(readText(hookFile), contents) << name;
        EXPECT_FALSE(fs::exists(backup)) << name;
    }
    // Text that is not JSON at all is reported as UsersFileFault, not as the Failure used for JSON
    // of the wrong shape.
    writeText(hookFile, "{");
    EXPECT_THROW(installer.removeLegacyHooks(), UsersFileFault);
}

TEST_F(LegacyCodexHooks, refusesWhenAnotherProgramWritesMeanwhile) {
    const std::string original = Json{{"hooks", {{"Stop", {{{"hooks", {legacyEntry()}}}}}}}}.dump();
    writeText(hookFile, original);
    // The callback is set on a copy, so the fixture's installer stays without it. It changes the
    // file between the installer's read and its write, which is the window the installer has to
    // notice.
    auto racing = installer;
    racing.beforeHookFileWrite = [&] { writeText(hookFile, R"({"hooks":{}})"); };
    try {
        racing.removeLegacyHooks();
        ADD_FAILURE() << "not refused";
    } catch (const CodexHookInstaller::Failure& failure) {
        EXPECT_EQ(failure.kind(), CodexHookInstaller::Failure::Kind::changedConfiguration);
        EXPECT_STREQ(failure.what(), "Codex Hook 配置同时被其他程序修改，已保留，请重试清理。");
    }
    EXPECT_EQ(readText(hookFile), R"({"hooks":{}})");
    EXPECT_EQ(readText(backup), original);  // the backup written in this run stays
}

TEST_F(LegacyCodexHooks, neutralisesTheOldScriptOnce) {
    writeText(script, "#!/bin/sh\ncurl http://127.0.0.1:46833\n");
    // Starting from 0600 shows that the run itself sets 0755. The second part uses 0700 for the
    // same reason: any rewrite would turn it back into 0755.
    fs::permissions(script, fs::perms(0600), fs::perm_options::replace);
    installer.removeLegacyHooks();
    EXPECT_EQ(readText(script), "#!/bin/sh\n/bin/echo '{}'\n");
    EXPECT_EQ(modeOf(script), 0755u);

    // Already neutral: not rewritten, its mode not touched.
    fs::permissions(script, fs::perms(0700), fs::perm_options::replace);
    installer.removeLegacyHooks();
    EXPECT_EQ(modeOf(script), 0700u);
}

// The clean-up runs at every launch over whatever ~/.codex/hooks.json the user has: it takes out
// only the earlier release's entries and gives back the rest byte for byte (a group with an empty
// list and an empty event list included); a file it cannot edit safely is refused and left as it is.
TEST_F(LegacyCodexHooks, everyShapeOfTheUsersFileKeepsTheUsersBytes) {
    const std::string userFile =
        "{\n  \"hooks\": {\n    \"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": []}],\n    \"Stop\": []\n  }\n}\n";
    // The file as the earlier release left it: its group added for one more event.
    const auto withEarlierEntries = [&](const std::string& text) {
        Json document = Json::parse(text);
        document["hooks"]["SessionStart"] = Json::array({{{"hooks", {legacyEntry()}}}});
        return editedJsonText(text, document);
    };
    // Brackets nested 30000 deep are well-formed JSON, yet the expected outcome is a refusal with
    // the file unchanged.
    std::string deep = "{\"hooks\": {}, \"deep\": " + std::string(30000, '[') + std::string(30000, ']') + "}";
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::optional<std::string> expected;  // the user's bytes afterwards; nullopt: refused, unchanged
        bool anotherOwner = false;
    };
    const Case cases[] = {
        {"the user's own file with earlier entries", [&] { writeText(hookFile, withEarlierEntries(userFile)); }, userFile},
        {"the user's own file alone", [&] { writeText(hookFile, userFile); }, userFile},
        {"byte-order mark", [&] { writeText(hookFile, withEarlierEntries("\xEF\xBB\xBF" + userFile)); },
         "\xEF\xBB\xBF" + userFile},
        {"deep nesting", [&] { writeText(hookFile, deep); }, std::nullopt},
        {"another owner",
         [&] {
             writeText(hookFile, withEarlierEntries(userFile));
             fs::permissions(hookFile, fs::perms(0644), fs::perm_options::replace);
         },
         std::nullopt, true},
        {"linked file",
         [&] {
             writeText(home / "dotfiles/hooks.json", withEarlierEntries(userFile));
             fs::create_symlink("../dotfiles/hooks.json", hookFile);
         },
         userFile},
        {"dangling link", [&] { fs::create_symlink("../dotfiles/hooks.json", hookFile); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the backup along with the hook file, so the check for a missing backup speaks
        // about this case alone.
        fs::remove_all(home / ".codex");
        fs::remove_all(home / "dotfiles");
        fs::create_directories(home / ".codex");
        c.prepare();
        if (c.anotherOwner) {
            if (!canRunAsAnotherUser()) continue;
            // The home goes to the other user while the hook file itself goes to root. The run may
            // therefore read the file, which is 0644, and write in its folder, but does not own
            // the file.
            handOverToAnotherUser(home.path());
            ASSERT_EQ(::lchown(hookFile.c_str(), 0, 0), 0);
        }
        const auto found = fileAsFound(hookFile);
        const bool cleaned = c.anotherOwner ? runAsAnotherUser([&] { return succeeds([&] { installer.removeLegacyHooks(); }); })
                                            : succeeds([&] { installer.removeLegacyHooks(); });
        if (!c.expected) {
            EXPECT_EQ(fileAsFound(hookFile), found);
            EXPECT_EQ(cleaned, c.name == "dangling link");  // nothing there: nothing to refuse
            EXPECT_FALSE(fs::exists(backup));
            continue;
        }
        EXPECT_TRUE(cleaned);
        // Only the bytes may differ from the state found before the run; whatever else fileAsFound
        // records has to compare equal.
        auto expected = found;
        expected.bytes = *c.expected;
        EXPECT_EQ(fileAsFound(hookFile), expected);
        // At the next launch there is nothing left to do.
        installer.removeLegacyHooks();
        EXPECT_EQ(fileAsFound(hookFile), expected);
    }
}
