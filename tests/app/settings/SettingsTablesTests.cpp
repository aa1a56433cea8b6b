// The settings window's tables: a tool row's status, note and connect button; the version line,
// the support information and the system line; the restart note and the help sheets.
#include "app/settings/SettingsTables.h"

#include <gtest/gtest.h>

namespace quorvin::settings {
namespace {

using T = terminals::AgentConnectionTool;

// One row of the table: the inputs handed to settingsAgentRow and the whole presentation it must
// return. The cases are listed in the instantiation further down, and the parameterised test
// compares each result as a single value, so a change to one field's text or flag fails the cases
// that use it.
struct RowCase {
    const char* name;
    T tool;
    AgentPhase phase;
    bool removing;
    // In the cases below, the first flag is false just for the desktop client being removed, the
    // second true just for a completed tool, and the fourth value true just for an unavailable
    // one. The last text is empty wherever there is no button.
    SettingsAgentRowPresentation expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RowCase; failures then print the case's name.
void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }
class SettingsAgentRowTable : public ::testing::TestWithParam<RowCase> {};
TEST_P(SettingsAgentRowTable, showsTheStatusNoteAndButtonOfTheState) {
    const auto& c = GetParam();
    // Every case passes the same title, so a row expecting it proves that the state takes the
    // caller's title, even for Claude, while the waiting rows must supply their own text.
    EXPECT_EQ(settingsAgentRow(c.tool, c.phase, "未找到 Codex", c.removing), c.expected);
}
const std::string kAdd = "添加本机连接配置，不改账号和对话。";
const std::string kStep = "打开当前连接步骤";
// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsAgentRowTable,
    ::testing::Values(
        RowCase{"codexActionRequired", T::codexCLI, AgentPhase::actionRequired, false,
                {true, false, "在新终端打开 Codex", false, std::nullopt, "继续连接", kStep}},
        RowCase{"codexWaiting", T::codexCLI, AgentPhase::waiting, false,
                {true, false, "正在确认配置", false, std::nullopt, "继续连接", kStep}},
        RowCase{"codexMissingShowsThePresentationTitle", T::codexCLI, AgentPhase::hostUnavailable, false,
                {true, false, "未找到 Codex", false, std::nullopt, "重新检测", kAdd}},
        // The desktop client has no Linux build: nothing to connect until it is found.
        RowCase{"desktopUnconfiguredOffersNoConnect", T::codexDesktop, AgentPhase::unconfigured, false,
                {true, false, "未找到 Codex", false, "暂无 Linux 版本", std::nullopt, ""}},
        RowCase{"desktopHostMissingOffersNoCheckAgain", T::codexDesktop, AgentPhase::hostUnavailable, false,
                {true, false, "未找到 Codex", false, std::nullopt, std::nullopt, ""}},
        RowCase{"desktopUnderWayContinues", T::codexDesktop, AgentPhase::waiting, false,
                {true, false, "在 Codex 中完成插件连接", false, std::nullopt, "继续连接", kStep}},
        RowCase{"desktopRemovingShowsOnlyNameNoteAndControl", T::codexDesktop, AgentPhase::unconfigured, true,
                {false, false, "未找到 Codex", false, "暂无 Linux 版本", std::nullopt, ""}},
        RowCase{"desktopRemovalFlagMeansNothingToOtherTools", T::claudeCLI, AgentPhase::waiting, true,
                {true, false, "在 Claude 中发起一次任务", false, std::nullopt, "继续连接", kStep}},
        RowCase{"cursorCompleteKeepsItsNote", T::cursor, AgentPhase::complete, false,
                {true, true, "已配置", false, "暂不支持授权和提问提醒。", std::nullopt, ""}},
        RowCase{"unavailableIsOrange", T::claudeCLI, AgentPhase::unavailable, false,
                {true, false, "未找到 Codex", true, std::nullopt, "处理问题", kStep}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SupportInformation, namesVersionBuildAndSystemWithoutATrailingLineFeed) {
    EXPECT_EQ(supportInformation("1.2", "34", "Debian GNU/Linux 12"), "Quorvin 1.2 (34)\nDebian GNU/Linux 12");
    // A missing build number becomes a dash inside the parentheses, which stay.
    EXPECT_EQ(versionAndBuild("1.2", std::nullopt), "1.2 (—)");
    EXPECT_EQ(supportInformation(std::nullopt, std::nullopt, "Linux"), "Quorvin — (—)\nLinux");
}

TEST(SystemLine, comesFromOsRelease) {
    // NAME and VERSION_ID are joined, "Debian GNU/Linux" and "12", so the codename in PRETTY_NAME
    // stays out of the line.
    EXPECT_EQ(systemLineFromOsRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                      "VERSION_ID=\"12\"\n"),
              "Debian GNU/Linux 12");
    // Without a VERSION_ID the name stands alone, with no trailing space.
    EXPECT_EQ(systemLineFromOsRelease("PRETTY_NAME=\"Arch Linux\"\nNAME=\"Arch Linux\"\n"), "Arch Linux");
    // Values may come unquoted, and a NAME inside a comment line is not taken.
    EXPECT_EQ(systemLineFromOsRelease("# NAME=Commented\nNAME=Fedora Linux\nVERSION_ID=40\n"), "Fedora Linux 40");
    // With no name to read, the line falls back to "Linux".
    EXPECT_EQ(systemLineFromOsRelease(""), "Linux");
}

TEST(LanguageRestartNote, comparesTheResolvedChoiceWithTheRunningLanguage) {
    using language::AppLanguage;
    // "System" is no change when the system still resolves to the running language.
    EXPECT_FALSE(languageRestartNoteShown(AppLanguage::system, {"en-GB", "zh-CN"}, "en"));
    EXPECT_TRUE(languageRestartNoteShown(AppLanguage::simplifiedChinese, {"en-GB"}, "en"));
    // An explicit choice is compared directly: the Chinese system list has no say when English is
    // both chosen and running.
    EXPECT_FALSE(languageRestartNoteShown(AppLanguage::english, {"zh-CN"}, "en"));
    // The running language came from an explicit choice; the system now resolves elsewhere.
    EXPECT_TRUE(languageRestartNoteShown(AppLanguage::system, {"zh-Hant-TW"}, "en"));
    // An empty system list still resolves to a language, one other than zh-Hans, so the note
    // appears.
    EXPECT_TRUE(languageRestartNoteShown(AppLanguage::system, {}, "zh-Hans"));
}

TEST(SettingsSheets, haveTheirSizesAndOnlyThreeTopics) {
    // The screenshot tests expect the same sizes of the real sheet windows, so a change here has
    // to be made there too.
    EXPECT_EQ(sheetSize(SettingsSheetTopic::diagnostics), (SheetSize{620, 540}));
    EXPECT_EQ(sheetSize(SettingsSheetTopic::privacy), (SheetSize{540, 400}));
    EXPECT_EQ(sheetSize(SettingsSheetTopic::uninstall), (SheetSize{540, 400}));
    EXPECT_EQ(settingsSheetTopicFromRaw("diagnostics"), SettingsSheetTopic::diagnostics);
    // Topic names are matched with their case, so a capital letter gives no topic.
    EXPECT_EQ(settingsSheetTopicFromRaw("Privacy"), std::nullopt);
}

}  // namespace
}  // namespace quorvin::settings
