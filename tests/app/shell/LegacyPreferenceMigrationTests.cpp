/*
 * Checks the one-time copying of preferences from a legacy domain into the current one, first on
 * plain JSON values and then on stored files in a temporary home. A value is copied if its shape
 * fits its key and the current domain has none of its own, and the merge then sets a numeric
 * marker. migrateLegacyPreferences reads both domains, stops if the marker is there or a domain
 * cannot be read, and otherwise writes the merged result. Its return value tells whether a
 * migration took place, which the tests compare with what the files then hold.
 */
#include "app/shell/LegacyPreferenceMigration.h"
#include "app/support/FileOperationFaults.h"
#include "tests/common/FileInspection.h"
#include "tests/common/OtherUser.h"
#include "tests/common/TemporaryHome.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

using nlohmann::json;
using platform::PreferenceStore;
using testing::fileState;
using testing::TemporaryHome;
namespace fs = std::filesystem;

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
    // The current domain is empty, so the shape alone decides whether the key is copied. This ties
    // the merge to the validator's answer: a value one of them refuses must not get through the
    // other.
    const auto merge = mergeLegacyPreferences(json{{c.key, c.value}}, json::object());
    EXPECT_EQ(merge.merged.contains(c.key), c.accepted);
    // merged is const here, and the JSON library's const operator[] requires the key to be
    // present, so the value is read only for accepted cases.
    if (c.accepted) {
        EXPECT_EQ(merge.merged[c.key], c.value);
    }
}

// The shape belongs to the key: "en" fits appLanguage while "English" does not, and case counts in
// firstUseDisposition. The numbers 0 and 1 do not pass for Booleans, one wrong element refuses a
// whole list or map, an empty list is fine, and a key outside the table is refused.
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
    // The type counts as well as the size: 2.5 is a number of at least 1 and passes, 0 is too
    // small, and true and "1" are not numbers in JSON.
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
    // dailyMediaMode is in both domains, so the current value must win. The text under
    // preventSleepDuringAIWork has the wrong shape for that key, yet it is kept: the shape check
    // applies to legacy values, not to those already there.
    const json current{{"dailyMediaMode", "播客"}, {"preventSleepDuringAIWork", "not a Boolean"}};
    const auto merge = mergeLegacyPreferences(legacy, current);
    EXPECT_EQ(merge.merged["dailyMediaMode"], "播客");
    EXPECT_EQ(merge.merged["preventSleepDuringAIWork"], "not a Boolean");
    EXPECT_EQ(merge.merged["appLanguage"], "en");
    // Lists the keys that were copied, so neither dailyMediaMode, which kept its current value,
    // nor the marker appears.
    EXPECT_EQ(merge.migratedKeys, (std::vector<std::string>{"appLanguage", "cursorConnectionRemoved"}));
    // The JSON library treats 1 and 1.0 as equal, so the type is checked apart from the value.
    EXPECT_TRUE(merge.merged[kLegacyMigrationMarkerKey].is_number_integer());
    EXPECT_EQ(merge.merged[kLegacyMigrationMarkerKey], 1);

    // Without a legacy domain there is nothing to copy, but the marker is still set, which keeps
    // later starts from looking again.
    const auto withoutLegacy = mergeLegacyPreferences(std::nullopt, json::object());
    EXPECT_EQ(withoutLegacy.merged, (json{{kLegacyMigrationMarkerKey, 1}}));
}

TEST(LegacyPreferenceMigration, runsOnceOverTheStoredDomainsAndAgainAfterABooleanMarker) {
    TemporaryHome home;
    PreferenceStore current;
    const PreferenceStore legacy(kLegacyPreferenceDomain);
    // Written through a second store of the same domain, because the one handed to the migration
    // is const. That one must see the value although it was made earlier.
    PreferenceStore(kLegacyPreferenceDomain).setText("dailyMediaMode", "视频");

    EXPECT_TRUE(migrateLegacyPreferences(current, legacy));
    EXPECT_EQ(current.textValue("dailyMediaMode"), "视频");
    EXPECT_EQ(current.integerValue(kLegacyMigrationMarkerKey), 1);

    // The user changes the mode; a second start must not bring the old one back.
    current.setText("dailyMediaMode", "播客");
    EXPECT_FALSE(migrateLegacyPreferences(current, legacy));
    EXPECT_EQ(current.textValue("dailyMediaMode"), "播客");

    // Puts the domain in a state that does not count as migrated: a marker of the wrong type and
    // no mode of the user's own. The next run therefore copies the mode again and replaces true
    // with the number 1.
    current.remove("dailyMediaMode");
    current.setBool(kLegacyMigrationMarkerKey, true);
    EXPECT_TRUE(migrateLegacyPreferences(current, legacy));
    EXPECT_EQ(current.textValue("dailyMediaMode"), "视频");
    EXPECT_EQ(current.boolValue(kLegacyMigrationMarkerKey), std::nullopt);
    EXPECT_EQ(current.integerValue(kLegacyMigrationMarkerKey), 1);
    EXPECT_EQ(legacy.allValues(), (json{{"dailyMediaMode", "视频"}}));  // never modified
}

// A domain that is there but cannot be read waits: the current one may hold the marker and the
// user's own values, the legacy one the settings to carry over. Two starts write nothing and leave
// every file (and link) as it was; the first start at which both can be read migrates.
TEST(LegacyPreferenceMigration, waitsForADomainThatCannotBeRead) {
    enum class Refusal {
        systemRefusesTheRead,
        linkedToNobodys,  // a link to a file another user owns
        linkedToItself,   // looking at it at all fails (ELOOP), as in a folder we may not enter
    };
    struct Case {
        const char* name;
        bool currentRefused;  // else the legacy domain is
        Refusal refusal;
    };
    for (const auto& [name, currentRefused, refusal] :
         {Case{"currentLinkedToNobodys", true, Refusal::linkedToNobodys},
          Case{"legacyLeftUnreadable", false, Refusal::systemRefusesTheRead},
          Case{"legacyLinkedToNobodys", false, Refusal::linkedToNobodys},
          Case{"legacyLinkedToItself", false, Refusal::linkedToItself}}) {
        SCOPED_TRACE(name);
        if (refusal == Refusal::linkedToNobodys && !testing::canRunAsAnotherUser()) continue;  // needs root
        TemporaryHome home;
        PreferenceStore current;
        const PreferenceStore legacy(kLegacyPreferenceDomain);
        ASSERT_TRUE(current.setText("dailyMediaMode", "播客"));
        ASSERT_TRUE(PreferenceStore(kLegacyPreferenceDomain).setText("dailyMediaMode", "视频"));
        ASSERT_TRUE(PreferenceStore(kLegacyPreferenceDomain).setText("appLanguage", "en"));
        // The path of the domain that is to be unreadable. file starts as the same path and moves
        // on to the link's target when the content lies elsewhere, so that the comparison covers
        // the target too.
        const std::string refused = (currentRefused ? current : legacy).filePath();
        fs::path file = refused;
        const fs::path keptAway = home / "dotfiles/preferences.json";
        if (refusal == Refusal::linkedToNobodys) {
            file = keptAway;
            ASSERT_TRUE(testing::linkToAFileAnotherUserOwns(refused, file));
        } else if (refusal == Refusal::linkedToItself) {
            fs::create_directories(keptAway.parent_path());
            fs::rename(refused, keptAway);
            // The link's target is its own file name, taken relative to its folder, so following
            // it leads back to the link. The real content waits in keptAway.
            fs::create_symlink(fs::path(refused).filename(), refused);
        }
        // Takes file by reference and reads all three states anew at each call, so the states
        // before and after the refused starts can be compared.
        const auto looks = [&] {
            return std::vector{fileState(current.filePath()), fileState(legacy.filePath()), fileState(file)};
        };
        const auto before = looks();
        if (refusal == Refusal::systemRefusesTheRead)
            support::setFileOperationFault([&](support::FileOperation operation, const std::string& path) {
                // Only reading this one path fails. Writes stay possible, so a migration that went
                // on regardless would change the files and be noticed.
                return operation == support::FileOperation::read && path == refused ? EACCES : 0;
            });
        EXPECT_FALSE(migrateLegacyPreferences(current, legacy));
        EXPECT_FALSE(migrateLegacyPreferences(current, legacy));
        // Removed before the states are compared and before the variables the fault function
        // refers to go out of scope.
        support::setFileOperationFault({});
        EXPECT_EQ(looks(), before);

        if (refusal == Refusal::linkedToNobodys) {
            ASSERT_TRUE(testing::giveBackToThisUser(file));
        } else if (refusal == Refusal::linkedToItself) {
            // Removing a symbolic link takes away the link and not what it points to, which clears
            // the path for the real file to move back.
            fs::remove(refused);
            fs::rename(keptAway, refused);
        }
        EXPECT_TRUE(migrateLegacyPreferences(current, legacy));
        // The same result for each case: the current 播客 wins over the legacy 视频, appLanguage is
        // carried over, and the marker is set. The refused starts have cost neither domain a
        // value.
        EXPECT_EQ(current.allValues(),
                  (json{{"dailyMediaMode", "播客"}, {"appLanguage", "en"}, {kLegacyMigrationMarkerKey, 1}}));
    }
}

}  // namespace
}  // namespace quorvin::shell
