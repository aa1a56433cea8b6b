/*
 * Runs editedJsonText over a table of edits: each row parses its original text, changes the parsed
 * document, compares the text that comes back byte for byte with the expected one and parses it
 * again. A second test feeds isNestedTooDeeply depths on both sides of kMaximumJsonNesting, and
 * brackets that must not add to the depth.
 */
#include "app/connections/common/JsonTextEdit.h"

#include <functional>
#include <gtest/gtest.h>

using quorvin::connections::editedJsonText;
using Json = nlohmann::json;

// Only what changed is rewritten; the rest keeps the user's text, and new parts take the
// indentation of their neighbours.
TEST(JsonTextEdit, rewritesOnlyWhatChanged) {
    struct Case {
        const char* name;
        std::string original;
        std::function<void(Json&)> change;
        std::string expected;
    };
    // The first row holds values a plain parse and dump would alter: 18446744073709551617 is 2^64
    // + 1, too large for a 64-bit integer, so it is read as a double and loses digits.
    const Case cases[] = {
        {"nothing changed", "{ \"b\":1E5,\n  \"a\" : 18446744073709551617 }\n", [](Json&) {},
         "{ \"b\":1E5,\n  \"a\" : 18446744073709551617 }\n"},
        {"member added after the others",
         "{\n    \"z\": \"\\u00e9\",\n    \"env\": {\n        \"MINE\": \"1\"\n    }\n}\n",
         [](Json& j) { j["env"]["OURS"] = "x"; },
         "{\n    \"z\": \"\\u00e9\",\n    \"env\": {\n        \"MINE\": \"1\",\n        \"OURS\": \"x\"\n    }\n}\n"},
        {"member taken out", "{\n\t\"a\": 1,\n\t\"ours\": true,\n\t\"b\": 2\n}", [](Json& j) { j.erase("ours"); },
         "{\n\t\"a\": 1,\n\t\"b\": 2\n}"},
        {"last member taken out", "{\"a\": 1, \"ours\": true}", [](Json& j) { j.erase("ours"); }, "{\"a\": 1}"},
        {"into an empty object", "{\n  \"hooks\": {}\n}", [](Json& j) { j["hooks"]["Stop"] = Json::array({1}); },
         "{\n  \"hooks\": {\n    \"Stop\": [\n      1\n    ]\n  }\n}"},
        {"element appended and one taken out", "{\"list\": [\"keep\", \"ours\", 3.10]}",
         [](Json& j) { j["list"] = Json::array({"keep", 3.10, "new"}); }, "{\"list\": [\"keep\", 3.10, \"new\"]}"},
        {"behind a byte-order mark", "\xEF\xBB\xBF{\"a\": 1, \"c\": 3}\n", [](Json& j) { j["b"] = 2; },
         "\xEF\xBB\xBF{\"a\": 1, \"c\": 3, \"b\": 2}\n"},
        {"a changed element edited inside", "[\n  {\"id\": 1, \"hooks\": [\"a\"]}\n]",
         [](Json& j) { j[0]["hooks"].push_back("b"); }, "[\n  {\"id\": 1, \"hooks\": [\"a\", \"b\"]}\n]"},
    };
    for (const auto& c : cases) {
        Json document = Json::parse(c.original);
        c.change(document);
        // The edit is not described to the function: it gets the old text and the finished
        // document, and has to find the difference itself.
        const auto text = editedJsonText(c.original, document);
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(Json::parse(text), document) << c.name;
    }
    // Text that cannot be parsed has no layout to keep, so the whole document is written with
    // two-space indentation and a final line feed.
    EXPECT_EQ(editedJsonText("", Json{{"a", 1}}), "{\n  \"a\": 1\n}\n");
    EXPECT_EQ(editedJsonText("not json", Json{{"a", 1}}), "{\n  \"a\": 1\n}\n");
}

// Nesting is counted over brackets outside strings, so a file is refused before anything recurses
// over it, and brackets inside strings or an escaped quote do not count.
TEST(JsonTextEdit, tellsNestingTooDeepToEdit) {
    const auto nested = [](std::size_t depth, const std::string& inside = "") {
        return std::string(depth, '[') + inside + std::string(depth, ']');
    };
    // The limit itself is still accepted; one level more is refused.
    EXPECT_FALSE(quorvin::connections::isNestedTooDeeply(nested(quorvin::connections::kMaximumJsonNesting)));
    EXPECT_TRUE(quorvin::connections::isNestedTooDeeply(nested(quorvin::connections::kMaximumJsonNesting + 1)));
    EXPECT_TRUE(quorvin::connections::isNestedTooDeeply(nested(30000)));
    // One array around one string, so the depth is 1 despite 30001 opening brackets.
    EXPECT_FALSE(quorvin::connections::isNestedTooDeeply("[\"" + std::string(30000, '[') + "\\\"\"]"));
    // Closing brackets alone must not take the depth below zero, where an unsigned count would
    // wrap to a huge value.
    EXPECT_FALSE(quorvin::connections::isNestedTooDeeply(std::string(30000, ']')));
}
