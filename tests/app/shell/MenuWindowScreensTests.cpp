// The menu window on a desktop of two screens (the offscreen platform configured with a tall and a
// short one): its height limit is the limit of the screen it opens on, each time it opens.
#include "app/shell/MenuWindow.h"
#include "tests/common/QuickViewSupport.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

namespace quorvin::shell {
namespace {

TEST(MenuWindowOnTwoScreens, takesTheHeightLimitOfTheScreenItOpensOn) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the offscreen platform runs without its two-screen file";
    QQmlEngine engine;
    const auto audio = testing::makeQmlStandIn(engine, "tests/app/interface/views/FakeAudio.qml");
    const auto narrative = testing::makeQmlStandIn(engine, "tests/app/interface/views/FakeNarrative.qml");
    ASSERT_TRUE(audio && narrative);
    MenuWindow menu({audio.get(), narrative.get(), nullptr}, [&engine]() -> QQmlEngine& { return engine; });

    // An icon in the top panel of each screen; then the first one again.
    const struct {
        QRect icon;
        double limit;
    } openings[] = {{{800, 0, 24, 24}, 620}, {{2000, 0, 24, 24}, 520}, {{800, 0, 24, 24}, 620}};
    for (const auto& opening : openings) {
        ASSERT_TRUE(menu.open(opening.icon, false));
        EXPECT_EQ(menu.content()->property("menuHeightLimit").toDouble(), opening.limit) << opening.icon.x();
        EXPECT_EQ(menu.window()->screen(), QGuiApplication::screenAt(opening.icon.center()));
        menu.close();
    }
}

}  // namespace
}  // namespace quorvin::shell
