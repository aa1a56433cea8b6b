/*
 * Exercises localize(), composeText() and formatPlaceholders() with small English tables written
 * to a temporary prefix, and once with the staged bundle. Each fixture test starts from the tables
 * its constructor writes and may overwrite them with writeTable() before looking texts up through
 * english(). A text that no entry, format or rule translates is expected back unchanged, so many
 * rows name the source itself as the result. The later tests compose a Chinese line from a format
 * first and then check that the translator can take it apart again.
 */
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "tests/common/BuildTree.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>
#include <fstream>

namespace fs = std::filesystem;
using quorvin::platform::Bundle;
using quorvin::language::localize;

namespace {

// A bundle whose English tables hold a few entries, in a temporary prefix.
class LocalizeTest : public ::testing::Test {
protected:
    // The folder has to exist before writeTable() runs, because an ofstream creates no directories
    // and a failed open would pass silently here.
    LocalizeTest() : bundle(home.path()) {
        fs::create_directories(bundle.resourcePath("i18n/en"));
        writeTable("Localizable", R"({
            "完成": "Done",
            "同文": "同文",
            "两表皆有": "From Localizable",
            "3 个会话尚未确认": "Three sessions unconfirmed",
            "非文本": 5
        })");
        // "两表皆有" stands in both tables with different texts, so a result shows which table
        // answered. The Desktop Node format stands only here, and its %% must come out as a single
        // %.
        writeTable("Onboarding", R"({
            "两表皆有": "From Onboarding",
            "只在引导": "Only in the guide",
            "桌面 Node 不可用：%@ · 请检查旧版桌面连接插件": "Desktop Node unavailable (%@), 100%% sure"
        })");
    }

    // Replaces the whole table, so entries from an earlier call are gone. The stream is a
    // temporary, closed at the end of the statement, so the next lookup finds a complete file.
    void writeTable(const std::string& name, const std::string& json) {
        std::ofstream(bundle.resourcePath("i18n/en/" + name + ".json")) << json;
    }

    std::string english(const std::string& source) { return localize(source, "en", bundle); }

    // Must stay declared before bundle: members are built in declaration order, and bundle takes
    // its prefix from home.path().
    quorvin::testing::TemporaryHome home;
    Bundle bundle;
};

// With %@ between them, these two pieces spell the Desktop Node key of the Onboarding table; a
// difference of one character would make the lookups miss.
const std::string kNodePrefix = "桌面 Node 不可用：";
const std::string kNodeSuffix = " · 请检查旧版桌面连接插件";

}  // namespace

TEST_F(LocalizeTest, englishTranslationsAndRulesInTheirOrder) {
    struct Case {
        std::string source, expected;
    };
    // Signs are kept as written: "+4" and "-0" would lose theirs if the number were parsed and
    // printed again. The two long numbers sit at the edges of a signed 64-bit integer:
    // -9223372036854775808 is the smallest value and still matches, while 9223372036854775808 is
    // one above the largest and does not. The rows ending in "。" or a newline show that a rule
    // must cover the whole text.
    const Case cases[] = {
        {"完成", "Done"},
        {"两表皆有", "From Localizable"},  // Localizable wins
        {"只在引导", "Only in the guide"},
        {"同文", "同文"},      // equal to its source: a miss
        {"非文本", "非文本"},  // not a text: a miss
        {"没有翻译", "没有翻译"},
        {"3 个会话尚未确认", "Three sessions unconfirmed"},  // a table entry beats the rules
        {"4 个会话尚未确认", "Unconfirmed sessions: 4"},
        {"+4 个会话连接中断", "Disconnected sessions: +4"},
        {"-0 个会话尚未确认", "Unconfirmed sessions: -0"},
        {"-9223372036854775808 个会话尚未确认", "Unconfirmed sessions: -9223372036854775808"},
        {"9223372036854775808 个会话尚未确认", "9223372036854775808 个会话尚未确认"},  // beyond 64 bits
        {"三 个会话尚未确认", "三 个会话尚未确认"},
        {"3a 个会话连接中断", "3a 个会话连接中断"},
        {" 个会话连接中断", " 个会话连接中断"},
        {"+ 个会话连接中断", "+ 个会话连接中断"},
        {"３ 个会话尚未确认", "３ 个会话尚未确认"},  // full-width digit
        {"已接通 2/3 个终端", "Connected to 2/3 terminals"},
        {"已接通 12/30 个终端", "Connected to 12/30 terminals"},
        {"已接通 3 个终端", "已接通 3 个终端"},
        {"已接通 2/3 个终端。", "已接通 2/3 个终端。"},
        {"已接通 2/3 个终端\n", "已接通 2/3 个终端\n"},
        {"已接通 /3 个终端", "已接通 /3 个终端"},
        {kNodePrefix + "exit 1" + kNodeSuffix, "Desktop Node unavailable (exit 1), 100% sure"},
        {kNodePrefix + "50% %@" + kNodeSuffix,
         "Desktop Node unavailable (50% %@), 100% sure"},  // inserted as is
        {kNodePrefix + kNodeSuffix, "Desktop Node unavailable (), 100% sure"},
    };
    for (const auto& c : cases) EXPECT_EQ(english(c.source), c.expected) << c.source;
}

TEST_F(LocalizeTest, chineseAndMissingLanguagesReturnTheSource) {
    // One text for each route: a table entry, the session count rule and the terminal count rule.
    for (const std::string source : {"完成", "4 个会话尚未确认", "已接通 2/3 个终端"}) {
        EXPECT_EQ(localize(source, "zh-Hans", bundle), source);
        EXPECT_EQ(localize(source, "fr", bundle), source);     // no such folder
        EXPECT_EQ(localize(source, "../en", bundle), source);  // not a language identifier
        // Nothing is written under this prefix. The count rules have no entry in the fixture's
        // tables, yet they too must stay off when the bundle has no English tables.
        EXPECT_EQ(localize(source, "en", Bundle(home / "empty")), source);
    }
}

TEST_F(LocalizeTest, desktopNodeRuleFallsBackToTheChineseFormat) {
    // An empty object is still a valid table, so this covers a missing entry rather than a missing
    // file.
    writeTable("Onboarding", "{}");
    EXPECT_EQ(english(kNodePrefix + "exit 1" + kNodeSuffix), kNodePrefix + "exit 1" + kNodeSuffix);
}

TEST_F(LocalizeTest, aChangedTableIsReadAgain) {
    // This lookup has to come first: without it no table would have been read yet, and the later
    // checks would pass even if tables were read only once.
    EXPECT_EQ(english("完成"), "Done");
    // The rewrite changes the file's size as well as its content, so the two versions differ even
    // if both writes get the same timestamp.
    writeTable("Localizable", R"({"完成": "Finished, and the table grew longer"})");
    EXPECT_EQ(english("完成"), "Finished, and the table grew longer");
    fs::remove(bundle.resourcePath("i18n/en/Localizable.json"));
    EXPECT_EQ(english("完成"), "完成");
}

TEST(LocalizeShipped, theShippedFormatKeepsItsPlaceholder) {
    const Bundle staged(quorvin::testing::stageRoot());
    // The checks below need each other. An untranslated result still contains "exit 1" and is
    // caught only by the search for "桌面"; a translation that drops its placeholder is caught only
    // by the search for "exit 1". The English wording itself stays free to change.
    const std::string text = localize(kNodePrefix + "exit 1" + kNodeSuffix, "en", staged);
    EXPECT_NE(text.find("exit 1"), std::string::npos) << text;
    EXPECT_EQ(text.find("桌面"), std::string::npos) << text;
}

// Texts with values: a key with placeholders matches the composed text and carries its values over.
TEST_F(LocalizeTest, formatKeysTranslateComposedTexts) {
    // The json delimiter is needed because the text "(%%)" is followed by a quote, which would end
    // a plain R"( literal early.
    writeTable("Localizable", R"json({
        "恢复 %lld 个近期会话 · 待新事件确认": "Restored %lld recent sessions · awaiting new events",
        "授权接收器不可用：%@": "Approval receiver unavailable: %@",
        "桌面工作中：%lld · %@": "Desktop working: %lld · %@",
        "%1$@ 已配置 %2$@": "%2$@ configured by %1$@",
        "时戳差 %.1f ms": "Timestamp gap %.1f ms",
        "不可用：%@": "Unavailable: %@",
        "不可用：端口": "Unavailable: the port",
        "百分之 %lld%%": "%lld percent (%%)",
        "事件推断": "inferred"
    })json");
    struct Case {
        std::string source, expected;
    };
    // In "桌面工作中：2 · 3 · x" the number placeholder can take only "2", so "3 · x", separator
    // included, is the text value. In "授权接收器不可用：不可用：端口" the outer format carries "不可用：端口", which
    // is a whole key itself and becomes "Unavailable: the port".
    const Case cases[] = {
        {"恢复 3 个近期会话 · 待新事件确认", "Restored 3 recent sessions · awaiting new events"},
        {"恢复 三 个近期会话 · 待新事件确认", "恢复 三 个近期会话 · 待新事件确认"},  // not a number
        {"授权接收器不可用：Address in use (98)", "Approval receiver unavailable: Address in use (98)"},
        {"桌面工作中：2 · 事件推断", "Desktop working: 2 · inferred"},  // a text value is translated too
        {"桌面工作中：2 · 推断", "Desktop working: 2 · 推断"},          // or carried as it is
        {"授权接收器不可用：不可用：端口", "Approval receiver unavailable: Unavailable: the port"},
        {"桌面工作中：2 · 3 · x", "Desktop working: 2 · 3 · x"},
        {"Claude 已配置 env", "env configured by Claude"},                 // numbered arguments reorder
        {"时戳差 12.5 ms", "Timestamp gap 12.5 ms"},
        {"时戳差 -0.5 ms", "Timestamp gap -0.5 ms"},
        {"时戳差 1.2.3 ms", "时戳差 1.2.3 ms"},
        {"不可用：端口", "Unavailable: the port"},                          // a whole key beats a format
        {"不可用：磁盘", "Unavailable: 磁盘"},
        {"授权接收器不可用：", "Approval receiver unavailable: "},          // an empty text value
        {"百分之 40%", "40 percent (%)"},
        {"恢复 3 个近期会话", "恢复 3 个近期会话"},                          // the rest must match too
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(english(source), expected) << source;
    // The more specific format wins where two match.
    EXPECT_EQ(english("授权接收器不可用：x"), "Approval receiver unavailable: x");
}

// A format that begins with a bare value matches any text that ends the way it does, and its longer
// literal text would win: it must not read the head of a longer composed line as its first value.
// Texts carried inside others are read so that each comes out whole, separators and all.
TEST_F(LocalizeTest, aFormatThatBeginsWithAValueDoesNotMatchInsideALongerText) {
    using quorvin::language::composeText;
    // In this raw literal \n stays a backslash and an n, which the JSON parser turns into a
    // newline; the composeText() formats below hold the newline itself, so both agree.
    writeTable("Localizable", R"json({
        "%@，%@。运行 %@s · 输入 %@／输出 %@Hz · 设备 %@": "%@; %@. Ran %@s · input %@/output %@Hz · device %@",
        "运行失败 pid=%@ · %@ · %@\n%@": "Failed while running pid=%@ · %@ · %@\n%@",
        "%@\n设备 %lld → %lld": "%@\nDevice %lld → %lld",
        "时戳差 %.1f ms": "Timestamp gap %.1f ms",
        "输出回调未启动": "the output callback did not start",
        "已解除接管": "takeover released",
        "尚无媒体观察": "no media observed yet"
    })json");
    // The composed line contains " · " twice, the same separator that the "运行失败" format puts
    // between its values. Cutting at the first one would end the carried text after "运行 3.25s".
    const std::string failure = composeText("%@，%@。运行 %@s · 输入 %@／输出 %@Hz · 设备 %@",
                                            {"输出回调未启动", "已解除接管", "3.25", "48000", "48000", "7"});
    struct Case {
        std::string source, expected;
    };
    // The last row nests twice: the final value of "运行失败" is "时戳差 2.0 ms\n设备 40 → 41", which the
    // device format reads, and its first value goes through the "时戳差" format in turn.
    const Case cases[] = {
        {failure, "the output callback did not start; takeover released. Ran 3.25s · input 48000/output 48000Hz · device 7"},
        {composeText("运行失败 pid=%@ · %@ · %@\n%@", {"42", failure, "尚无媒体观察", "rawTap blocks=4"}),
         "Failed while running pid=42 · the output callback did not start; takeover released. Ran 3.25s · input "
         "48000/output 48000Hz · device 7 · no media observed yet\nrawTap blocks=4"},
        {composeText("%@\n设备 %lld → %lld", {"时戳差 2.0 ms", "40", "41"}), "Timestamp gap 2.0 ms\nDevice 40 → 41"},
        {composeText("运行失败 pid=%@ · %@ · %@\n%@", {"42", "已解除接管", "尚无媒体观察", composeText("%@\n设备 %lld → %lld", {"时戳差 2.0 ms", "40", "41"})}),
         "Failed while running pid=42 · takeover released · no media observed yet\nTimestamp gap 2.0 ms\nDevice 40 → 41"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(english(source), expected) << source;
}

TEST(ComposeText, putsArgumentsInPlaceAndNamesThePlaceholders) {
    using quorvin::language::composeText;
    using quorvin::language::formatPlaceholders;
    EXPECT_EQ(composeText("恢复 %lld 个近期会话", {"3"}), "恢复 3 个近期会话");
    // Numbered placeholders pick by position, counted from 1: %2$@ takes "b" and %1$@ takes "a".
    EXPECT_EQ(composeText("%2$@ 与 %1$@ · 100%%", {"a", "b"}), "b 与 a · 100%");
    EXPECT_EQ(composeText("差 %.1f ms", {"0.5"}), "差 0.5 ms");
    // Each pair is an argument position and the placeholder's final letter. Unnumbered
    // placeholders count up 1, 2, 3; %2$@ names position 2 itself, which is listed again, and %%
    // yields nothing. The check of the shipped tables sorts and compares these lists for key and
    // translation, so it relies on this shape.
    EXPECT_EQ(formatPlaceholders("%@ · %lld · %.1f · %2$@ · %%"),
              (std::vector<std::pair<int, char>>{{1, '@'}, {2, 'd'}, {3, 'f'}, {2, '@'}}));
}
