/*
 * Checks how the interface language is chosen. A stored text counts if it is exactly a raw value;
 * without one, or with `system`, the preferred languages are walked in order, and English is the
 * fallback. The tests that use a PreferenceStore create a TemporaryHome before it.
 * interfaceLanguage() keeps its first answer for the whole process, so nothing may call it before
 * the test that sets "en" and expects it back.
 */
#include "app/language/AppLanguage.h"
#include "app/language/InterfaceLanguage.h"
#include "app/platform/PreferenceStore.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

using namespace quorvin::language;
using quorvin::platform::PreferenceStore;

TEST(AppLanguage, rawValuesMatchExactly) {
    // Converts to raw text and back, so a language added to the list without a matching raw value
    // fails here.
    for (const auto language : kAllAppLanguages) EXPECT_EQ(appLanguageFromRaw(toRaw(language)), language);
    EXPECT_EQ(toRaw(AppLanguage::simplifiedChinese), "zh-Hans");
    // Near misses in case, length or wording are refused, not mapped to the closest language.
    for (const char* other : {"EN", "zh-hans", "zh", "", "english"})
        EXPECT_EQ(appLanguageFromRaw(other), std::nullopt) << other;
}

TEST(AppLanguage, resolvedIdentifierWalksThePreferredLanguages) {
    struct Case {
        AppLanguage language;
        std::vector<std::string> preferred;
        std::string expected;
    };
    // The first entry that matches wins: fr-FR matches nothing, so zh-Hans-CN decides, while en-GB
    // ahead of zh-Hans gives "en". Any entry beginning with "zh" gives "zh-Hans", even zh-Hant-TW.
    // An explicit choice ignores the list.
    const Case cases[] = {
        {AppLanguage::system, {"fr-FR", "zh-Hans-CN"}, "zh-Hans"},
        {AppLanguage::system, {"de-DE"}, "en"},
        {AppLanguage::system, {}, "en"},
        {AppLanguage::system, {"en-GB", "zh-Hans"}, "en"},
        {AppLanguage::system, {"zh-Hant-TW", "en"}, "zh-Hans"},
        {AppLanguage::system,
         {"English", "ZH-CN", "zh_CN"},
         "zh-Hans"},                                     // only plain, case-sensitive prefixes
        {AppLanguage::system, {"English", "EN"}, "en"},  // matches nothing: the fallback
        {AppLanguage::simplifiedChinese, {"en-US"}, "zh-Hans"},
        {AppLanguage::english, {"zh-Hans"}, "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolvedIdentifier(c.language, c.preferred), c.expected)
            << toRaw(c.language) << " with " << ::testing::PrintToString(c.preferred);
    }
}

TEST(InterfaceLanguage, storedChoiceOnlyCountsWhenItIsAnExactRawValue) {
    quorvin::testing::TemporaryHome home;
    PreferenceStore defaults;
    struct Case {
        std::optional<std::string> stored;
        std::vector<std::string> preferred;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, {"zh-CN"}, "zh-Hans"}, {"en", {"zh-CN"}, "en"}, {"zh-Hans", {"en-US"}, "zh-Hans"},
        {"EN", {"zh-CN"}, "zh-Hans"},  // not a raw value: the system's languages decide
        {"system", {"en-US"}, "en"},
    };
    for (const auto& c : cases) {
        // The cases share one store, so a case without a value must remove what the case before it
        // left.
        if (c.stored)
            defaults.setText("appLanguage", *c.stored);
        else
            defaults.remove("appLanguage");
        EXPECT_EQ(resolveInterfaceLanguage(defaults, c.preferred), c.expected) << c.stored.value_or("(none)");
    }
    defaults.setBool("appLanguage", true);  // a value of another kind counts as missing
    EXPECT_EQ(resolveInterfaceLanguage(defaults, {"zh-CN"}), "zh-Hans");
}

TEST(InterfaceLanguage, isDecidedOnceForTheProcess) {
    quorvin::testing::TemporaryHome home;
    PreferenceStore defaults;
    defaults.setText("appLanguage", "en");
    const std::string first = interfaceLanguage();
    EXPECT_EQ(first, "en");
    // Changes the store after the first answer, to show that it is not read again.
    defaults.setText("appLanguage", "zh-Hans");
    EXPECT_EQ(interfaceLanguage(), first);
}
