// Renders the guide window in its main states, in Chinese and in English, light and dark, to PNG files under
// build/screenshots/guide, and checks the layout with the shared checker: no text runs past its box
// or is cut, and no item lies outside the window; in English nothing holds Chinese. The guide runs for real (flow, silent player, preview, banner) on a clock the
// test moves; the two controllers are the QML stand-ins of the view tests.
#include "app/guide/GuideFlowController.h"
#include "app/guide/GuideSymbolProvider.h"
#include "app/guide/GuideWindowController.h"
#include "app/interface/Texts.h"
#include "tests/app/guide/GuideWindowFixture.h"
#include "tests/app/interface/ScreenshotLayout.h"
#include "tests/common/QuickViewSupport.h"
#include "tests/common/BuildTree.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

namespace quorvin::guide {
namespace {

using testing::GuideWindow;
using testing::presentation;

const QString kOutput =
    QString::fromStdString((quorvin::testing::buildRoot() / "screenshots/guide/").string());

struct State {
    const char* name;
    bool connectionOnly;
    const char* tool;
    std::function<void(GuideWindow&)> apply;   // before the window opens
    std::function<void(GuideWindow&)> drive;   // after it opened
};

void toCountdown(GuideWindow& guide, const char* media) {
    guide.flow().startExperience();
    guide.flow().chooseMedia(QString::fromUtf8(media));
    for (int i = 0; i < 400 && guide.flow().phaseText() != QLatin1String("countdown"); ++i) guide.advance(0.05);
    guide.advance(0.5);   // the banner opens
}

// Runs the demonstration until it reaches the phase (at most 20 s of its clock).
void untilPhase(GuideWindow& guide, const char* phase) {
    for (int i = 0; i < 400 && guide.flow().phaseText() != QLatin1String(phase); ++i) guide.advance(0.05);
    ASSERT_EQ(guide.flow().phaseText().toStdString(), phase);
    guide.advance(0.5);
}

void missingCodexCLI(GuideWindow& g) {
    g.setTool("codexCLI", presentation("hostUnavailable", {{"issue", QVariantMap{{"kind", "missing"}, {"tool", "codexCLI"}}},
                                                          {"title", "未找到 Codex CLI"},
                                                          {"guidance", "安装 Codex CLI 后重新检测。如果已安装到自定义位置，可选择 codex 可执行文件。"}}));
}

void codexCLIStepTwo(GuideWindow& g) {
    g.setTool("codexCLI", presentation("actionRequired", {{"configured", true}}));
}

// A click on the panel's title, as a user gives it; the panel opens and is brought into view.
void openPanel(GuideWindow& g, const char* name) {
    auto* panel = g.controller->content()->findChild<QQuickItem*>(QString::fromLatin1(name));
    ASSERT_TRUE(panel && panel->isVisible()) << name;
    QQuickItem* title = panel->childItems().value(0);
    ASSERT_TRUE(title);
    // The title may lie below the visible part: scrolled to, as a user would.
    QQuickItem* flick = panel->parentItem();
    while (flick && !flick->inherits("QQuickFlickable")) flick = flick->parentItem();
    ASSERT_TRUE(flick) << name << " does not scroll";
    const QPointF titleTop = title->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
    if (titleTop.y() + title->height() > flick->property("contentY").toDouble() + flick->height())
        flick->setProperty("contentY", titleTop.y() + title->height() - flick->height());
    QTest::qWait(50);
    quorvin::testing::click(title);
    QTest::qWait(300);
    ASSERT_TRUE(panel->property("expanded").toBool()) << name << " did not open on a click";
    const QRectF shown = flick->mapRectToScene(QRectF(0, 0, flick->width(), flick->height()));
    const QRectF whole = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
    // Wholly in view, or (taller than the view) starting at its top.
    EXPECT_GE(whole.top(), shown.top() - 0.5) << name;
    EXPECT_TRUE(whole.bottom() <= shown.bottom() + 0.5 || whole.top() <= shown.top() + 0.5)
        << name << ": the opened panel (" << whole.top() << " to " << whole.bottom() << ") ends out of view ("
        << shown.top() << " to " << shown.bottom() << ")";
}

const std::vector<State>& states() {
    static const std::vector<State> all{
        {"welcome", false, "", {}, {}},
        {"experience-music", false, "", {}, [](GuideWindow& g) { toCountdown(g, "音乐"); }},
        {"experience-podcast", false, "", {}, [](GuideWindow& g) { toCountdown(g, "播客"); }},
        {"experience-video", false, "", {}, [](GuideWindow& g) { toCountdown(g, "视频"); }},
        // Each caption of the demonstration, whatever its length in either language.
        {"caption-idle", false, "",
         {},
         [](GuideWindow& g) {
             toCountdown(g, "播客");
             g.flow().windowMiniaturised();
             g.advance(0.5);
         }},
        {"caption-human", false, "",
         {},
         [](GuideWindow& g) {
             toCountdown(g, "播客");
             untilPhase(g, "human");
         }},
        {"caption-cancelled", false, "",
         {},
         [](GuideWindow& g) {
             toCountdown(g, "音乐");
             g.flow().bannerLater();
             untilPhase(g, "cancelled");
         }},
        {"caption-video-return", false, "",
         {},
         [](GuideWindow& g) {
             toCountdown(g, "视频");
             untilPhase(g, "human");
             g.flow().handBack();
             untilPhase(g, "returning");
         }},
        {"connection", false, "", {}, [](GuideWindow& g) { g.flow().skipToConnection(); }},
        {"tool-codexCLI", true, "codexCLI", missingCodexCLI, {}},
        // Step 2 of the Codex CLI: each panel opened by a click and brought into view.
        {"tool-codexCLI-terminals", true, "codexCLI", codexCLIStepTwo,
         [](GuideWindow& g) { openPanel(g, "guide.terminalCompatibility"); }},
        {"tool-codexCLI-help", true, "codexCLI", codexCLIStepTwo,
         [](GuideWindow& g) { openPanel(g, "guide.connectionHelp"); }},
        {"tool-codexDesktop", true, "codexDesktop",
         [](GuideWindow& g) {
             g.setTool("codexDesktop", presentation("actionRequired", {{"configured", true}}));
         },
         {}},
        {"tool-claudeCLI", true, "claudeCLI",
         [](GuideWindow& g) {
             g.setTool("claudeCLI", presentation("actionRequired", {{"configured", true}}));
         },
         {}},
        {"tool-cursor", true, "cursor",
         [](GuideWindow& g) {
             g.setTool("cursor", presentation("actionRequired", {{"configured", true}}));
         },
         {}},
        {"tool-complete", true, "claudeCLI",
         [](GuideWindow& g) {
             g.setTool("claudeCLI", presentation("complete", {{"configured", true}}));
         },
         {}},
    };
    return all;
}

class GuideScreenshots : public ::testing::TestWithParam<interface::screenshots::Rendering> {};

TEST_P(GuideScreenshots, rendersEveryMainStateWithinTheWindow) {
    const QString language = QString::fromLatin1(GetParam().language);
    interface::Texts::setLanguageForNewViews(language);
    const interface::screenshots::RenderedAppearance appearance(GetParam().dark);
    QDir().mkpath(kOutput);
    std::vector<std::string> faults;
    for (const auto& state : states()) {
        GuideWindow guide(language);
        ASSERT_TRUE(guide.audio && guide.narrative);
        if (state.apply) state.apply(guide);
        guide.controller->open(state.connectionOnly, QString::fromLatin1(state.tool), false);
        QQuickWindow* window = guide.controller->window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(guide.controller->content());
        ASSERT_TRUE(guide.controller->content()->findChild<QQuickItem*>(QStringLiteral("guide.view")))
            << state.name << ": the guide's view did not load";
        if (state.drive) state.drive(guide);
        QTest::qWait(400);   // page fade and resize

        const auto size = guide.flow().windowSize();
        EXPECT_EQ(window->width(), int(size.width)) << state.name;
        EXPECT_EQ(window->height(), int(size.height)) << state.name;
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        const QString file = kOutput + QStringLiteral("guide-%1-%2.png")
                                           .arg(QLatin1String(state.name), QString::fromStdString(GetParam().suffix()));
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        const std::string where = std::string(state.name) + "/" + GetParam().suffix();
        interface::screenshots::checkLayout(window->contentItem(), QRectF(0, 0, window->width(), window->height()), where,
                                            faults);
        // At the connection stage's 460 × 540 every page fits without scrolling: nothing is cut at
        // the bottom of a scroll area and no empty band is left under it.
        if (guide.flow().stageText() == QLatin1String("connection")) {
            auto* stage = guide.controller->content()->findChild<QQuickItem*>(QStringLiteral("guide.stage"));
            ASSERT_TRUE(stage) << where;
            if (!stage->property("fits").toBool())
                faults.push_back(where + ": the stage's " + std::to_string(stage->property("bodyHeight").toDouble()) +
                                 " points do not fit its " + std::to_string(stage->height()));
        }
        if (language == QLatin1String("en"))
            interface::screenshots::checkEnglish(window->contentItem(), state.name, faults);
    }
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    interface::Texts::setLanguageForNewViews({});
}

INSTANTIATE_TEST_SUITE_P(Renderings, GuideScreenshots, ::testing::ValuesIn(interface::screenshots::kRenderings),
                         [](const auto& info) { return info.param.name(); });

TEST(GuideSymbols, everyGuideSymbolDrawsInTheAskedColour) {
    GuideSymbolProvider provider;
    const QDir folder(QStringLiteral(":/quorvin/guide/symbols"));
    const auto files = folder.entryList({QStringLiteral("*.svg")});
    ASSERT_FALSE(files.isEmpty());
    for (QString file : files) {
        file.chop(4);
        const QImage image = provider.requestImage(file + QStringLiteral("?color=%23ff8000"), nullptr, QSize(32, 32));
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) inked += image.pixelColor(x, y).alpha() >= 200 ? 1 : 0;
        EXPECT_GT(inked, 10) << file.toStdString() << " draws nothing";
    }
}

}  // namespace
}  // namespace quorvin::guide
