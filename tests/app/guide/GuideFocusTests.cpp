// A keyboard walk through the guide: on each page and stage that has controls, Tab goes from
// control to control, and every control it reaches must look clearly different while it has the
// keyboard's focus than without it (the pixels around it are compared), in light and dark, with
// and without increased contrast; the focus shown must not be cut by the page either. For each stop
// a sheet of every control reached, without and with focus, goes to
// build/screenshots/guide/focus-*.png (run with QT_SCALE_FACTOR=2 for the doubled scale).
#include "app/guide/GuideFlowController.h"
#include "app/interface/MenuTables.h"
#include "app/interface/Texts.h"
#include "app/platform/DesktopAppearance.h"
#include "tests/app/guide/GuideWindowFixture.h"
#include "tests/app/interface/ScreenshotLayout.h"
#include "tests/common/BuildTree.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace quorvin::guide {
namespace {

using testing::GuideWindow;
using testing::presentation;

const QString kOutput =
    QString::fromStdString((quorvin::testing::buildRoot() / "screenshots/guide/").string());

// The room around a control that its focus may use.
constexpr double kMarginPoints = 6;
// A pixel counts as changed when one of its channels moves by at least this much (of 255).
constexpr int kChangedChannel = 48;

struct Stop {
    const char* name;
    bool connectionOnly;
    const char* tool;
    std::function<void(GuideWindow&)> apply;   // before the window opens
    std::function<void(GuideWindow&)> drive;   // after it opened
    std::vector<const char*> controls;          // what Tab must reach there, by name
};

// The full guide on its connection stage with one tool chosen (the header offers the way back).
void chooseTool(GuideWindow& g, const char* tool) {
    g.flow().skipToConnection();
    g.flow().chooseTool(QString::fromLatin1(tool));
}

const std::vector<Stop>& stops() {
    static const std::vector<Stop> all{
        {"welcome", false, "", {}, {}, {"guide.startExperience", "guide.skip"}},
        {"experience",
         false,
         "",
         {},
         [](GuideWindow& g) {
             g.flow().startExperience();
             for (int i = 0; i < 400 && g.flow().phaseText() != QLatin1String("human"); ++i) g.advance(0.05);
             ASSERT_EQ(g.flow().phaseText(), QLatin1String("human"));
         },
         {"guide.media.music", "guide.media.podcast", "guide.media.video", "guide.musicSource", "guide.resumeAI",
          "guide.pauseExperience", "guide.back", "guide.next"}},
        // The demo's banner counts down over the scene.
        {"experience-countdown",
         false,
         "",
         {},
         [](GuideWindow& g) {
             g.flow().startExperience();
             g.flow().chooseMedia(QStringLiteral("视频"));
             for (int i = 0; i < 400 && g.flow().phaseText() != QLatin1String("countdown"); ++i) g.advance(0.05);
             ASSERT_EQ(g.flow().phaseText(), QLatin1String("countdown"));
             g.advance(0.5);
         },
         {"guide.media.video", "guide.cancelHandoff", "guide.confirmHandoff", "guide.pauseExperience", "guide.next"}},
        {"tools",
         false,
         "",
         {},
         [](GuideWindow& g) { g.flow().skipToConnection(); },
         {"guide.tool.codexCLI", "guide.tool.codexDesktop", "guide.tool.claudeCLI", "guide.tool.cursor",
          "guide.deferConnection"}},
        {"tool-missing",
         false,
         "",
         [](GuideWindow& g) {
             g.setTool("codexCLI",
                     presentation("hostUnavailable", {{"issue", QVariantMap{{"kind", "missing"}, {"tool", "codexCLI"}}},
                                                      {"title", "未找到 Codex CLI"},
                                                      {"guidance", "安装 Codex CLI 后重新检测。"}}));
         },
         [](GuideWindow& g) { chooseTool(g, "codexCLI"); },
         {"guide.chooseTool", "guide.pin", "guide.deferConnection", "guide.retryHost", "guide.officialInstallPage",
          "guide.locateCLI", "guide.terminalCompatibility"}},
        {"tool-command",
         false,
         "",
         [](GuideWindow& g) { g.setTool("codexCLI", presentation("actionRequired", {{"configured", true}})); },
         [](GuideWindow& g) { chooseTool(g, "codexCLI"); },
         {"guide.copyCommand", "guide.connectionHelp", "guide.terminalCompatibility"}},
        // The help open: what follows it lies below the visible part until the keyboard reaches it.
        {"tool-help-open",
         true,
         "codexCLI",
         [](GuideWindow& g) { g.setTool("codexCLI", presentation("actionRequired", {{"configured", true}})); },
         [](GuideWindow& g) {
             QQuickItem* detail = quorvin::testing::findItem(g.controller->content(), QStringLiteral("guide.connectionDetail"));
             ASSERT_TRUE(detail);
             detail->setProperty("helpExpanded", true);
         },
         {"guide.copyCommand", "guide.connectionHelp", "guide.terminalCompatibility", "guide.connectionComplete"}},
        {"tool-connect", true, "cursor", {}, {}, {"guide.actionCard", "guide.pin"}},
        {"tool-desktop",
         true,
         "codexDesktop",
         [](GuideWindow& g) { g.setTool("codexDesktop", presentation("actionRequired", {{"configured", true}})); },
         {},
         {"guide.openDesktopPlugin", "guide.desktopHooksReviewed"}},
        {"tool-complete",
         false,
         "",
         [](GuideWindow& g) { g.setTool("claudeCLI", presentation("complete", {{"configured", true}})); },
         [](GuideWindow& g) { chooseTool(g, "claudeCLI"); },
         {"guide.connectOtherTools", "guide.connectionComplete"}},
    };
    return all;
}

// What the walk calls a control: its own name, or the name of the nearest named item around it.
QString nameOf(QQuickItem* item) {
    for (QQuickItem* each = item; each; each = each->parentItem())
        if (!each->objectName().isEmpty()) return each->objectName();
    return QString::fromLatin1(item->metaObject()->className());
}

// The part of the window around the control, in the window's pixels.
QRect areaAround(QQuickItem* item, QQuickWindow* window) {
    const QRectF points = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))
                              .adjusted(-kMarginPoints, -kMarginPoints, kMarginPoints, kMarginPoints);
    const double ratio = window->effectiveDevicePixelRatio();
    const QRect pixels(QPoint(int(points.left() * ratio), int(points.top() * ratio)),
                       QPoint(int(points.right() * ratio), int(points.bottom() * ratio)));
    return pixels.intersected(QRect(QPoint(0, 0), window->size() * ratio));
}

int changedPixels(const QImage& a, const QImage& b) {
    int changed = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            const int most = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                       std::abs(p.blue() - q.blue())});
            changed += most >= kChangedChannel ? 1 : 0;
        }
    return changed;
}

// Each control's area without and with focus, side by side, one control under the other.
QImage sheetOf(const std::vector<std::pair<QImage, QImage>>& pairs) {
    int width = 0, height = 0;
    for (const auto& [without, with] : pairs) {
        width = std::max(width, without.width() + with.width() + 12);
        height += std::max(without.height(), with.height()) + 8;
    }
    QImage sheet(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32);
    sheet.fill(Qt::magenta);
    QPainter painter(&sheet);
    int y = 0;
    for (const auto& [without, with] : pairs) {
        painter.drawImage(0, y, without);
        painter.drawImage(without.width() + 12, y, with);
        y += std::max(without.height(), with.height()) + 8;
    }
    return sheet;
}

struct Look {
    bool dark;
    bool increasedContrast;
    std::string name() const { return std::string(dark ? "dark" : "light") + (increasedContrast ? "_contrast" : ""); }
    friend void PrintTo(const Look& look, std::ostream* os) { *os << look.name(); }
};

class GuideFocus : public ::testing::TestWithParam<Look> {};

TEST_P(GuideFocus, everyControlTabReachesShowsItsFocus) {
    auto& desktop = platform::DesktopAppearance::shared();
    desktop.set({.dark = GetParam().dark, .increasedContrast = GetParam().increasedContrast});
    interface::Texts::setLanguageForNewViews(QStringLiteral("zh-Hans"));
    QDir().mkpath(kOutput);
    for (const auto& stop : stops()) {
        SCOPED_TRACE(stop.name);
        GuideWindow guide("zh-Hans");
        if (stop.apply) stop.apply(guide);
        guide.controller->open(stop.connectionOnly, QString::fromLatin1(stop.tool), false);
        QQuickWindow* window = guide.controller->window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        if (stop.drive) stop.drive(guide);
        if (::testing::Test::HasFatalFailure()) return;
        QTest::qWait(400);   // page fade and resize

        std::set<QString> reached;
        std::vector<std::pair<QImage, QImage>> pairs;
        QQuickItem* first = nullptr;
        for (int step = 0; step < 40; ++step) {
            QTest::keyClick(window, Qt::Key_Tab);
            QTest::qWait(30);
            QQuickItem* control = window->activeFocusItem();
            if (!control || control == window->contentItem() || control == first) break;
            if (!first) first = control;
            const QString name = nameOf(control);
            reached.insert(name);
            const std::string where = std::string(stop.name) + "/" + GetParam().name() + ": " + name.toStdString();

            std::vector<std::string> faults;
            interface::screenshots::checkLayout(window->contentItem(), QRectF(0, 0, window->width(), window->height()),
                                                where, faults);
            for (const auto& fault : faults) ADD_FAILURE() << fault;
            const QRect area = areaAround(control, window);
            const QImage focused = window->grabWindow().copy(area);

            // The same control without focus, then focused again as Tab left it, to go on from there.
            control->setFocus(false);
            QTest::qWait(30);
            ASSERT_FALSE(control->hasActiveFocus()) << where;
            const QImage unfocused = window->grabWindow().copy(area);
            control->forceActiveFocus(Qt::TabFocusReason);
            QTest::qWait(30);
            ASSERT_EQ(window->activeFocusItem(), control) << where;
            pairs.emplace_back(unfocused, focused);

            // A focus that shows draws at least a line all around the control.
            const double ratio = window->effectiveDevicePixelRatio();
            const int perimeter = int(2 * (control->width() + control->height()) * ratio);
            const int changed = changedPixels(focused, unfocused);
            EXPECT_GE(changed, perimeter) << where << " looks the same focused as not: " << changed
                                          << " pixels change, a ring around it needs " << perimeter;
        }
        for (const char* control : stop.controls)
            EXPECT_TRUE(reached.count(QString::fromLatin1(control))) << stop.name << ": Tab never reaches " << control;
        const QString file = kOutput + QStringLiteral("focus-%1-%2.png")
                                           .arg(QLatin1String(stop.name), QString::fromStdString(GetParam().name()));
        EXPECT_TRUE(sheetOf(pairs).save(file)) << file.toStdString();
    }
    desktop.set({});
    interface::Texts::setLanguageForNewViews({});
}

// Whether the item lies on the demo's banner.
bool onBanner(QQuickItem* item) {
    for (QQuickItem* each = item; each; each = each->parentItem())
        if (each->objectName() == QLatin1String("handoff.card")) return true;
    return false;
}

// The demo run to its countdown with the keyboard alone: Tab reaches the banner's two buttons, and
// Return or Space presses the one it is on. "Later" puts the countdown off and the content plays
// on; "Go to it" takes the user to the AI's window at once. The pressed button leaves with the
// banner, and the keyboard goes on from the user's next move below the scene, ringed, with Tab
// continuing from there.
// One window a process: each case is a test of its own.
struct BannerKeyCase {
    const char* control;
    Qt::Key key;
    const char* phase;
    const char* focused;  // the control below the scene that has the keyboard then
    std::string name() const {
        return std::string(std::string_view(control) == "guide.cancelHandoff" ? "later" : "goToIt") +
               (key == Qt::Key_Return ? "Return" : "Space");
    }
    friend void PrintTo(const BannerKeyCase& c, std::ostream* out) { *out << c.name(); }
};

class GuideBannerKeys : public ::testing::TestWithParam<BannerKeyCase> {};

TEST_P(GuideBannerKeys, returnOrSpaceOnABannerButtonTakesItsBranch) {
    const BannerKeyCase& c = GetParam();
    {
        const std::string where = std::string(c.control) + (c.key == Qt::Key_Return ? ", Return" : ", Space");
        GuideWindow guide("zh-Hans");
        guide.controller->open(false, QString(), false);
        QQuickWindow* window = guide.controller->window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        guide.flow().startExperience();
        for (int i = 0; i < 400 && guide.flow().phaseText() != QLatin1String("countdown"); ++i) guide.advance(0.05);
        ASSERT_EQ(guide.flow().phaseText(), QLatin1String("countdown")) << where;
        guide.advance(0.5);
        QTest::qWait(400);

        bool reached = false;
        for (int step = 0; step < 40 && !reached; ++step) {
            QTest::keyClick(window, Qt::Key_Tab);
            QTest::qWait(30);
            QQuickItem* control = window->activeFocusItem();
            reached = control && nameOf(control) == QLatin1String(c.control);
        }
        ASSERT_TRUE(reached) << where << ": Tab never reaches it";
        EXPECT_EQ(guide.flow().phaseText(), QLatin1String("countdown")) << where << ": reaching it presses nothing";
        QTest::keyClick(window, c.key);
        QTest::qWait(30);
        EXPECT_EQ(guide.flow().phaseText(), QLatin1String(c.phase)) << where;

        QQuickItem* focused = window->activeFocusItem();
        ASSERT_TRUE(focused && focused != window->contentItem()) << where << ": the keyboard's focus went nowhere";
        EXPECT_EQ(nameOf(focused).toStdString(), c.focused) << where;
        EXPECT_FALSE(onBanner(focused)) << where << ": the focus stayed on the banner";
        EXPECT_TRUE(focused->isVisible()) << where;
        EXPECT_TRUE(focused->property("visualFocus").toBool()) << where << ": the keyboard's focus shows no ring";
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::qWait(30);
        EXPECT_EQ(window->activeFocusItem() ? nameOf(window->activeFocusItem()).toStdString() : std::string(),
                  "guide.pauseExperience")
            << where << ": Tab goes on from the focused control";
        // The banner's closing transition runs out before the window goes, leaving nothing waiting.
        QTest::qWait(1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, GuideBannerKeys,
                         ::testing::Values(BannerKeyCase{"guide.cancelHandoff", Qt::Key_Return, "cancelled", "guide.confirmHandoff"},
                                           BannerKeyCase{"guide.confirmHandoff", Qt::Key_Return, "human", "guide.resumeAI"},
                                           BannerKeyCase{"guide.cancelHandoff", Qt::Key_Space, "cancelled", "guide.confirmHandoff"},
                                           BannerKeyCase{"guide.confirmHandoff", Qt::Key_Space, "human", "guide.resumeAI"}),
                         [](const auto& info) { return info.param.name(); });

// The last control of a scrolling part, reached by Tab, shows its whole ring: the part scrolls no
// further than its content, so the content leaves room for the ring below it.
TEST(GuideFocusRingRoom, theLastControlOfTheConnectionDetailShowsItsWholeRing) {
    GuideWindow guide("zh-Hans");
    guide.setTool("codexCLI", presentation("actionRequired", {{"configured", true}}));
    guide.controller->open(true, QStringLiteral("codexCLI"), false);
    QQuickWindow* window = guide.controller->window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QQuickItem* detail = quorvin::testing::findItem(guide.controller->content(), QStringLiteral("guide.connectionDetail"));
    ASSERT_TRUE(detail);
    detail->setProperty("helpExpanded", true);   // the panel below it then lies out of view
    QTest::qWait(400);

    QQuickItem* control = nullptr;
    for (int step = 0; step < 40 && !control; ++step) {
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::qWait(30);
        QQuickItem* reached = window->activeFocusItem();
        if (reached && nameOf(reached) == QLatin1String("guide.terminalCompatibility")) control = reached;
    }
    ASSERT_TRUE(control) << "Tab never reaches the terminal compatibility panel";
    const double outset = interface::MenuTables().focusRing(true, false, false).value("outset").toDouble();
    const QRectF ring = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()))
                            .adjusted(-outset, -outset, outset, outset);
    for (QQuickItem* above = control->parentItem(); above; above = above->parentItem())
        if (above->clip()) {
            const QRectF shown = above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
            EXPECT_TRUE(shown.adjusted(-0.5, -0.5, 0.5, 0.5).contains(ring))
                << "the ring (" << ring.top() << " to " << ring.bottom() << ") is cut by "
                << above->metaObject()->className() << " (" << shown.top() << " to " << shown.bottom() << ")";
        }
}

INSTANTIATE_TEST_SUITE_P(Appearances, GuideFocus,
                         ::testing::Values(Look{false, false}, Look{true, false}, Look{false, true}, Look{true, true}),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
}  // namespace quorvin::guide
