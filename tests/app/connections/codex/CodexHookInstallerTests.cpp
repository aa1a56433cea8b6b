#include "app/connections/codex/CodexHookInstaller.h"
#include "tests/app/connections/common/ConnectionTestFiles.h"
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
    TemporaryHome home;
    CodexHookInstaller installer{home.path(), home / "support/Velmoraine"};
    fs::path hookFile = home / ".codex/hooks.json";
    fs::path backup = home / ".codex/hooks.json.velmoraine-removal-backup";
    fs::path script = home / "support/Velmoraine/CodexHooks/velmoraine-event.sh";

    Json entry(const std::string& command) const { return {{"type", "command"}, {"command", command}}; }
    Json legacyEntry() const { return entry(installer.legacyCommand()); }
};

}  // namespace

TEST_F(LegacyCodexHooks, nothingThereIsNothingToDo) {
    EXPECT_NO_THROW(installer.removeLegacyHooks());
    EXPECT_FALSE(fs::exists(home / ".codex"));
    EXPECT_FALSE(fs::exists(script));
}

TEST_F(LegacyCodexHooks, takesOutOnlyTheEarlierEntries) {
    const std::string unquoted = script.string();
    const Json before = {
        {"version", 1},
        {"hooks",
         {{"Stop", {{{"matcher", "*"}, {"hooks", {legacyEntry(), entry("notify")}}}, {{"hooks", {legacyEntry()}}}}},
          {"SessionStart", {{{"hooks", {legacyEntry(), legacyEntry()}}}}},
          {"PreToolUse", {{{"hooks", {entry(unquoted), {{"type", "command"}}}}}}},
          {"PostToolUse", Json::array()}}}};
    writeText(hookFile, before.dump());
    fs::permissions(hookFile, fs::perms(0644), fs::perm_options::replace);
    installer.removeLegacyHooks();

    const Json after = Json::parse(readText(hookFile));
    EXPECT_EQ(after["version"], 1);
    EXPECT_EQ(after["hooks"]["Stop"], (Json{{{"matcher", "*"}, {"hooks", {entry("notify")}}}}));
    EXPECT_FALSE(after["hooks"].contains("SessionStart"));
    EXPECT_FALSE(after["hooks"].contains("PostToolUse"));      // empty: dropped once something changed
    EXPECT_EQ(after["hooks"]["PreToolUse"], before["hooks"]["PreToolUse"]);  // unquoted path is not ours
    EXPECT_EQ(readText(backup), before.dump());
    EXPECT_EQ(modeOf(backup), 0600u);
    EXPECT_EQ(modeOf(hookFile), 0644u);

    // A backup that exists is never replaced.
    writeText(hookFile, Json{{"hooks", {{"Stop", {{{"hooks", {legacyEntry()}}}}}}}}.dump());
    installer.removeLegacyHooks();
    EXPECT_EQ(readText(backup), before.dump());
    EXPECT_EQ(Json::parse(readText(hookFile))["hooks"], Json::object());
}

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
    writeText(hookFile, "{");
    EXPECT_THROW(installer.removeLegacyHooks(), nlohmann::json::parse_error);
}

TEST_F(LegacyCodexHooks, refusesWhenAnotherProgramWritesMeanwhile) {
    const std::string original = Json{{"hooks", {{"Stop", {{{"hooks", {legacyEntry()}}}}}}}}.dump();
    writeText(hookFile, original);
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
    fs::permissions(script, fs::perms(0600), fs::perm_options::replace);
    installer.removeLegacyHooks();
    EXPECT_EQ(readText(script), "#!/bin/sh\n/bin/echo '{}'\n");
    EXPECT_EQ(modeOf(script), 0755u);

    // Already neutral: not rewritten, its mode not touched.
    fs::permissions(script, fs::perms(0700), fs::perm_options::replace);
    installer.removeLegacyHooks();
    EXPECT_EQ(modeOf(script), 0700u);
}
