/*
 * Checks how AppPreferences turns stored values and a login item's status into what it publishes,
 * and how the XDG autostart entry is written, read back and removed. The AppPreferences tests join
 * a real PreferenceStore to FakeLoginItem, whose callbacks log each call, so a test can set a
 * status, make a change, then compare the published state with the log. The XdgAutostart tests use
 * the real login item and inspect its file. Each test creates its TemporaryHome first, because the
 * store and the autostart path are handed no folder and must find the temporary one.
 */
#include "app/language/Localize.h"
#include "app/shell/AppPreferences.h"
#include "app/support/DesktopEntry.h"
#include "app/support/FileOperationFaults.h"
#include "tests/common/FileInspection.h"
#include "tests/common/TemporaryHome.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <QSignalSpy>

using namespace quorvin::shell;
using quorvin::platform::PreferenceStore;
using quorvin::testing::TemporaryHome;

namespace {

// A login-item service whose status and failures the test sets, and which records every call.
struct FakeLoginItem {
    LoginItemStatus status = LoginItemStatus::notRegistered;
    // While true, register and unregister are still logged but return false and leave the status
    // as it was, like a service that refuses the change.
    bool failChanges = false;
    std::vector<std::string> calls{};

    // The callbacks capture this object's address, so the fake must stay in place and outlive
    // every AppPreferences built on it; the tests declare it first, which destroys it last.
    LoginItem record() {
        return {
            [this] {
                calls.push_back("status");
                return status;
            },
            [this] {
                calls.push_back("register");
                // The status moves before the call returns, so a status read that follows the
                // change already sees its result.
                if (!failChanges) status = LoginItemStatus::enabled;
                return !failChanges;
            },
            [this] {
                calls.push_back("unregister");
                if (!failChanges) status = LoginItemStatus::notRegistered;
                return !failChanges;
            },
            [this] { calls.push_back("openSettings"); },
        };
    }
    // The calls other than status reads.
    std::vector<std::string> changes() const {
        // Status reads are left out so that the tests fix which changes are asked for and in what
        // order, not how often the status is looked at.
        std::vector<std::string> result;
        for (const auto& call : calls)
            if (call != "status") result.push_back(call);
        return result;
    }
};

// Read inside a test (after its temporary home is in place), never at program start.
QString expectedLoginItemError() {
    return QString::fromStdString(quorvin::language::localize(
        quorvin::language::composeText("未能更改登录启动：无法写入 %@。", {quorvin::shell::autostartFilePath()})));
}

}  // namespace

// A stored value counts only when both its spelling and its kind match. "EN" is not "en", and the
// text "false" and the integer 0 are not booleans, so these fall back to the system language and
// to preventing sleep. The last case shows that each setting is judged alone: "zh-Hans" is taken
// although the 0 beside it is not.
TEST(AppPreferences, constructionReadsOnlyExactStoredValues) {
    TemporaryHome home;
    PreferenceStore defaults;
    struct Case {
        std::function<void(PreferenceStore&)> store;
        quorvin::language::AppLanguage language;
        bool preventSleep;
    };
    const Case cases[] = {
        {[](PreferenceStore&) {}, quorvin::language::AppLanguage::system, true},
        {[](PreferenceStore& d) {
             d.setText("appLanguage", "EN");
             d.setText("preventSleepDuringAIWork", "false");
         },
         quorvin::language::AppLanguage::system, true},
        {[](PreferenceStore& d) {
             d.setText("appLanguage", "en");
             d.setBool("preventSleepDuringAIWork", false);
         },
         quorvin::language::AppLanguage::english, false},
        {[](PreferenceStore& d) {
             d.setText("appLanguage", "zh-Hans");
             d.setInteger("preventSleepDuringAIWork", 0);
         },
         quorvin::language::AppLanguage::simplifiedChinese, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // All cases share one home, so both keys are cleared first; otherwise a case that stores
        // nothing would read what an earlier one left.
        defaults.remove("appLanguage");
        defaults.remove("preventSleepDuringAIWork");
        cases[i].store(defaults);
        // An entry awaiting approval is neither enabled nor an error: construction has to report
        // it through loginItemRequiresApproval alone.
        FakeLoginItem login{.status = LoginItemStatus::requiresApproval};
        const AppPreferences preferences(defaults, login.record());
        EXPECT_EQ(preferences.language(), cases[i].language) << i;
        EXPECT_EQ(preferences.preventAutomaticSleepDuringAIWork(), cases[i].preventSleep) << i;
        EXPECT_FALSE(preferences.launchAtLoginEnabled());
        EXPECT_TRUE(preferences.loginItemRequiresApproval());
        EXPECT_TRUE(preferences.loginItemError().isEmpty());
    }
}

TEST(AppPreferences, launchAtLoginFollowsTheLoginItemStatus) {
    TemporaryHome home;
    struct Case {
        LoginItemStatus status;
        bool switchOn;
        bool failChanges;
        std::vector<std::string> expectedChanges;
        bool expectError;
        bool enabledAfter;
    };
    using S = LoginItemStatus;
    // The status found decides the call. Switching on registers only when nothing is registered,
    // does nothing when already enabled, and opens the settings when approval is pending.
    // Switching off unregisters a pending entry too, since it exists although it is not enabled.
    // In the last row unregister fails, so the switch stays on and the error shows.
    const Case cases[] = {
        {S::notRegistered, true, false, {"register"}, false, true},
        {S::notFound, true, false, {"register"}, false, true},
        {S::enabled, true, false, {}, false, true},
        {S::requiresApproval, true, false, {"openSettings"}, false, false},
        {S::notRegistered, true, true, {"register"}, true, false},
        {S::enabled, false, false, {"unregister"}, false, false},
        {S::requiresApproval, false, false, {"unregister"}, false, false},
        {S::notRegistered, false, false, {}, false, false},
        {S::notFound, false, false, {}, false, false},
        {S::enabled, false, true, {"unregister"}, true, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        FakeLoginItem login{.status = c.status, .failChanges = c.failChanges};
        AppPreferences preferences(PreferenceStore(), login.record());
        preferences.setLaunchAtLogin(c.switchOn);
        EXPECT_EQ(login.changes(), c.expectedChanges) << i;
        EXPECT_EQ(preferences.loginItemError(), c.expectError ? expectedLoginItemError() : QString()) << i;
        EXPECT_EQ(preferences.launchAtLoginEnabled(), c.enabledAfter) << i;
    }
}

TEST(AppPreferences, aLaterSwitchClearsTheEarlierError) {
    TemporaryHome home;
    FakeLoginItem login{.failChanges = true};
    AppPreferences preferences(PreferenceStore(), login.record());
    preferences.setLaunchAtLogin(true);
    ASSERT_EQ(preferences.loginItemError(), expectedLoginItemError());
    // Guards the comparison above, which would also hold if both messages were empty.
    EXPECT_FALSE(expectedLoginItemError().isEmpty());
    // Changes the status behind the preferences' back: they still publish false until the next
    // setLaunchAtLogin reads it, which is why enabledChanges below counts one although nothing is
    // registered again.
    login.status = LoginItemStatus::enabled;
    login.failChanges = false;
    QSignalSpy errorChanges(&preferences, &AppPreferences::loginItemErrorChanged);
    QSignalSpy enabledChanges(&preferences, &AppPreferences::launchAtLoginEnabledChanged);
    preferences.setLaunchAtLogin(true);  // already enabled: nothing is called, the error goes
    EXPECT_EQ(login.changes(), std::vector<std::string>{"register"});
    EXPECT_TRUE(preferences.loginItemError().isEmpty());
    EXPECT_EQ(errorChanges.count(), 1);
    EXPECT_EQ(enabledChanges.count(), 1);
}

TEST(AppPreferences, choicesAreStoredWithTheirKinds) {
    TemporaryHome home;
    FakeLoginItem login;
    AppPreferences preferences(PreferenceStore(), login.record());
    QSignalSpy languageChanges(&preferences, &AppPreferences::languageChanged);
    QSignalSpy sleepChanges(&preferences, &AppPreferences::preventAutomaticSleepDuringAIWorkChanged);

    preferences.setLanguage(quorvin::language::AppLanguage::english);
    preferences.setLanguage(QStringLiteral("EN"));  // not a raw value: ignored
    preferences.setPreventAutomaticSleepDuringAIWork(false);
    // Repeating the current value must not signal again, so sleepChanges stays at one.
    preferences.setPreventAutomaticSleepDuringAIWork(false);

    // A second store object shows that the values were really written, not just kept by the
    // preferences.
    const PreferenceStore stored;
    EXPECT_EQ(stored.textValue("appLanguage"), "en");
    EXPECT_EQ(stored.boolValue("preventSleepDuringAIWork"), false);
    EXPECT_EQ(preferences.languageRawValue(), "en");
    EXPECT_EQ(languageChanges.count(), 1);
    EXPECT_EQ(sleepChanges.count(), 1);
    EXPECT_EQ(AppPreferences(PreferenceStore(), login.record()).language(), quorvin::language::AppLanguage::english);
}

TEST(XdgAutostart, registersAQuotedEntryAndReportsItsState) {
    TemporaryHome home;
    // The path holds a space and the characters that need escaping inside a quoted Exec argument:
    // the double quote, dollar sign, backtick and backslash, and also the percent sign, which
    // otherwise starts a field code.
    const std::string executable = "/opt/My Apps/Quo\"r$v`in\\100%/Quorvin";
    const auto login = LoginItem::xdgAutostart(executable);
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(login.registerItem());
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    const auto entry = quorvin::testing::readText(home / ".config/autostart/quorvin.desktop");
    // Two layers of escaping add up. Quoting puts a backslash before each special character, then
    // the entry's string rules double every backslash, so the quote ends up behind two backslashes
    // and the path's single backslash becomes four. The percent sign is simply doubled.
    EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/Quo\\\\\"r\\\\$v\\\\`in\\\\\\\\100%%/Quorvin\"\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(quorvin::testing::modeOf(home / ".config/autostart/quorvin.desktop"), 0600u);
    // What the desktop (and Quorvin's own reader of desktop entries) takes for the program.
    EXPECT_EQ(quorvin::support::execProgram(quorvin::support::desktopEntryGroup(entry).value("Exec")), executable);

    for (const char* switchedOff : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        // Overwrites the entry with one that exists but is switched off, so the status must come
        // from the contents and not from the file being there.
        std::ofstream(autostartFilePath()) << "[Desktop Entry]\nType=Application\n" << switchedOff << "\n";
        EXPECT_EQ(login.status(), LoginItemStatus::notRegistered) << switchedOff;
    }
    // The switched-off file is still on disk here, so unregistering has something to remove
    // although the status already says notRegistered.
    ASSERT_TRUE(login.unregisterItem());
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(login.unregisterItem());  // already gone
}

TEST(XdgAutostart, refusesPathsAnEntryCannotHold) {
    TemporaryHome home;
    // A line break in the path would end the Exec line and turn "X-Evil=1" into a key of its own.
    // The relative, tabbed and empty paths are refused as well, and no refusal may leave an entry
    // behind.
    for (const char* executable : {"relative/Quorvin", "/opt/Quorvin\nX-Evil=1", "/opt/Quo\trvin", ""}) {
        EXPECT_FALSE(LoginItem::xdgAutostart(executable).registerItem()) << executable;
        EXPECT_EQ(autostartStatus(), LoginItemStatus::notRegistered);
    }
}

// A change the store cannot write (a folder that may not be written, a full disk) is not shown as
// made: the stored value stays published and the error names the file; the next saved change of
// the same setting clears the error.
TEST(AppPreferences, aChangeThatCannotBeSavedKeepsTheStoredValueAndSaysSo) {
    TemporaryHome home;
    FakeLoginItem login;
    // Stored before the preferences are built, so the refused change has a value to fall back to
    // that differs from the default language.
    ASSERT_TRUE(PreferenceStore().setText("appLanguage", "en"));
    AppPreferences preferences(PreferenceStore(), login.record());
    QSignalSpy languageChanges(&preferences, &AppPreferences::languageChanged);
    QSignalSpy sleepChanges(&preferences, &AppPreferences::preventAutomaticSleepDuringAIWorkChanged);
    const QString expected = QString::fromStdString(quorvin::language::localize(
        quorvin::language::composeText("未能保存更改：无法写入 %@。", {PreferenceStore().filePath()})));

    // The folder refuses every change; the stored file can still be read.
    quorvin::support::setFileOperationFault([](quorvin::support::FileOperation operation, const std::string&) {
        return operation == quorvin::support::FileOperation::read ? 0 : EACCES;
    });
    preferences.setLanguage(quorvin::language::AppLanguage::simplifiedChinese);
    preferences.setPreventAutomaticSleepDuringAIWork(false);
    // Cleared before the checks because the setLanguage call further down has to reach the disk.
    quorvin::support::setFileOperationFault({});

    EXPECT_EQ(preferences.language(), quorvin::language::AppLanguage::english);
    EXPECT_TRUE(preferences.preventAutomaticSleepDuringAIWork());
    EXPECT_EQ(languageChanges.count(), 0);
    EXPECT_EQ(sleepChanges.count(), 0);
    EXPECT_EQ(preferences.languageError(), expected);
    EXPECT_EQ(preferences.preventSleepError(), expected);
    EXPECT_EQ(PreferenceStore().textValue("appLanguage"), "en");
    // No value was ever stored for this key, so the true published above is the default and the
    // refused false left no trace.
    EXPECT_EQ(PreferenceStore().boolValue("preventSleepDuringAIWork"), std::nullopt);

    preferences.setLanguage(quorvin::language::AppLanguage::simplifiedChinese);
    EXPECT_EQ(preferences.language(), quorvin::language::AppLanguage::simplifiedChinese);
    EXPECT_TRUE(preferences.languageError().isEmpty());
    EXPECT_EQ(preferences.preventSleepError(), expected) << "the keep-awake change is still not saved";
}
