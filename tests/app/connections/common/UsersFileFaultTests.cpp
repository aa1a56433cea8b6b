// Where a user's file stops being JSON, as the user's editor shows it, and the file named the way
// the user knows it.
#include "app/connections/common/UsersFileFault.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace quorvin::connections;
using quorvin::testing::TemporaryHome;

namespace {

struct PositionCase {
    const char* name;
    std::string text;
    TextPosition expected;  // of the first byte of "!" in the text
};

class WhereJsonBreaks : public ::testing::TestWithParam<PositionCase> {};

// What parseUsersJson refuses `text` with; nullopt when it reads it.
std::optional<UsersFileFault> refusalOf(const std::string& text) {
    try {
        (void)parseUsersJson("/tmp/x.json", text);
    } catch (const UsersFileFault& fault) {
        return fault;
    }
    return std::nullopt;
}

// The sentence for a text that stops being `what` ("JSON", "UTF-8 文本") at `where`.
std::string sentenceAt(TextPosition where, const std::string& what) {
    return "无法读取 /tmp/x.json：第 " + std::to_string(where.line) + " 行第 " + std::to_string(where.column) +
           " 列不是有效的 " + what + "。Quorvin 没有修改任何文件。";
}

}  // namespace

TEST_P(WhereJsonBreaks, countsLinesAndCharactersAsAnEditorDoes) {
    const auto& [name, text, expected] = GetParam();
    EXPECT_EQ(textPosition(text, text.find('!')), expected);
    // The reader's own report: the character it stopped at is the last it read.
    try {
        (void)parseUsersJson("/tmp/x.json", text);
        ADD_FAILURE() << "parsed";
    } catch (const UsersFileFault& fault) {
        ASSERT_TRUE(fault.position());
        EXPECT_EQ(*fault.position(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WhereJsonBreaks,
    ::testing::Values(PositionCase{"first", "!", {1, 1}}, PositionCase{"onOneLine", "{\"a\": !}", {1, 7}},
                      PositionCase{"afterLineFeeds", "{\n  \"a\": 1,\n  !\n}", {3, 3}},
                      PositionCase{"afterCrlf", "{\r\n  \"a\": 1,\r\n  !\r\n}", {3, 3}},
                      PositionCase{"pastAByteOrderMark", "\xEF\xBB\xBF{!}", {1, 2}},
                      PositionCase{"pastMultiByteCharacters", "{\"名前\": \"caf\xC3\xA9\" !}", {1, 15}},
                      PositionCase{"tabIsOneColumn", "{\n\t!}", {2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte of another encoding is the fault wherever it stands, in a string or between members, and
// is placed after the characters before it (a multi-byte one counts once).
TEST(UsersFileFault, aTextThatIsNotUtf8IsNamedWhereItsFirstForeignByteStands) {
    struct Case {
        std::string text;
        TextPosition expected;
    };
    const Case cases[] = {
        {"{\"a\": \"caf\xE9\"}", {1, 11}},
        {"{\n  \"名\": 1, \xFF\n}", {2, 11}},
        {"{\"a\": \"\xE5\x90\"}", {1, 8}},            // a character cut short
        {"{\"a\": \"\xED\xA0\x80\"}", {1, 8}},        // a surrogate
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto fault = refusalOf(text);
        ASSERT_TRUE(fault) << "parsed";
        EXPECT_EQ(fault->position(), expected);
        EXPECT_EQ(fault->code(), std::errc::illegal_byte_sequence);
        EXPECT_EQ(std::string(fault->what()), sentenceAt(expected, "UTF-8 文本"));
    }
}

TEST(UsersFileFault, theEndOfTheTextIsWhereAnUnfinishedDocumentBreaks) {
    const std::string text = "{\n  \"a\": [1,\n";
    try {
        (void)parseUsersJson("/tmp/x.json", text);
        ADD_FAILURE() << "parsed";
    } catch (const UsersFileFault& fault) {
        EXPECT_EQ(fault.position(), (TextPosition{3, 1}));
    }
}

// JSON the reader still refuses, a number beyond a double's range, is named like a syntax error, at
// the number's first character; a smaller number beyond the integers is read as a double.
TEST(UsersFileFault, aNumberBeyondADoubleIsNamedWhereItStarts) {
    struct Case {
        std::string text;
        TextPosition expected;
    };
    const Case cases[] = {
        {"1e400", {1, 1}},
        {"{\"a\": -1e400}", {1, 7}},
        {"\xEF\xBB\xBF{\n  \"名\": [1, 2E+999 ]\n}", {2, 12}},
        {"[1e400", {1, 2}},  // the document unfinished after it
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto fault = refusalOf(text);
        ASSERT_TRUE(fault) << "parsed";
        EXPECT_EQ(fault->position(), expected);
        EXPECT_FALSE(fault->code());
        EXPECT_EQ(std::string(fault->what()), sentenceAt(expected, "JSON"));
    }
    const auto large = parseUsersJson("/tmp/x.json", "[1e300, 99999999999999999999999]");
    EXPECT_TRUE(large[0].is_number_float() && large[1].is_number_float()) << large.dump();
}

TEST(UsersFileFault, namesTheFileUnderTheHomeFolderWithATilde) {
    TemporaryHome home;
    EXPECT_EQ(displayedPath(home / ".claude/settings.json"), "~/.claude/settings.json");
    EXPECT_EQ(displayedPath(home / ".cursor/../.codex/hooks.json"), "~/.codex/hooks.json");
    EXPECT_EQ(displayedPath("/etc/xdg/quorvin.json"), "/etc/xdg/quorvin.json");
    EXPECT_EQ(displayedPath(home.path().string() + "-other/a.json"), home.path().string() + "-other/a.json");

    const UsersFileFault full(UsersFileFault::Access::write, home / ".codex/hooks.json",
                              std::make_error_code(std::errc::no_space_on_device));
    EXPECT_STREQ(full.what(), "无法写入 ~/.codex/hooks.json：磁盘空间不足。");
    EXPECT_EQ(full.code(), std::errc::no_space_on_device);
    EXPECT_EQ(full.path1(), home / ".codex/hooks.json");
    EXPECT_FALSE(full.position());

    // Reading is refused for the file itself, writing for the folder the new file is made in.
    const UsersFileFault unreadable(UsersFileFault::Access::read, home / ".claude/settings.json",
                                    std::make_error_code(std::errc::permission_denied));
    EXPECT_STREQ(unreadable.what(), "无法读取 ~/.claude/settings.json：没有权限读取它。");
    EXPECT_EQ(unreadable.code(), std::errc::permission_denied);
}
