// The banner view loaded offscreen: its window, its named controls, the panel placement, and
// screenshots of both notices in Chinese and English (PNG files under the build tree).
#include "app/handoff/banner/HandoffBannerModel.h"
#include "app/handoff/banner/HandoffPanel.h"
#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "tests/app/handoff/CoordinatorDesk.h"
#include "tests/common/BuildTree.h"

#include <QApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <set>
#include <gtest/gtest.h>

namespace quorvin::handoff::banner {
namespace {

using handoff::testing::Timeline;
using handoff::testing::agent;
using State = GlobalHandoffPolicy::State;

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "handoff_banner_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit the platform plugin is gone before static objects would be.
    // A widgets application: the program links Qt Widgets, and QtTest's input helpers then take
    // the application for one.
    static auto* const app = new QApplication(argc, argv);
    return *app;
}

std::function<std::string(std::string_view)> translator(const std::string& textLanguage) {
    return [textLanguage](std::string_view text) {
        static const platform::Bundle staged{quorvin::testing::stageRoot()};
        return language::localize(text, textLanguage, staged);
    };
}

class BannerWindow : public ::testing::Test {
protected:
    void SetUp() override { application(); }

    // A banner fully open on `notice` in `language`, in its own offscreen window; `ringed`, it is
    // given a focus ring as the guide gives it one.
    std::unique_ptr<QQuickView> open(const HandoffNotice& notice, const std::string& language, int seconds,
                                     bool ringed = false) {
        HandoffBannerModel::Options options;
        options.seconds = [seconds] { return seconds; };
        options.later = [this] { ++laters; };
        options.confirm = [this] { ++confirms; };
        options.translate = translator(language);
        options.reduceMotion = true;
        model = std::make_unique<HandoffBannerModel>(&presentation, options);
        presentation.present(notice, [] {});
        timeline.advance(1);
        auto view = std::make_unique<QQuickView>();
        view->setColor(Qt::transparent);
        QVariantMap properties{{"model", QVariant::fromValue(static_cast<QObject*>(model.get()))}};
        if (ringed) {
            auto* ring = new QQmlComponent(view->engine(), view.get());
            ring->setData("import QtQuick\nRectangle { property Item control; property real cornerRadius; "
                          "property bool onAccent; anchors.fill: parent; color: 'transparent'; border.width: 2 }",
                          QUrl());
            properties.insert("focusRing", QVariant::fromValue(ring));
        }
        view->setInitialProperties(properties);
        view->setSource(bannerViewUrl());
        EXPECT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    Timeline timeline;
    HandoffBannerPresentation presentation{[] { return true; }, [this](double s) { return timeline.sleep(s); }};
    std::unique_ptr<HandoffBannerModel> model;
    int laters = 0;
    int confirms = 0;
};

TEST_F(BannerWindow, carriesBothButtonsByTheirIdentifiersAndTheCountNeverBelowOne) {
    const auto view = open(HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::human(agent("a", State::permission))),
                           "zh-Hans", 0);
    auto* root = view->rootObject();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->width(), 380);
    EXPECT_EQ(root->height(), 124);
    auto* card = root->findChild<QQuickItem*>("handoff.card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->width(), 360);
    EXPECT_EQ(card->height(), 104);
    auto* later = root->findChild<QQuickItem*>("handoff.later");
    auto* confirm = root->findChild<QQuickItem*>("handoff.confirm");
    ASSERT_NE(later, nullptr);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(model->countText(), " · 1s");
    EXPECT_EQ(model->detail(), "需要授权 · repo");

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, confirm->mapToScene(QPointF(10, 10)).toPoint());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, later->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(laters, 1);
}

// The live banner floats over the user's work and never takes the keyboard: Tab reaches neither
// button, and Return or Space presses nothing. The guide's banner, given a focus ring, has both
// buttons as Tab stops.
TEST_F(BannerWindow, onlyABannerGivenAFocusRingIsReachedByTab) {
    for (const bool ringed : {false, true}) {
        const auto view = open(HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::human(agent("a", State::ready))),
                               "zh-Hans", 4, ringed);
        view->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        std::set<QString> reached;
        for (int step = 0; step < 4; ++step) {
            QTest::keyClick(view.get(), Qt::Key_Tab);
            if (auto* item = view->activeFocusItem()) reached.insert(item->objectName());
        }
        if (ringed) {
            EXPECT_EQ(reached, (std::set<QString>{"handoff.later", "handoff.confirm"}));
            continue;
        }
        EXPECT_FALSE(reached.count("handoff.later") || reached.count("handoff.confirm"));
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTest::keyClick(view.get(), Qt::Key_Space);
        EXPECT_EQ(laters + confirms, 0);
    }
}

// The card casts its own shadow below it (the window draws none), and the detail line, cut to one
// line, gives its whole text as hover help.
TEST_F(BannerWindow, castsAShadowAndGivesTheWholeDetailAsHoverHelp) {
    auto longLabel = agent("a", State::permission);
    longLabel.label = std::string(80, 'x');
    const auto view = open(HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::human(longLabel)), "zh-Hans", 4);
    auto* root = view->rootObject();
    auto* card = root->findChild<QQuickItem*>("handoff.card");
    ASSERT_NE(card, nullptr);
    // The shadow follows the card three points lower and, softened, stays inside the window.
    auto* shadow = root->findChild<QQuickItem*>("handoff.shadow");
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_EQ(shadow->size(), card->size());
    EXPECT_EQ(shadow->y(), card->y() + 3);
    EXPECT_LE(shadow->y() + shadow->height() + 6, root->height());

    auto* detail = root->findChild<QQuickItem*>("handoff.detail");
    auto* help = root->findChild<QObject*>("handoff.detailHelp");
    ASSERT_NE(detail, nullptr);
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(detail->property("truncated").toBool()) << "the long label is cut on the line";
    EXPECT_FALSE(help->property("visible").toBool());
    QTest::mouseMove(view.get(), detail->mapToScene(QPointF(20, 5)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return help->property("visible").toBool(); }, 3000));
    EXPECT_EQ(help->property("text").toString(), model->detail());
    EXPECT_TRUE(model->detail().endsWith(QString(80, 'x')));
}

TEST_F(BannerWindow, theCollapsedPillTakesNoClicks) {
    const auto view = open(HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::video()), "zh-Hans", 5);
    presentation.dismiss([] {});  // collapsing: the notice stays until the transition ends
    QTest::qWait(50);
    auto* card = view->rootObject()->findChild<QQuickItem*>("handoff.card");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->width(), 76);
    EXPECT_EQ(card->height(), 10);
    EXPECT_FALSE(card->isEnabled());
}

TEST_F(BannerWindow, screenshotsOfBothNoticesInChineseAndEnglishInEachAppearance) {
    const auto folder = quorvin::testing::buildRoot() / "screenshots" / "handoff-banner";
    std::filesystem::create_directories(folder);
    const auto waiting = HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::human(agent("a", State::ready, "t")));
    const auto video = HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::video());
    // An agent no way leads back to: the note to go there yourself, and a button that promises nothing.
    const auto unreachable =
        HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::human(agent("a", State::ready, "t")), false);
    auto& desktop = platform::DesktopAppearance::shared();
    for (const bool dark : {false, true}) {
        desktop.set({dark, false});
        for (const auto& [language, notice, name] :
             {std::tuple{"zh-Hans", waiting, "waiting"}, std::tuple{"en", waiting, "waiting"},
              std::tuple{"zh-Hans", video, "video"}, std::tuple{"en", video, "video"},
              std::tuple{"zh-Hans", unreachable, "unreachable"}, std::tuple{"en", unreachable, "unreachable"}}) {
            const auto view = open(notice, language, 4);
            QTest::qWait(50);
            const auto image = view->grabWindow();
            EXPECT_EQ(image.width(), 380);
            // On a desktop of the appearance's own background, as it would be seen.
            QImage seen(image.size(), QImage::Format_RGB32);
            seen.fill(dark ? QColor(0x1f, 0x1e, 0x1d) : QColor(0xf4, 0xf3, 0xf1));
            QPainter(&seen).drawImage(0, 0, image);
            const auto path = folder / (std::string(name) + "-" + language + (dark ? "-dark" : "-light") + ".png");
            EXPECT_TRUE(seen.save(QString::fromStdString(path.string())));
            // The card's top edge in its middle: black in light, a light outline on a dark desktop.
            const QColor edge = image.pixelColor(190, 2);
            EXPECT_EQ(edge.lightness() > 20, dark) << name << " " << language << " " << edge.name().toStdString();
        }
    }
    desktop.set({});
    EXPECT_EQ(translator("en")("AI 等你接手"), "AI needs you");
    open(unreachable, "en", 4);
    EXPECT_EQ(model->detail(), "This turn is done · Go there yourself · repo");
    EXPECT_EQ(model->confirmLabel(), "Got it");
}

TEST(HandoffPanelWindow, opensTopCentreTwentyPixelsBelowTheTopAndNeverTakesFocus) {
    application();
    handoff::testing::Desk desk(false);
    HandoffPanel panel(*desk.controller);
    panel.show();
    auto* window = panel.window();
    ASSERT_EQ(window->status(), QQuickView::Ready);
    const auto area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->x(), area.center().x() - 190);
    EXPECT_EQ(window->y(), area.top() + 20);
    EXPECT_EQ(window->width(), 380);
    EXPECT_EQ(window->height(), 124);
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel.isVisible());
    panel.setAcceptsMouse(false);
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowTransparentForInput));
    panel.orderOut();
    EXPECT_FALSE(panel.isVisible());
}

}  // namespace
}  // namespace quorvin::handoff::banner
