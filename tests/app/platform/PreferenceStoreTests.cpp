#include "app/platform/PreferenceStore.h"
#include "tests/common/FileInspection.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>

namespace fs = std::filesystem;
using quorvin::platform::PreferenceStore;
using quorvin::testing::modeOf;
using quorvin::testing::readText;
using quorvin::testing::TemporaryHome;

namespace {

void writeRaw(const PreferenceStore& store, const std::string& text) {
    fs::create_directories(fs::path(store.filePath()).parent_path());
    std::ofstream(store.filePath()) << text;
}

}  // namespace

TEST(PreferenceStore, eachKindIsReadOnlyAsItself) {
    TemporaryHome home;
    PreferenceStore store("com.example.kinds");
    writeRaw(store, R"({"bool": false, "text": "false", "int": 3, "float": 2.5, "list": ["a"],
                        "map": {"k": 1}, "null": null, "huge": 18446744073709551615})");
    struct Case {
        std::string key;
        bool isBool, isNumber, isInteger, isText, isList, isMap;
    };
    const Case cases[] = {
        {"bool", true, false, false, false, false, false},
        {"text", false, false, false, true, false, false},
        {"int", false, true, true, false, false, false},
        {"float", false, true, false, false, false, false},
        {"list", false, false, false, false, true, false},
        {"map", false, false, false, false, false, true},
        {"null", false, false, false, false, false, false},
        {"missing", false, false, false, false, false, false},
        {"huge", false, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(store.boolValue(c.key).has_value(), c.isBool);
        EXPECT_EQ(store.numberValue(c.key).has_value(), c.isNumber);
        EXPECT_EQ(store.integerValue(c.key).has_value(), c.isInteger);
        EXPECT_EQ(store.textValue(c.key).has_value(), c.isText);
        EXPECT_EQ(store.listValue(c.key).has_value(), c.isList);
        EXPECT_EQ(store.mapValue(c.key).has_value(), c.isMap);
    }
    EXPECT_EQ(store.boolValue("bool"), false);
    EXPECT_EQ(store.textValue("text"), "false");
    EXPECT_EQ(store.integerValue("int"), 3);
    EXPECT_EQ(store.numberValue("float"), 2.5);
}

TEST(PreferenceStore, writesSurviveAnotherStoreAndKeepTheirKinds) {
    TemporaryHome home;
    PreferenceStore writer("com.example.app");
    ASSERT_TRUE(writer.setBool("enabled", true));
    ASSERT_TRUE(writer.setText("language", "en"));
    ASSERT_TRUE(writer.setInteger("count", 7));
    ASSERT_TRUE(writer.setNumber("volume", 0.25));
    ASSERT_TRUE(writer.setList("ids", nlohmann::json::array({"a", "b"})));
    ASSERT_TRUE(writer.setMap("bounds", nlohmann::json{{"w", 3}}));
    EXPECT_FALSE(writer.setList("ids", nlohmann::json("not a list")));
    EXPECT_FALSE(writer.setNumber("volume", std::nan("")));

    const PreferenceStore reader("com.example.app");
    EXPECT_EQ(reader.boolValue("enabled"), true);
    EXPECT_EQ(reader.textValue("language"), "en");
    EXPECT_EQ(reader.integerValue("count"), 7);
    EXPECT_EQ(reader.numberValue("volume"), 0.25);
    EXPECT_EQ(reader.listValue("ids"), nlohmann::json::array({"a", "b"}));
    EXPECT_EQ(reader.mapValue("bounds"), (nlohmann::json{{"w", 3}}));
    EXPECT_EQ(PreferenceStore("com.example.other").boolValue("enabled"), std::nullopt);

    ASSERT_TRUE(writer.setText("enabled", "true"));
    EXPECT_EQ(reader.boolValue("enabled"), std::nullopt);
    ASSERT_TRUE(writer.remove("enabled"));
    EXPECT_FALSE(reader.contains("enabled"));

    EXPECT_EQ(reader.filePath(), (home / ".config/com.example.app/preferences.json").string());
    EXPECT_EQ(modeOf(reader.filePath()), 0600u);
    EXPECT_EQ(modeOf(home / ".config/com.example.app"), 0700u);
}

TEST(PreferenceStore, anUnreadableFileIsKeptAsideNotLost) {
    TemporaryHome home;
    PreferenceStore store("com.example.broken");
    writeRaw(store, "{ not json");
    EXPECT_EQ(store.textValue("anything"), std::nullopt);
    ASSERT_TRUE(store.setText("fresh", "value"));
    EXPECT_EQ(store.textValue("fresh"), "value");
    std::ifstream kept(store.filePath() + ".unreadable");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{ not json");
}
