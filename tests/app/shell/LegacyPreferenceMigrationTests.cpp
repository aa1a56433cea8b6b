#include "app/shell/LegacyPreferenceMigration.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

using nlohmann::json;
using platform::PreferenceStore;
using testing::TemporaryHome;

struct ValueCase {
    const char* name;
    std::string key;
    json value;
    bool accepted;
};

class LegacyValueShape : public ::testing::TestWithParam<ValueCase> {};

TEST_P(LegacyValueShape, isCopiedOnlyInItsOwnShape) {
    const auto& c = GetParam();
    EXPECT_EQ(isValidLegacyPreference(c.value, c.key), c.accepted);
    const auto merge = mergeLegacyPreferences(json{{c.key, c.value}}, json::object());
    EXPECT_EQ(merge.merged.contains(c.key), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(merge.merged[c.key], c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LegacyValueShape,
    ::testing::Values(ValueCase{"languageCode", "appLanguage", "en", true},
                      ValueCase{"languageWord", "appLanguage", "English", false},
                      ValueCase{"modeChinese", "dailyMediaMode", "视频", true},
                      ValueCase{"modeEnglishWord", "dailyMediaMode", "Video", false},
                      ValueCase{"dispositionCaseDiffers", "firstUseDisposition", "NewUser", false},
                      ValueCase{"dispositionDismissed", "firstUseDisposition", "dismissed", true},
                      ValueCase{"booleanFalse", "preventSleepDuringAIWork", false, true},
                      ValueCase{"numberZero", "preventSleepDuringAIWork", 0, false},
                      ValueCase{"numberOne", "dailyExperienceEnabled", 1, false},
                      ValueCase{"textList", "excludedMediaApps", json::array({"a", "b"}), true},
                      ValueCase{"listWithNumber", "excludedMediaApps", json::array({"a", 3}), false},
                      ValueCase{"emptyList", "verifiedAgentConnections", json::array(), true},
                      ValueCase{"textMap", "managedCodexThreadBindings", json{{"t", "s"}}, true},
                      ValueCase{"mapWithBoolean", "managedCodexThreadBindings", json{{"t", true}}, false},
                      ValueCase{"keyOutsideTable", "desktopPluginVerificationSince", 12.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LegacyPreferenceMigration, markerMustBeANumberOfAtLeastOne) {
    const std::pair<json, bool> cases[] = {
        {json::object(), false},
        {json{{kLegacyMigrationMarkerKey, 1}}, true},
        {json{{kLegacyMigrationMarkerKey, 2.5}}, true},
        {json{{kLegacyMigrationMarkerKey, 0}}, false},
        {json{{kLegacyMigrationMarkerKey, true}}, false},
        {json{{kLegacyMigrationMarkerKey, "1"}}, false},
    };
    for (const auto& [current, done] : cases) EXPECT_EQ(legacyMigrationDone(current), done) << current.dump();
}

TEST(LegacyPreferenceMigration, keepsCurrentValuesAndAlwaysSetsTheMarker) {
    const json legacy{{"dailyMediaMode", "视频"}, {"appLanguage", "en"}, {"cursorConnectionRemoved", true}};
    const json current{{"dailyMediaMode", "播客"}, {"preventSleepDuringAIWork", "not a Boolean"}};
    const auto merge = mergeLegacyPreferences(legacy, current);
    EXPECT_EQ(merge.merged["dailyMediaMode"], "播客");
    EXPECT_EQ(merge.merged["preventSleepDuringAIWork"], "not a Boolean");
    EXPECT_EQ(merge.merged["appLanguage"], "en");
    EXPECT_EQ(merge.migratedKeys, (std::vector<std::string>{"appLanguage", "cursorConnectionRemoved"}));
    EXPECT_TRUE(merge.merged[kLegacyMigrationMarkerKey].is_number_integer());
    EXPECT_EQ(merge.merged[kLegacyMigrationMarkerKey], 1);

    const auto withoutLegacy = mergeLegacyPreferences(std::nullopt, json::object());
    EXPECT_EQ(withoutLegacy.merged, (json{{kLegacyMigrationMarkerKey, 1}}));
}

TEST(LegacyPreferenceMigration, runsOnceOverTheStoredDomainsAndAgainAfterABooleanMarker) {
    TemporaryHome home;
    PreferenceStore current;
    const PreferenceStore legacy(kLegacyPreferenceDomain);
    PreferenceStore(kLegacyPreferenceDomain).setText("dailyMediaMode", "视频");

    EXPECT_TRUE(migrateLegacyPreferences(current, legacy));
    EXPECT_EQ(current.textValue("dailyMediaMode"), "视频");
    EXPECT_EQ(current.integerValue(kLegacyMigrationMarkerKey), 1);

    // The user changes the mode; a second start must not bring the old one back.
    current.setText("dailyMediaMode", "播客");
    EXPECT_FALSE(migrateLegacyPreferences(current, legacy));
    EXPECT_EQ(current.textValue("dailyMediaMode"), "播客");

    current.remove("dailyMediaMode");
    current.setBool(kLegacyMigrationMarkerKey, true);
    EXPECT_TRUE(migrateLegacyPreferences(current, legacy));
    EXPECT_EQ(current.textValue("dailyMediaMode"), "视频");
    EXPECT_EQ(current.boolValue(kLegacyMigrationMarkerKey), std::nullopt);
    EXPECT_EQ(current.integerValue(kLegacyMigrationMarkerKey), 1);
    EXPECT_EQ(legacy.allValues(), (json{{"dailyMediaMode", "视频"}}));  // never modified
}

}  // namespace
}  // namespace quorvin::shell
