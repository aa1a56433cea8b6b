// The shared layout of the desktop plugin: the hook command and its quoting, the earlier node form,
// the file helpers' limits and refusals, and the read-only checks of the plugin, the application,
// the hook program's reports and the hook log.
#include "app/connections/codex-desktop/DesktopConnectionPreflight.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/support/XdgPaths.h"
#include "tests/app/connections/codex-desktop/DesktopPluginFixture.h"

namespace quorvin::testing {
namespace {

using connections::DesktopPluginInstaller;
using connections::parseLeadingQuotedPath;

// A nullopt path stands for a command whose leading word must not be accepted.
struct QuotedCase {
    std::string command;
    std::optional<std::string> path;
};

// Each row is a case of its own, so one wrong answer does not hide the others.
class LeadingQuotedPathTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(LeadingQuotedPathTest, readsTheLeadingSingleQuotedWord) {
    EXPECT_EQ(parseLeadingQuotedPath(GetParam().command), GetParam().path);
}

// A path is returned when it is absolute, closed by its quote and followed by a blank. In the
// second row '\'' closes the quote, adds an escaped quote and opens the next one, so the word
// reads /a/it's/node. The refused rows break one condition each: nothing after the quote, a letter
// directly after it, a relative path, no quotes, and a quote that is never closed.
INSTANTIATE_TEST_SUITE_P(Table, LeadingQuotedPathTest,
                         ::testing::Values(QuotedCase{"'/usr/bin/node' x", "/usr/bin/node"},
                                           QuotedCase{R"('/a/it'\''s/node' x)", "/a/it's/node"},
                                           QuotedCase{"'/usr/bin/node'", std::nullopt},
                                           QuotedCase{"'/usr/bin/node'x", std::nullopt},
                                           QuotedCase{"'usr/bin/node' x", std::nullopt},
                                           QuotedCase{"/usr/bin/node x", std::nullopt},
                                           QuotedCase{"'/never closed", std::nullopt}));

// A catalogue's name is the user's text of any length: a very long one is still judged, whole, by
// its characters alone (ASCII letters, digits, "_" and "-").
TEST(CatalogueNameTest, isJudgedByEveryCharacterWhateverItsLength) {
    const std::string longName(500000, 'a');
    struct Case {
        const char* what;
        nlohmann::json name;
        bool acceptable;
    };
    // The long refused names have their one bad character at the very end or the very start, so a
    // check that stops early or skips the first character would accept them. "personal\n" catches
    // a pattern whose end also matches before a final line end.
    const Case cases[] = {
        {"personal", "personal", true},
        {"every allowed kind", "Team_2-x", true},
        {"one character", "-", true},
        {"500,000 letters", longName, true},
        {"500,000 letters and a blank at the end", longName + " ", false},
        {"a blank at the start of 500,000 letters", " " + longName, false},
        {"empty", "", false},
        {"a blank inside", "my plugins", false},
        {"a line end after it", "personal\n", false},
        {"a dot", "team.one", false},
        {"a letter beyond ASCII", "caf\u00e9", false},
        {"a number", 7, false},
    };
    for (const auto& [what, name, acceptable] : cases) {
        SCOPED_TRACE(what);
        // The empty plugins array is acceptable by itself, so the name alone decides the result. A
        // name that is not a string, such as 7, has to give false and not an exception.
        EXPECT_EQ(connections::isAcceptableCatalogue({{"name", name}, {"plugins", nlohmann::json::array()}}), acceptable);
    }
}

class DesktopPluginLayoutTest : public DesktopPluginFixture {
protected:
    std::string validationFolder() const { return installer.validationDirectory().string(); }
    // Builds the earlier node command: the node path, the script below a literal ${PLUGIN_ROOT},
    // and the validation folder. Neither path is escaped here, so both must be free of single
    // quotes.
    std::string legacyCommand(const std::string& node) const {
        return "'" + node + "' \"${PLUGIN_ROOT}/scripts/desktop-experiment-hook.mjs\" '" + validationFolder() + "'";
    }
};

TEST_F(DesktopPluginLayoutTest, hookCommandQuotesTheValidationFolderAndItsQuotes) {
    EXPECT_EQ(installer.hookCommand(), "\"${PLUGIN_ROOT}/scripts/DesktopHook\" '" + validationFolder() + "'");
    // The home and the data folder both contain a quote. The validation folder is placed below the
    // fourth argument.
    const DesktopPluginInstaller quoted("/home/o'neil", resources, helper, "/home/o'neil/.local/share/Velmoraine");
    // After C++ unescaping, o'neil is expected as o'\''neil, which a shell reads back as the same
    // name inside one argument.
    EXPECT_EQ(quoted.hookCommand(),
              "\"${PLUGIN_ROOT}/scripts/DesktopHook\" '/home/o'\\''neil/.local/share/Velmoraine/DesktopPluginValidation'");
    // The document is the map of events itself. In the installed hooks.json the events stand one
    // level deeper, under "hooks".
    const auto document = DesktopPluginInstaller::hooksDocument("cmd");
    EXPECT_EQ(document.size(), 7u);
    // The anchors make the pattern match whole tool names. Without them request_user_input would
    // also match inside a longer name.
    EXPECT_EQ(document["PreToolUse"][0]["matcher"], "^(request_user_input_async|request_user_input|AskUserQuestion)$");
    // Stop concerns no tool, so its entry must leave the matcher key out altogether.
    EXPECT_FALSE(document["Stop"][0].contains("matcher"));
    EXPECT_EQ(document["Stop"][0]["hooks"][0], (nlohmann::json{{"type", "command"}, {"command", "cmd"}, {"timeout", 3}}));
}

TEST_F(DesktopPluginLayoutTest, earlierNodeFormIsRecognisedOnlyExactly) {
    // Recognition takes a whole hooks document, not a single command, and hands back the node path
    // out of it.
    const auto form = DesktopPluginInstaller::hooksDocument(legacyCommand("/opt/tools/node"));
    EXPECT_EQ(installer.legacyNodeExecutable(form), "/opt/tools/node");

    // Each variant departs from the exact form in one respect: Stop's entry placed under
    // PostToolUse, the matcher gone, a timeout of 5 in place of 3, an executable called nodejs, a
    // relative node path, and the current DesktopHook command. A near match must give nullopt, so
    // that a document changed by hand is not taken for the earlier form.
    auto extraKey = form;
    extraKey["PostToolUse"] = form["Stop"];
    auto noMatcher = form;
    noMatcher["PreToolUse"][0].erase("matcher");
    auto otherTimeout = form;
    otherTimeout["Stop"][0]["hooks"][0]["timeout"] = 5;
    for (const auto& hooks : {extraKey, noMatcher, otherTimeout, DesktopPluginInstaller::hooksDocument(legacyCommand("/opt/tools/nodejs")),
                              DesktopPluginInstaller::hooksDocument("'opt/node' \"${PLUGIN_ROOT}/scripts/desktop-experiment-hook.mjs\" '" +
                                                                   validationFolder() + "'"),
                              DesktopPluginInstaller::hooksDocument(installer.hookCommand())}) {
        EXPECT_EQ(installer.legacyNodeExecutable(hooks), std::nullopt) << hooks.dump();
    }
}

TEST_F(DesktopPluginLayoutTest, readLimitsStopJustBelowTheBound) {
    // The bound itself is already refused: 1048575 bytes are read and 1048576 are not. DesktopHook
    // has a larger bound and behaves the same way, with 16777215 read and 16777216 refused.
    writeText(home / "plugin.json", std::string(1048575, ' '));
    EXPECT_EQ(DesktopPluginInstaller::readRegularFile(home / "plugin.json").size(), 1048575u);
    writeText(home / "plugin.json", std::string(1048576, ' '));
    EXPECT_EQ(refusal([&] { DesktopPluginInstaller::readRegularFile(home / "plugin.json"); }),
              "桌面连接文件类型或大小异常；未更新原文件。");
    fs::create_directories(home / "big");
    // resize_file needs an existing file, so the comma expression writes an empty one first and
    // then passes its path on. Growing the file this way fills it with zero bytes without building
    // a 16 MiB string.
    fs::resize_file((writeText(home / "big/DesktopHook", ""), home / "big/DesktopHook"), 16777215);
    EXPECT_EQ(DesktopPluginInstaller::readRegularFile(home / "big/DesktopHook").size(), 16777215u);
    fs::resize_file(home / "big/DesktopHook", 16777216);
    EXPECT_EQ(refusal([&] { DesktopPluginInstaller::readRegularFile(home / "big/DesktopHook"); }),
              "桌面连接文件类型或大小异常；未更新原文件。");
}

TEST_F(DesktopPluginLayoutTest, fileHelpersRefuseLinksFoldersAndNonObjects) {
    // An array is valid JSON but not an object, so it gets the general text and no position.
    writeText(home / "a.json", "[1]");
    EXPECT_EQ(refusal([&] { DesktopPluginInstaller::readJSONObject(home / "a.json"); }),
              "连接配置不是有效 JSON；保留原文件，请在诊断中检查。");
    // Text that is not JSON is named with where it breaks, as every connection names the user's file.
    writeText(home / "b.json", "{\n  \"a\": ,\n}");
    try {
        (void)DesktopPluginInstaller::readJSONObject(home / "b.json");
        ADD_FAILURE() << "parsed";
    } catch (const connections::UsersFileFault& fault) {
        // In the second line, two blanks, "a", the colon and a blank take up columns 1 to 7, so
        // the unexpected comma is at column 8. The home folder is shown as ~.
        EXPECT_EQ(std::string(fault.what()), "无法读取 ~/b.json：第 2 行第 8 列不是有效的 JSON。Quorvin 没有修改任何文件。");
    }
    writeText(home / "c.json", "{}");
    // The target holds a valid object, so the link alone is the reason for the refusal.
    fs::create_symlink(home / "c.json", home / "link.json");
    EXPECT_EQ(refusal([&] { DesktopPluginInstaller::readJSONObject(home / "link.json"); }),
              "连接配置不是有效 JSON；保留原文件，请在诊断中检查。");
    // A missing file is an ordinary answer here, while something at the path that is not a regular
    // file is an error. readRegularFile, at the end of this test, throws for a missing file
    // instead.
    EXPECT_EQ(DesktopPluginInstaller::readExistingRegularFile(home / "missing"), std::nullopt);
    EXPECT_EQ(refusal([&] { DesktopPluginInstaller::readExistingRegularFile(home / "link.json"); }),
              "桌面连接资源不是普通文件；已保留，请手动确认。");
    EXPECT_EQ(refusal([&] { DesktopPluginInstaller::readExistingRegularFile(home / "bundle"); }),
              "桌面连接资源不是普通文件；已保留，请手动确认。");
    EXPECT_THROW(DesktopPluginInstaller::readRegularFile(home / "missing"), fs::filesystem_error);
}

TEST_F(DesktopPluginLayoutTest, jsonWriterCreatesPrivateParentsAndKeepsAnExistingParentsMode) {
    // The keys are given as b, a and expected as a, b, because nlohmann::json keeps object keys
    // sorted. The text is indented by two blanks and has no line end after the last brace.
    DesktopPluginInstaller::writeJSONObject({{"b", 1}, {"a", 2}}, home / "new/deeper/file.json");
    EXPECT_EQ(modeOf(home / "new"), 0700u);
    EXPECT_EQ(modeOf(home / "new/deeper"), 0700u);
    EXPECT_EQ(readText(home / "new/deeper/file.json"), "{\n  \"a\": 2,\n  \"b\": 1\n}");
    fs::create_directories(home / "open");
    // The mode is set explicitly because create_directories lets the umask decide it.
    fs::permissions(home / "open", fs::perms(0755));
    DesktopPluginInstaller::writeJSONObject({{"a", 1}}, home / "open/file.json");
    EXPECT_EQ(modeOf(home / "open"), 0755u);
}

TEST_F(DesktopPluginLayoutTest, linkCheckPassesWithoutLocationsAndRefusesEachLinkedOne) {
    // In a home without these folders there is nothing to refuse, so a first install can pass the
    // check.
    EXPECT_NO_THROW(installer.checkNoSymbolicLinks());
    for (const std::string relative : {"plugins", "plugins/velmoraine-desktop-connection",
                                       "plugins/velmoraine-desktop-connection/scripts",
                                       "plugins/velmoraine-desktop-connection/.codex-plugin",
                                       "plugins/velmoraine-desktop-connection/hooks", ".agents", ".agents/plugins"}) {
        // A new home for each location means that exactly one link exists at a time and the
        // refusal can be traced to it.
        TemporaryHome other;
        const DesktopPluginInstaller probe(other.path(), resources, helper);
        // The parents are real folders and the target exists, so the last part of the path is the
        // single irregular thing. For "plugins" the parent is the home itself.
        fs::create_directories((other / relative).parent_path());
        fs::create_directories(other / "target");
        fs::create_directory_symlink(other / "target", other / relative);
        EXPECT_EQ(refusal([&] { probe.checkNoSymbolicLinks(); }), "桌面连接目录使用了符号链接；未更新，请先检查原文件。")
            << relative;
    }
}

// A plugin folder written by the install, with edits applied by each case.
class PluginCheckTest : public DesktopPluginLayoutTest {
protected:
    void SetUp() override { installer.install(); }
    // Replaces the command of the event's first hook and leaves its matcher, its timeout and the
    // other events alone. The event must be one the install wrote: operator[] would silently add a
    // missing one.
    void setCommand(const std::string& event, const std::string& command) {
        auto document = nlohmann::json::parse(readText(plugin() / "hooks/hooks.json"));
        document["hooks"][event][0]["hooks"][0]["command"] = command;
        writeText(plugin() / "hooks/hooks.json", document.dump());
    }
    // nullopt means that no problem was found; otherwise the text is the one shown to the user.
    std::optional<std::string> check() const { return connections::validateDesktopPlugin(plugin()); }
};

TEST_F(PluginCheckTest, reportsTheFirstProblemOfHooksProgramAndScripts) {
    EXPECT_EQ(check(), std::nullopt);
    setCommand("Stop", "\"${PLUGIN_ROOT}/scripts/DesktopHook\" '/edited/folder'");
    EXPECT_EQ(check(), std::nullopt) << "the argument is not examined";

    // /bin/sh takes the place of node as an absolute path to an existing executable, so the absent
    // scripts are what gets reported. One event in the node form is enough to require them.
    setCommand("PreToolUse", legacyCommand("/bin/sh"));
    EXPECT_EQ(check(), "桌面插件脚本缺失 · 请检查桌面连接插件");
    // Both scripts are empty: their presence is checked, not their content.
    writeText(plugin() / "scripts/desktop-experiment-hook.mjs", "");
    writeText(plugin() / "scripts/desktop-hook-probe.mjs", "");
    EXPECT_EQ(check(), std::nullopt);
    setCommand("PreToolUse", legacyCommand("/missing/node"));
    EXPECT_EQ(check(), "桌面 Node 不可用：/missing/node · 请检查旧版桌面连接插件");
    // This command is neither the DesktopHook form nor one that starts with a quoted path, so no
    // program can be found in it to check.
    setCommand("PreToolUse", "node script.mjs");
    EXPECT_EQ(check(), "桌面插件命令格式无法验证 · 请检查桌面连接插件");

    // Back to the current form, so that the following results depend on the program file. A link
    // is refused even though its target is the working program.
    setCommand("PreToolUse", installer.hookCommand());
    fs::rename(plugin() / "scripts/DesktopHook", plugin() / "scripts/real");
    fs::create_symlink(plugin() / "scripts/real", plugin() / "scripts/DesktopHook");
    EXPECT_EQ(check(), "桌面连接组件缺失或无法执行 · 请检查桌面连接插件");
    fs::remove(plugin() / "scripts/DesktopHook");
    fs::rename(plugin() / "scripts/real", plugin() / "scripts/DesktopHook");
    // The program is a regular file again but has lost its execute bits, which gives the same text
    // as a link.
    fs::permissions(plugin() / "scripts/DesktopHook", fs::perms(0600));
    EXPECT_EQ(check(), "桌面连接组件缺失或无法执行 · 请检查桌面连接插件");

    // Hooks that are an object without any command give the format text. Hooks of the wrong type,
    // a file above the size limit and a missing folder give the text that asks for a new
    // installation.
    writeText(plugin() / "hooks/hooks.json", R"({"hooks": {"SessionStart": []}})");
    EXPECT_EQ(check(), "桌面插件命令格式无法验证 · 请检查桌面连接插件");
    writeText(plugin() / "hooks/hooks.json", R"({"hooks": []})");
    EXPECT_EQ(check(), "未找到有效桌面插件配置 · 请重新安装桌面连接插件");
    // The padding string alone is 65536 characters long, so the file is larger than that while
    // still being valid JSON.
    writeText(plugin() / "hooks/hooks.json", R"({"hooks": {}, "pad": ")" + std::string(65536, 'x') + "\"}");
    EXPECT_EQ(check(), "未找到有效桌面插件配置 · 请重新安装桌面连接插件");
    EXPECT_EQ(connections::validateDesktopPlugin(home / "nowhere"), "未找到有效桌面插件配置 · 请重新安装桌面连接插件");
}

TEST_F(DesktopPluginLayoutTest, desktopApplicationNeedsItsClientAndOneEmbeddedTool) {
    const auto app = home / "Apps/ChatGPT.app";
    const std::string incompatible = "当前桌面应用版本暂不兼容，请更新 Quorvin。无需重复安装或信任插件。";
    // No path at all and a path where nothing exists lead to the same advice.
    EXPECT_EQ(connections::checkDesktopApp(std::nullopt), "未找到 Codex 桌面应用；请先安装到“应用程序”文件夹。");
    EXPECT_EQ(connections::checkDesktopApp(app), "未找到 Codex 桌面应用；请先安装到“应用程序”文件夹。");
    // The application is found from here on, but without the embedded tool it counts as
    // incompatible, not as absent.
    writeText(app / "Contents/MacOS/ChatGPT", "", fs::perms(0755));
    EXPECT_EQ(connections::checkDesktopApp(app), incompatible);
    writeText(app / "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex", "", fs::perms(0755));
    EXPECT_EQ(connections::checkDesktopApp(app), std::nullopt);
    // The embedded tool is still there; taking the execute bits from the client is enough to make
    // the application incompatible again.
    fs::permissions(app / "Contents/MacOS/ChatGPT", fs::perms(0644));
    EXPECT_EQ(connections::checkDesktopApp(app), incompatible);
}

TEST_F(DesktopPluginLayoutTest, relocatedApplicationIsAnIdentifiedUsableCopyOutsideApplications) {
    const auto app = home / "Apps/ChatGPT.app";
    writeText(app / "Contents/MacOS/ChatGPT", "", fs::perms(0755));
    // The tool lies directly in Resources here, unlike in the test above, and this place is
    // accepted too.
    writeText(app / "Contents/Resources/codex", "", fs::perms(0755));
    // The two property lists differ in the identifier alone, so the changed answer comes from it.
    const auto plist = [](const std::string& id) {
        return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)" + id +
               R"(</string><key>CFBundleExecutable</key><string>ChatGPT</string></dict></plist>)";
    };
    writeText(app / "Contents/Info.plist", plist("com.openai.codex"));
    EXPECT_TRUE(connections::isRelocatedDesktopApp(app));
    writeText(app / "Contents/Info.plist", plist("com.example.other"));
    EXPECT_FALSE(connections::isRelocatedDesktopApp(app));
    // A path in /Applications is the usual place, so it is not a relocated copy.
    EXPECT_FALSE(connections::isRelocatedDesktopApp("/Applications/ChatGPT.app"));
}

// Builds an event from the fields the worker check is tested on. The event name is fixed to "Stop"
// and fields not set here keep their defaults.
activity::DesktopExperimentEvent event(std::string origin, std::optional<std::int32_t> pid, double at,
                                       std::optional<std::string> reason = std::nullopt) {
    activity::DesktopExperimentEvent e;
    e.origin = std::move(origin);
    e.event = "Stop";
    e.hostPid = pid;
    e.observedAt = at;
    e.reason = std::move(reason);
    return e;
}

// live holds the process numbers of running hosts, and issue tells whether a problem is expected.
struct WorkerCase {
    std::string name;
    std::vector<activity::DesktopExperimentEvent> events;
    bool healthy;
    std::set<std::int32_t> live;
    bool issue;
};

class WorkerIssueTest : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(WorkerIssueTest, reportsAClientWhoseNewestEventIsUnrecognised) {
    // The last argument is the present time on the scale of observedAt, so an event at 1001 lies
    // in the future.
    const auto issue = connections::desktopWorkerIssue(GetParam().events, GetParam().healthy, GetParam().live, 1000);
    EXPECT_EQ(issue.has_value(), GetParam().issue);
    if (issue) {
        // Unreadable records take precedence: an unhealthy journal or more than 4095 events gives
        // the text about the records, and otherwise the text about the unrecognised process is
        // expected.
        EXPECT_EQ(*issue, GetParam().healthy && GetParam().events.size() <= 4095
                              ? "无法识别当前桌面应用的工作进程，请更新 Quorvin。无需重复安装或信任插件。"
                              : "桌面连接记录暂时无法读取，请重新打开 Quorvin；无需重新信任插件。");
    }
}

const auto kMismatch = event("unknown", 7, 500, "desktop_host_mismatch");

// The newest event of a live host decides. A candidate at 501 clears the mismatch at 500, but one
// also at 500 does not replace it. An event is passed over when its host is not live, when it has
// no host, when it lies in the future, or when it is unknown without a reason.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkerIssueTest,
    ::testing::Values(
        WorkerCase{"unhealthy", {}, false, {7}, true},
        WorkerCase{"tooManyEvents", std::vector(4096, event("desktop_candidate", 7, 1)), true, {7}, true},
        WorkerCase{"mismatchTwice", {kMismatch, kMismatch}, true, {7}, true},
        WorkerCase{"mismatchThenCandidate", {kMismatch, kMismatch, event("desktop_candidate", 7, 501)}, true, {7}, false},
        WorkerCase{"candidateAtSameTimeKeepsFirst", {kMismatch, event("desktop_candidate", 7, 500)}, true, {7}, true},
        WorkerCase{"unsupportedLayout", {event("unknown", 7, 10, "unsupported_desktop_layout")}, true, {7}, true},
        WorkerCase{"unknownWithoutReason", {event("unknown", 7, 10)}, true, {7}, false},
        WorkerCase{"deadHost", {kMismatch}, true, {8}, false},
        WorkerCase{"noLiveHosts", {kMismatch}, true, {}, false},
        WorkerCase{"future", {event("unknown", 7, 1001, "desktop_host_mismatch")}, true, {7}, false},
        WorkerCase{"withoutHost", {event("unknown", std::nullopt, 10, "desktop_host_mismatch")}, true, {7}, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(DesktopPluginLayoutTest, hookLogRotatesOnlyAboveItsLimit) {
    const auto log = home / "velmoraine-hook-events.log";
    fs::path rotated = log;
    rotated += ".previous";
    // Before the first hook has run there is no log, and that must not be an error.
    EXPECT_NO_THROW(connections::rotateLogIfNeeded(log, 1048576));
    // A log of exactly the limit stays in place; one byte more moves it.
    writeText(log, std::string(1048576, 'a'));
    connections::rotateLogIfNeeded(log, 1048576);
    EXPECT_TRUE(fs::exists(log));
    // The size checked below, 1048577 and not the 5 bytes of "older", shows that the new rotation
    // replaced the previous one.
    writeText(rotated, "older");
    writeText(log, std::string(1048577, 'b'));
    connections::rotateLogIfNeeded(log, 1048576);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(fs::file_size(rotated), 1048577u);

    writeText(log, std::string(1048577, 'c'));
    fs::remove(rotated);
    // A file cannot be renamed onto a folder. The call must not throw then, and the log keeps its
    // place and its content.
    fs::create_directories(rotated);
    connections::rotateLogIfNeeded(log, 1048576);
    EXPECT_TRUE(fs::exists(log)) << "a folder at the rotated place blocks the rotation";
    const auto path = connections::hookEventLogPath();
    // Stops the test here if there is no path, since the next lines dereference it.
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "velmoraine-hook-events.log");
    EXPECT_EQ(path->parent_path(), fs::path(*support::temporaryDirectory()));
}

}  // namespace
}  // namespace quorvin::testing
