/*
 * Checks how a Chinese source text becomes English: by a table entry, by a rule for texts that
 * carry a value, or not at all, in which case the source comes back unchanged. The fixture writes
 * two small JSON tables into a temporary prefix, and the tests look texts up through a bundle
 * rooted there. Tests may rewrite or delete those tables between lookups, since each test gets a
 * fresh fixture. The last test reads the staged tables instead.
 */
#include "app/platform/Bundle.h"
#include "app/shell/Localize.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>
#include <fstream>

namespace fs = std::filesystem;
using quorvin::platform::Bundle;
using quorvin::shell::localize;

namespace {

// A bundle whose English tables hold a few entries, in a temporary prefix.
class LocalizeTest : public ::testing::Test {
protected:
    LocalizeTest() : bundle(home.path()) {
        // The folder has to exist before the first table is written, because an output stream does
        // not create missing directories.
        fs::create_directories(bundle.resourcePath("i18n/en"));
        writeTable("Localizable", R"({
            "完成": "Done",
            "同文": "同文",
            "两表皆有": "From Localizable",
            "3 个会话尚未确认": "Three sessions unconfirmed",
            "非文本": 5
        })");
        writeTable("Onboarding", R"({
            "两表皆有": "From Onboarding",
            "只在引导": "Only in the guide",
            "桌面 Node 不可用：%@ · 请检查旧版桌面连接插件": "Desktop Node unavailable (%@), 100%% sure"
        })");
    }

    // Replaces the whole table. The temporary stream closes at the end of the statement, so the
    // next lookup finds a complete file.
    void writeTable(const std::string& name, const std::string& json) {
        std::ofstream(bundle.resourcePath("i18n/en/" + name + ".json")) << json;
    }

    std::string english(const std::string& source) { return localize(source, "en", bundle); }

    // Declared before the bundle, whose constructor argument is this home's path; members are
    // initialised in declaration order.
    quorvin::testing::TemporaryHome home;
    Bundle bundle;
};

// With "%@" between them, prefix and suffix form the key of the Onboarding format; with a value
// between them, they form the text a caller passes in.
const std::string kNodePrefix = "桌面 Node 不可用：";
const std::string kNodeSuffix = " · 请检查旧版桌面连接插件";

}  // namespace

TEST_F(LocalizeTest, englishTranslationsAndRulesInTheirOrder) {
    struct Case {
        std::string source, expected;
    };
    // The number rows pin down what counts as a number: an ASCII sign is kept as written, and
    // 9223372036854775808 is one above the largest signed 64-bit value, so that text stays
    // Chinese.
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
    for (const std::string source : {"完成", "4 个会话尚未确认", "已接通 2/3 个终端"}) {
        EXPECT_EQ(localize(source, "zh-Hans", bundle), source);
        EXPECT_EQ(localize(source, "fr", bundle), source);     // no such folder
        EXPECT_EQ(localize(source, "../en", bundle), source);  // not a language identifier
        // Without tables the count and terminal texts stay Chinese too, although no table entry
        // matches them in the other tests either.
        EXPECT_EQ(localize(source, "en", Bundle(home / "empty")), source);
    }
}

TEST_F(LocalizeTest, desktopNodeRuleFallsBackToTheChineseFormat) {
    writeTable("Onboarding", "{}");
    EXPECT_EQ(english(kNodePrefix + "exit 1" + kNodeSuffix), kNodePrefix + "exit 1" + kNodeSuffix);
}

TEST_F(LocalizeTest, aChangedTableIsReadAgain) {
    // This first lookup matters: it gives the old table a chance to be remembered, which the next
    // two must not show.
    EXPECT_EQ(english("完成"), "Done");
    writeTable("Localizable", R"({"完成": "Finished, and the table grew longer"})");
    EXPECT_EQ(english("完成"), "Finished, and the table grew longer");
    fs::remove(bundle.resourcePath("i18n/en/Localizable.json"));
    EXPECT_EQ(english("完成"), "完成");
}

TEST(LocalizeShipped, theShippedFormatKeepsItsPlaceholder) {
    const Bundle staged(QUORVIN_STAGE_DIR);
    const std::string text = localize(kNodePrefix + "exit 1" + kNodeSuffix, "en", staged);
    EXPECT_NE(text.find("exit 1"), std::string::npos) << text;
    // Rules out the untranslated source, which also contains "exit 1" and would pass the check
    // above.
    EXPECT_EQ(text.find("桌面"), std::string::npos) << text;
}
