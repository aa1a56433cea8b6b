// Renders each page and help sheet of the settings window, in Chinese and in English, light and
// dark, to PNG files under build/screenshots/settings, and checks them: the window and sheet sizes,
// no text running past its row, no item outside its window, and no Chinese left in the English pages.
#include "app/guide/GuideWindowController.h"
#include "app/interface/Texts.h"
#include "app/settings/SettingsWindow.h"
#include "tests/app/interface/FocusWalk.h"
#include "tests/app/interface/ScreenshotLayout.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/common/BuildTree.h"
#include "tests/common/ContrastRatio.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::settings {
namespace {

using fixtures::makeFake;
using interface::screenshots::checkLayout;

const QString kOutput =
    QString::fromStdString((quorvin::testing::buildRoot() / "screenshots/settings/").string());

QQuickWindow* shownSheetWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->objectName() == QLatin1String("settings.sheetWindow") && window->isVisible())
            return qobject_cast<QQuickWindow*>(window);
    return nullptr;
}

std::unique_ptr<QObject> makePreferences(QQmlEngine& engine) {
    return quorvin::testing::makeQmlStandIn(engine, "tests/app/settings/views/FakePreferences.qml");
}

// The models in a state that shows every kind of row: connected, to be installed, waiting for the
// user, and failed with the controller's own title.
void prepare(QObject& audio, QObject& narrative, QObject& updater, QObject& preferences) {
    audio.setProperty("toolStates", QVariantMap{{"codexCLI", "complete"},
                                                {"codexDesktop", "unconfigured"},
                                                {"claudeCLI", "actionRequired"},
                                                {"cursor", "unavailable"}});
    audio.setProperty("toolTitles", QVariantMap{{"codexDesktop", "尚未配置"}, {"cursor", "配置需要处理"}});
    audio.setProperty("codexConnectionState", QVariantMap{{"kind", "connected"}});
    audio.setProperty("claudeCodeIntegrationEnabled", true);
    audio.setProperty("cursorIntegrationEnabled", true);
    audio.setProperty("firstUse", QVariantMap{{"disposition", "completed"}});
    narrative.setProperty("enabled", false);
    updater.setProperty("availableVersion", "1.4.0");
    updater.setProperty("automaticChecksError",
                        "未能保存更改：无法写入 /home/a-rather-long-user-name/.config/com.quorvin.app/preferences.json。");
    preferences.setProperty("launchAtLoginEnabled", true);
    preferences.setProperty("language", "zh-Hans");
}

// The diagnostics' connection details of both command-line tools opened, and the first of them
// scrolled to the top, as a user would: their summaries say how far the way back reaches.
void openCommandLineToolDetails(QQuickWindow& sheet) {
    QQuickItem* first = nullptr;
    for (const char* tool : {"diagnostics.tool.codexCLI", "diagnostics.tool.claudeCLI"}) {
        auto* group = quorvin::testing::findItem(sheet.contentItem(), QString::fromLatin1(tool));
        ASSERT_TRUE(group && group->isVisible()) << tool;
        group->setProperty("expanded", true);
        if (!first) first = group;
    }
    QQuickItem* flick = first->parentItem();
    while (flick && !flick->inherits("QQuickFlickable")) flick = flick->parentItem();
    ASSERT_TRUE(flick) << "the diagnostics do not scroll";
    QTest::qWait(50);
    const QPointF top = first->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
    const double lowest = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
    flick->setProperty("contentY", std::min(top.y(), lowest));
}

// The settings window on the stand-ins, prepared to show every kind of row.
class PreparedSettings {
protected:
    void buildSettings() {
        guide::prepareGuideEngine(m_engine);
        prepareSettingsEngine(m_engine);
        m_audio = makeFake(m_engine, "FakeAudio.qml");
        m_narrative = makeFake(m_engine, "FakeNarrative.qml");
        m_updater = makeFake(m_engine, "FakeUpdater.qml");
        m_preferences = makePreferences(m_engine);
        ASSERT_TRUE(m_audio && m_narrative && m_updater && m_preferences);
        prepare(*m_audio, *m_narrative, *m_updater, *m_preferences);
        m_settings.emplace(m_engine, SettingsModels{m_audio.get(), m_narrative.get(), m_preferences.get(), m_updater.get()});
    }

    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_audio, m_narrative, m_updater, m_preferences;
    std::optional<SettingsWindow> m_settings;
};

// The settings window on the prepared stand-ins, in the rendering's language and appearance; each
// view checked is saved and its faults reported at the end.
class SettingsScreenshots : public ::testing::TestWithParam<interface::screenshots::Rendering>, protected PreparedSettings {
protected:
    void SetUp() override {
        m_appearance.emplace(GetParam().dark);
        interface::Texts::setLanguageForNewViews(QString::fromLatin1(GetParam().language));
        QDir().mkpath(kOutput);
        buildSettings();
    }

    void TearDown() override {
        for (const auto& fault : m_faults) ADD_FAILURE() << fault;
        interface::Texts::setLanguageForNewViews({});
    }

    void check(QQuickWindow& window, QQuickItem* content, const QString& name, QSize size) {
        QTest::qWait(80);
        EXPECT_EQ(window.size(), size) << name.toStdString();
        const QImage image = window.grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString file =
            kOutput + QStringLiteral("settings-%1-%2.png").arg(name, QString::fromStdString(GetParam().suffix()));
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        const std::string where = name.toStdString() + "/" + GetParam().suffix();
        checkLayout(content, QRectF(QPointF(0, 0), QSizeF(window.size())), where, m_faults);
        if (QLatin1String(GetParam().language) == QLatin1String("en"))
            interface::screenshots::checkEnglish(content, where, m_faults);
    }

    std::optional<interface::screenshots::RenderedAppearance> m_appearance;
    std::vector<std::string> m_faults;
};

TEST_P(SettingsScreenshots, rendersEveryPageAndSheetWithinItsWindow) {
    SettingsWindow& settings = *m_settings;
    // The English pages translate the controller's own texts too, which the stand-ins give in
    // Chinese as the controller does.
    for (const auto* page : {"general", "tools", "about"}) {
        ASSERT_TRUE(settings.show(QString::fromLatin1(page))) << settings.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.window()));
        check(*settings.window(), settings.window()->contentItem(), QString::fromLatin1(page), QSize(640, 520));
    }

    for (const auto& [topic, size] : {std::pair{"diagnostics", QSize(620, 540)},
                                      {"privacy", QSize(540, 400)},
                                      {"uninstall", QSize(540, 400)}}) {
        settings.view()->setProperty("activeSheet", QString::fromLatin1(topic));
        ASSERT_TRUE(QTest::qWaitFor([] { return shownSheetWindow() != nullptr; }, 5000)) << topic;
        QQuickWindow* sheet = shownSheetWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        check(*sheet, sheet->contentItem(), QStringLiteral("sheet-%1").arg(QLatin1String(topic)), size);
        if (QLatin1String(topic) == QLatin1String("diagnostics")) {
            openCommandLineToolDetails(*sheet);
            check(*sheet, sheet->contentItem(), QStringLiteral("sheet-diagnostics-tools"), size);
        }
        settings.view()->setProperty("activeSheet", QString());
        ASSERT_TRUE(QTest::qWaitFor([] { return shownSheetWindow() == nullptr; }, 5000)) << topic;
    }
}

// Claude Code's removal control on the AI connections page: its options open under the button
// and its confirmation in the middle of the window, each within it.
TEST_P(SettingsScreenshots, rendersTheRemovalControlsOptionsAndConfirmationWithinTheWindow) {
    ASSERT_TRUE(m_settings->show(QStringLiteral("tools"))) << m_settings->errorString().toStdString();
    QQuickWindow& window = *m_settings->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QQuickItem* content = window.contentItem();

    quorvin::testing::click(quorvin::testing::findItem(content, QStringLiteral("connection.options.claudeCLI")));
    QQuickItem* item = quorvin::testing::findItem(content, QStringLiteral("connection.remove.claudeCLI"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item && item->isVisible(); }, 2000));
    check(window, content, QStringLiteral("tools-removal-options"), QSize(640, 520));
    quorvin::testing::click(item);
    QQuickItem* cancel = quorvin::testing::findItem(content, QStringLiteral("connection.cancelRemoval.claudeCLI"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancel && cancel->isVisible(); }, 2000));
    check(window, content, QStringLiteral("tools-removal-confirmation"), QSize(640, 520));
    quorvin::testing::click(cancel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !cancel->isVisible(); }, 2000));
}

// Every page of the settings window, a help sheet with controls and one without, and the removal's
// options and confirmation, walked with Tab in each appearance, with and without increased
// contrast: every control the keyboard reaches shows its focus. The grabs are saved under
// build/screenshots/settings/focus.
class SettingsFocus : public ::testing::TestWithParam<interface::focuswalk::Look>, protected PreparedSettings {
protected:
    void SetUp() override {
        m_look.emplace(GetParam());
        buildSettings();
    }
    void TearDown() override {
        for (const auto& fault : m_faults) ADD_FAILURE() << fault;
    }

    interface::focuswalk::Walk walk(QQuickWindow& window, const std::string& what) {
        return interface::focuswalk::Walk(window, "settings-" + what + "-" + GetParam().name(), kOutput + "focus/", m_faults);
    }
    QQuickWindow& showPage(const char* page) {
        EXPECT_TRUE(m_settings->show(QString::fromLatin1(page))) << m_settings->errorString().toStdString();
        QQuickWindow& window = *m_settings->window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return window;
    }

    std::optional<interface::focuswalk::LookOfTheDesktop> m_look;
    std::vector<std::string> m_faults;
};

TEST_P(SettingsFocus, everyControlOfEveryPageShowsItsFocus) {
    const std::vector<std::pair<const char*, std::vector<QString>>> pages{
        {"general", {QStringLiteral("settings.tab.general"), QStringLiteral("settings.tab.tools"),
                     QStringLiteral("settings.tab.about"), QStringLiteral("settings.launchAtLogin.switch"),
                     QStringLiteral("settings.preventAutomaticSleep.switch"), QStringLiteral("settings.language")}},
        {"tools", {QStringLiteral("settings.connect.claudeCLI"), QStringLiteral("connection.options.codexCLI"),
                   QStringLiteral("connection.options.claudeCLI")}},
        {"about", {QStringLiteral("settings.checkForUpdates"), QStringLiteral("settings.automaticUpdateChecks.switch"),
                   QStringLiteral("settings.reopenGuide"), QStringLiteral("settings.copyFeedbackInformation"),
                   QStringLiteral("settings.openDiagnostics"), QStringLiteral("settings.privacy"),
                   QStringLiteral("settings.uninstall")}},
    };
    for (const auto& [page, expected] : pages) {
        QQuickWindow& window = showPage(page);
        auto pageWalk = walk(window, page);
        pageWalk.start();
        pageWalk.tabThrough(40, expected);
        pageWalk.check();
    }
}

TEST_P(SettingsFocus, theRemovalsOptionsAndConfirmationShowTheirFocus) {
    QQuickWindow& window = showPage("tools");
    auto* options = quorvin::testing::findItem(window.contentItem(), QStringLiteral("connection.options.claudeCLI"));
    ASSERT_TRUE(options);
    auto removal = walk(window, "removal");
    removal.start();
    const auto focusedName = [&] { return removal.focused() ? removal.focused()->objectName() : QString(); };
    // Reached by Tab, opened with Space: the menu's one item, then the confirmation's Cancel, take
    // the focus and show it; Tab goes on to the removal.
    options->forceActiveFocus(Qt::TabFocusReason);
    removal.press(Qt::Key_Space);
    EXPECT_EQ(focusedName(), QStringLiteral("connection.remove.claudeCLI"));
    removal.asIfClicked();
    removal.press(Qt::Key_Space);
    EXPECT_EQ(focusedName(), QStringLiteral("connection.cancelRemoval.claudeCLI"));
    removal.tabThrough(4, {QStringLiteral("connection.confirmRemoval.claudeCLI")});
    removal.press(Qt::Key_Escape);
    EXPECT_EQ(removal.focused(), options) << "the focus comes back to the options";
    removal.check();
}

TEST_P(SettingsFocus, everyControlOfTheHelpSheetsShowsItsFocus) {
    showPage("about");
    for (const auto* topic : {"diagnostics", "privacy"}) {
        m_settings->view()->setProperty("activeSheet", QString::fromLatin1(topic));
        ASSERT_TRUE(QTest::qWaitFor([] { return shownSheetWindow() != nullptr; }, 5000)) << topic;
        QQuickWindow* sheet = shownSheetWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        sheet->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        auto sheetWalk = walk(*sheet, std::string("sheet-") + topic);
        sheetWalk.start();
        // The sheet window is the same for every topic: the focus may still be on the last one's Done.
        sheetWalk.asIfClicked();
        sheetWalk.tabThrough(40, {QStringLiteral("settings.sheetDone")});
        sheetWalk.check();
        m_settings->view()->setProperty("activeSheet", QString());
        ASSERT_TRUE(QTest::qWaitFor([] { return shownSheetWindow() == nullptr; }, 5000)) << topic;
    }
}

// The vertical scroll bars a window shows, their thumb drawn.
std::vector<QQuickItem*> shownScrollBars(QQuickItem* item) {
    std::vector<QQuickItem*> bars;
    if (!item->isVisible()) return bars;
    const auto* thumb = item->inherits("QQuickScrollBar") ? item->property("contentItem").value<QQuickItem*>() : nullptr;
    if (thumb && item->property("orientation").toInt() == Qt::Vertical && thumb->opacity() > 0.7) bars.push_back(item);
    for (QQuickItem* child : item->childItems())
        for (QQuickItem* bar : shownScrollBars(child)) bars.push_back(bar);
    return bars;
}

// The diagnostics sheet, with both command-line tools' details open, scrolls: its scroll bar's
// thumb, as the sheet shows it, stands out by at least 3:1 from what it lies on, in every look.
class SettingsScrollThumb : public ::testing::TestWithParam<interface::focuswalk::Look>, protected PreparedSettings {
protected:
    void SetUp() override {
        m_look.emplace(GetParam());
        buildSettings();
    }
    std::optional<interface::focuswalk::LookOfTheDesktop> m_look;
};

TEST_P(SettingsScrollThumb, standsOutOnTheDiagnosticsSheet) {
    ASSERT_TRUE(m_settings->show(QStringLiteral("about"))) << m_settings->errorString().toStdString();
    m_settings->view()->setProperty("activeSheet", QStringLiteral("diagnostics"));
    ASSERT_TRUE(QTest::qWaitFor([] { return shownSheetWindow() != nullptr; }, 5000));
    QQuickWindow& sheet = *shownSheetWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    openCommandLineToolDetails(sheet);
    std::vector<QQuickItem*> bars;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(bars = shownScrollBars(sheet.contentItem())).empty(); }, 3000))
        << "the diagnostics sheet shows no scroll bar";
    QTest::qWait(50);
    QDir().mkpath(kOutput);
    EXPECT_TRUE(sheet.grabWindow().save(
        kOutput + QStringLiteral("settings-sheet-scroll-thumb-%1.png").arg(QString::fromStdString(GetParam().name()))));
    for (QQuickItem* bar : bars) {
        const auto shown = interface::screenshots::scrollThumbPixels(sheet, *bar);
        ASSERT_TRUE(shown.thumb.isValid()) << "the thumb fills the bar";
        EXPECT_GE(quorvin::testing::contrastRatio(shown.thumb, shown.track), 3.0)
            << "thumb " << shown.thumb.name().toStdString() << " on " << shown.track.name().toStdString();
    }
    m_settings->view()->setProperty("activeSheet", QString());
}

INSTANTIATE_TEST_SUITE_P(Looks, SettingsScrollThumb, ::testing::ValuesIn(interface::focuswalk::kLooks),
                         [](const auto& info) { return info.param.name(); });
INSTANTIATE_TEST_SUITE_P(Looks, SettingsFocus, ::testing::ValuesIn(interface::focuswalk::kLooks),
                         [](const auto& info) { return info.param.name(); });

INSTANTIATE_TEST_SUITE_P(Renderings, SettingsScreenshots, ::testing::ValuesIn(interface::screenshots::kRenderings),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
}  // namespace quorvin::settings
