// Renders each page and help sheet of the settings window, in Chinese and in English, light and
// dark, to PNG files under build/screenshots/settings, and checks them: the window and sheet sizes,
// no text running past its row, no item outside its window, and no Chinese left in the English pages.
#include "app/guide/GuideWindowController.h"
#include "app/interface/Texts.h"
#include "app/settings/SettingsWindow.h"
#include "tests/app/interface/ScreenshotLayout.h"
#include "tests/app/settings/SettingsTestSupport.h"
#include "tests/common/BuildTree.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>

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

class SettingsScreenshots : public ::testing::TestWithParam<interface::screenshots::Rendering> {};

TEST_P(SettingsScreenshots, rendersEveryPageAndSheetWithinItsWindow) {
    const QString language = QString::fromLatin1(GetParam().language);
    const interface::screenshots::RenderedAppearance appearance(GetParam().dark);
    const bool english = language == QLatin1String("en");
    interface::Texts::setLanguageForNewViews(language);
    QDir().mkpath(kOutput);
    std::vector<std::string> faults;

    QQmlEngine engine;
    guide::prepareGuideEngine(engine);
    prepareSettingsEngine(engine);
    auto audio = makeFake(engine, "FakeAudio.qml");
    auto narrative = makeFake(engine, "FakeNarrative.qml");
    auto updater = makeFake(engine, "FakeUpdater.qml");
    auto preferences = makePreferences(engine);
    ASSERT_TRUE(audio && narrative && updater && preferences);
    prepare(*audio, *narrative, *updater, *preferences);
    SettingsWindow settings(engine, {audio.get(), narrative.get(), preferences.get(), updater.get()});

    const auto check = [&](QQuickWindow& window, QQuickItem* content, const QString& name, QSize size) {
        QTest::qWait(80);
        EXPECT_EQ(window.size(), size) << name.toStdString();
        const QImage image = window.grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString file =
            kOutput + QStringLiteral("settings-%1-%2.png").arg(name, QString::fromStdString(GetParam().suffix()));
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        const std::string where = name.toStdString() + "/" + GetParam().suffix();
        checkLayout(content, QRectF(QPointF(0, 0), QSizeF(window.size())), where, faults);
        if (english) interface::screenshots::checkEnglish(content, where, faults);
    };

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

    for (const auto& fault : faults) ADD_FAILURE() << fault;
    interface::Texts::setLanguageForNewViews({});
}

INSTANTIATE_TEST_SUITE_P(Renderings, SettingsScreenshots, ::testing::ValuesIn(interface::screenshots::kRenderings),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
}  // namespace quorvin::settings
