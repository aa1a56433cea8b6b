// The settings window with the application's real preferences: the start-at-login switch against
// the XDG autostart entry in a temporary configuration folder, the keep-awake switch's store, and
// the window the shell opens.
#include "app/guide/GuideWindowController.h"
#include "app/platform/PreferenceStore.h"
#include "app/settings/SettingsWindow.h"
#include "app/shell/AppPreferences.h"
#include "app/shell/LoginItem.h"
#include "app/support/FileOperationFaults.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quorvin::settings {
namespace {

using fixtures::click;
using fixtures::findItem;
using fixtures::makeFake;

// A configuration home of its own, the real preferences and login item in it, the menu's stand-ins
// for the other models, and the window.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(configHome);
        ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);  // restored with the home
        preferences = std::make_unique<shell::AppPreferences>(
            platform::PreferenceStore(), shell::LoginItem::xdgAutostart("/usr/bin/quorvin"));
        audio = makeFake(engine, "FakeAudio.qml");
        narrative = makeFake(engine, "FakeNarrative.qml");
        updater = makeFake(engine, "FakeUpdater.qml");
        guide::prepareGuideEngine(engine);
        window = std::make_unique<SettingsWindow>(
            engine, SettingsModels{audio.get(), narrative.get(), preferences.get(), updater.get()});
    }
    void TearDown() override { window.reset(); }

    std::filesystem::path autostartFile() const {
        return configHome / "autostart" / "quorvin.desktop";
    }
    QQuickItem* item(const char* name) { return findItem(window->view(), QString::fromLatin1(name)); }
    void showPage(const char* page) {
        ASSERT_TRUE(window->show(QString::fromLatin1(page))) << window->errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    }

    quorvin::testing::TemporaryHome home;
    const std::filesystem::path configHome = home / "config";
    QQmlEngine engine;
    std::unique_ptr<shell::AppPreferences> preferences;
    std::unique_ptr<QObject> audio, narrative, updater;
    std::unique_ptr<SettingsWindow> window;
};

TEST_F(SettingsWindowTest, launchAtLoginSwitchWritesAndRemovesTheAutostartEntry) {
    showPage("general");
    QQuickItem* control = item("settings.launchAtLogin.switch");
    ASSERT_TRUE(control);
    EXPECT_FALSE(control->property("checked").toBool());

    click(control);
    ASSERT_TRUE(std::filesystem::exists(autostartFile()));
    std::ifstream entry(autostartFile());
    const std::string text{std::istreambuf_iterator<char>(entry), {}};
    EXPECT_NE(text.find("Exec=\"/usr/bin/quorvin\""), std::string::npos) << text;
    EXPECT_TRUE(preferences->launchAtLoginEnabled());
    EXPECT_TRUE(control->property("checked").toBool());

    click(control);
    EXPECT_FALSE(std::filesystem::exists(autostartFile()));
    EXPECT_FALSE(preferences->launchAtLoginEnabled());
    EXPECT_FALSE(control->property("checked").toBool());
    EXPECT_TRUE(preferences->loginItemError().isEmpty());
}

// The entry changed while the window was closed (by hand, or by another copy of the program): the
// switch shows it as soon as the window comes back.
TEST_F(SettingsWindowTest, showingTheWindowReadsTheLoginItemAgain) {
    showPage("general");
    window->hide();
    std::filesystem::create_directories(autostartFile().parent_path());
    std::ofstream(autostartFile()) << "[Desktop Entry]\nType=Application\nName=Quorvin\nExec=/usr/bin/quorvin\n";
    showPage("general");
    EXPECT_TRUE(QTest::qWaitFor([&] { return item("settings.launchAtLogin.switch")->property("checked").toBool(); }, 2000));
}

// A configuration folder that cannot take the entry: the message shows and the switch stays off.
TEST_F(SettingsWindowTest, aLoginItemThatCannotBeWrittenShowsTheMessage) {
    std::ofstream(configHome / "autostart") << "a file, not a folder";
    showPage("general");
    click(item("settings.launchAtLogin.switch"));
    EXPECT_FALSE(item("settings.launchAtLogin.switch")->property("checked").toBool());
    QQuickItem* error = item("settings.loginItemError");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->property("text").toString(), preferences->loginItemError());
    EXPECT_FALSE(preferences->loginItemError().isEmpty());
}

TEST_F(SettingsWindowTest, keepAwakeOffIsStoredBeforeItIsPublished) {
    showPage("general");
    ASSERT_TRUE(preferences->preventAutomaticSleepDuringAIWork());
    std::optional<bool> storedWhenPublished;
    QObject::connect(preferences.get(), &shell::AppPreferences::preventAutomaticSleepDuringAIWorkChanged, [&] {
        storedWhenPublished = preferences->defaults().boolValue(shell::AppPreferences::kPreventSleepKey);
    });
    click(item("settings.preventAutomaticSleep.switch"));
    EXPECT_EQ(storedWhenPublished, std::optional<bool>(false));
    EXPECT_FALSE(preferences->preventAutomaticSleepDuringAIWork());
}

// A preferences folder that cannot be written: the switch and the picker spring back to the stored
// values, and each says under it that the change was not saved.
TEST_F(SettingsWindowTest, aChangeThatCannotBeSavedShowsTheStoredValueAndTheError) {
    showPage("general");
    QQuickItem* keepAwake = item("settings.preventAutomaticSleep.switch");
    QQuickItem* picker = item("settings.language");
    ASSERT_TRUE(keepAwake && picker);
    ASSERT_TRUE(keepAwake->property("checked").toBool());
    ASSERT_EQ(picker->property("currentIndex").toInt(), 0);
    const std::string folder = (configHome / "com.quorvin.app").string() + "/";
    support::setFileOperationFault([folder](support::FileOperation operation, const std::string& path) {
        return operation != support::FileOperation::read && path.starts_with(folder) ? EACCES : 0;
    });

    click(keepAwake);
    picker->setProperty("currentIndex", 2);  // what a choice does before it is reported
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 2));
    support::setFileOperationFault({});

    EXPECT_TRUE(keepAwake->property("checked").toBool());
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
    for (const char* name : {"settings.preventAutomaticSleepError", "settings.languageError"}) {
        QQuickItem* error = item(name);
        ASSERT_TRUE(error) << name;
        EXPECT_TRUE(error->isVisible()) << name;
        const std::string text = error->property("text").toString().toStdString();
        EXPECT_NE(text.find((configHome / "com.quorvin.app/preferences.json").string()), std::string::npos) << text;
    }

    // Written once the folder takes it: the picker follows and its message goes.
    picker->setProperty("currentIndex", 2);
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 2));
    EXPECT_EQ(picker->property("currentIndex").toInt(), 2);
    EXPECT_FALSE(item("settings.languageError")->isVisible());
    EXPECT_EQ(preferences->defaults().textValue("appLanguage"), "en");
}

TEST_F(SettingsWindowTest, showOpensThePageAtItsSizeAndForwardsGuideRequests) {
    showPage("about");
    EXPECT_EQ(window->window()->size(), QSize(640, 520));
    EXPECT_EQ(window->view()->property("selection").toString(), "about");
    QSignalSpy guide(window.get(), &SettingsWindow::openGuideRequested);
    click(item("settings.reopenGuide"));
    ASSERT_EQ(guide.count(), 1);
    EXPECT_EQ(guide.at(0), (QVariantList{false, QString(), true}));

    window->hide();
    showPage("");  // an empty or unknown page keeps the one shown last
    EXPECT_EQ(window->view()->property("selection").toString(), "about");
    showPage("tools");
    EXPECT_EQ(window->view()->property("selection").toString(), "tools");
}

}  // namespace
}  // namespace quorvin::settings
