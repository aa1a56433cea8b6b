#include "app/interface/ViewAppearance.h"
#include "app/platform/DesktopAppearance.h"
#include "app/shell/NativeMenuPresentationController.h"
#include "app/shell/TrayHint.h"
#include "tests/common/BuildTree.h"
#include "tests/common/QtTestSupport.h"

#include <QDir>

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

using namespace std::chrono_literals;
using State = NativeMenuPresentationController::State;

// Windows (the hint is a widget) need a widget application; it is made before anything else asks
// for a plain one.
void ensureGuiApplication() {
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

// The menu window and the hint as plain flags; `opens` says whether a click shows the menu.
struct Desk {
    bool menuVisible = false;
    bool opens = false;
    bool canOpen = true;
    bool canHint = true;
    bool hintShown = false;
    int tries = 0, hints = 0, hides = 0;

    NativeMenuPresentationController::Actions actions() {
        return {[this] { return menuVisible; },
                [this] {
                    ++tries;
                    if (canOpen && opens) menuVisible = true;
                    return canOpen;
                },
                [this] {
                    ++hints;
                    hintShown = canHint;
                    return canHint;
                },
                [this] {
                    ++hides;
                    hintShown = false;
                }};
    }
};

class MenuPresentation : public ::testing::Test {
protected:
    void SetUp() override { ensureGuiApplication(); }
    Desk desk;
    // Short waits keep the test quick; the order of events is what is checked.
    NativeMenuPresentationController controller{desk.actions(), 40ms, 150ms};
};

TEST_F(MenuPresentation, aMenuShownWithinTheConfirmationDelayNeedsNoHint) {
    desk.opens = true;
    controller.open();
    EXPECT_EQ(controller.state(), State::opening);
    testing::settle(120);
    EXPECT_EQ(desk.tries, 1);
    EXPECT_EQ(desk.hints, 0);
    EXPECT_EQ(controller.state(), State::idle);
}

TEST_F(MenuPresentation, aMenuStillHiddenAfterTheDelayGetsAHintThatGoesAwayByItself) {
    controller.open();
    testing::settle(20);
    EXPECT_EQ(desk.hints, 0);  // still within the confirmation delay
    ASSERT_TRUE(testing::waitUntil([&] { return controller.state() == State::hint; }, 1000));
    EXPECT_TRUE(desk.hintShown);
    ASSERT_TRUE(testing::waitUntil([&] { return controller.state() == State::idle; }, 1000));
    EXPECT_FALSE(desk.hintShown);
    EXPECT_EQ(desk.hints, 1);
}

TEST_F(MenuPresentation, withoutAWayToOpenTheHintIsTriedAtOnceAndAFailedHintEndsIdle) {
    desk.canOpen = false;
    desk.canHint = false;
    controller.open();
    testing::settle(10);  // less than the confirmation delay
    EXPECT_EQ(desk.hints, 1);
    EXPECT_EQ(controller.state(), State::idle);
}

TEST_F(MenuPresentation, openDoesNothingWhileBusyOrWhileTheMenuIsVisible) {
    controller.open();
    const auto generation = controller.generation();
    controller.open();
    EXPECT_EQ(controller.generation(), generation);
    ASSERT_TRUE(testing::waitUntil([&] { return controller.state() == State::hint; }, 1000));
    controller.open();
    EXPECT_EQ(controller.generation(), generation);
    EXPECT_EQ(desk.tries, 1);

    controller.reset();
    desk.menuVisible = true;
    controller.open();
    EXPECT_EQ(controller.state(), State::idle);
    testing::settle(60);
    EXPECT_EQ(desk.tries, 1);
}

TEST_F(MenuPresentation, aResetDuringEitherWaitCancelsWhatWouldFollow) {
    controller.open();
    testing::settle(10);
    controller.reset();  // during the confirmation delay
    testing::settle(120);
    EXPECT_EQ(desk.hints, 0);
    EXPECT_EQ(controller.state(), State::idle);

    controller.open();
    ASSERT_TRUE(testing::waitUntil([&] { return controller.state() == State::hint; }, 1000));
    controller.reset();  // during the hint
    const auto hides = desk.hides;
    controller.open();   // a new opening whose hint must not be cut short by the old timer
    ASSERT_TRUE(testing::waitUntil([&] { return controller.state() == State::hint; }, 1000));
    testing::settle(100);  // the first hint's timer fires here, long after its reset
    EXPECT_EQ(controller.state(), State::hint);
    EXPECT_EQ(desk.hides, hides);
}

TEST(MenuWindowAttachment, theMenuWindowBecomingActiveEndsAnOpeningAndIsObservedOnce) {
    ensureGuiApplication();
    ASSERT_TRUE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
    Desk desk;
    NativeMenuPresentationController controller(desk.actions(), 5000ms, 5000ms);
    QWindow window;
    controller.attach(&window);
    controller.attach(&window);
    controller.open();
    ASSERT_EQ(controller.state(), State::opening);
    const auto generation = controller.generation();
    window.show();
    window.requestActivate();
    ASSERT_TRUE(testing::waitUntil([&] { return controller.state() == State::idle; }, 3000));
    EXPECT_EQ(controller.generation(), generation + 1);  // one observer, one reset
}

// A tool tip's window, not a popup: while it shows, what the user types and clicks elsewhere goes
// where it went before.
TEST(TrayHintWindow, takesNeitherTheFocusNorTheKeyboardNorThePointer) {
    ensureGuiApplication();
    QWidget elsewhere;
    elsewhere.setGeometry(0, 300, 200, 200);
    elsewhere.show();
    elsewhere.activateWindow();
    TrayHint hint(QStringLiteral("点这里打开 Quorvin"));
    ASSERT_TRUE(hint.showAt({300, 20}));
    EXPECT_EQ(hint.windowType(), Qt::ToolTip);
    EXPECT_TRUE(hint.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_FALSE(hint.isActiveWindow());
}

TEST(TrayHintPopup, aClickElsewhereClosesItAndAClickOnItDoesNot) {
    ensureGuiApplication();
    ASSERT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance()));
    QWidget elsewhere;  // one of our windows, as the guide or the menu
    elsewhere.setGeometry(0, 300, 200, 200);
    elsewhere.show();
    TrayHint hint(QStringLiteral("点这里打开 Quorvin"));
    EXPECT_EQ(hint.size(), QSize(TrayHint::kWidth, TrayHint::kHeight));

    // The clicks come the way the window system delivers them: to a window, not to a widget.
    ASSERT_TRUE(hint.showAt({300, 20}));
    QTest::mouseClick(hint.windowHandle(), Qt::LeftButton, {}, QPoint(TrayHint::kWidth / 2, TrayHint::kHeight / 2));
    EXPECT_TRUE(hint.isVisible()) << "a click on the hint itself keeps it";
    QTest::mouseClick(elsewhere.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(hint.isVisible()) << "a click elsewhere closes it at once";

    // The next opening shows it again, and a click elsewhere closes it again.
    ASSERT_TRUE(hint.showAt({300, 20}));
    EXPECT_TRUE(hint.isVisible());
    QTest::mouseClick(elsewhere.windowHandle(), Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_FALSE(hint.isVisible());
}

TEST(TrayHintPopup, takesTheViewsColoursAndFollowsTheDesktopsAppearanceWhileShown) {
    ensureGuiApplication();
    auto& desktop = platform::DesktopAppearance::shared();
    desktop.set({});
    TrayHint hint(QStringLiteral("点这里打开 Quorvin"));
    ASSERT_TRUE(hint.showAt({300, 20}));
    const auto output = QString::fromStdString((testing::buildRoot() / "screenshots/shell/").string());
    QDir().mkpath(output);
    for (const bool dark : {false, true, false}) {
        desktop.set({dark, false});
        const QImage image = hint.grab().toImage();
        EXPECT_EQ(image.pixelColor(4, 4), interface::viewColor("surface", {dark, false})) << dark;
        EXPECT_EQ(hint.palette().color(QPalette::WindowText), interface::viewColor("primary", {dark, false})) << dark;
        image.save(output + (dark ? "tray-hint-dark.png" : "tray-hint-light.png"));
    }
    desktop.set({});
}

}  // namespace
}  // namespace quorvin::shell
