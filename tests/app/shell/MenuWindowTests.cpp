// Where the menu window goes next to the tray icon.
#include "app/shell/MenuWindow.h"

#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

TEST(MenuWindowOrigin, sitsNextToTheIconInsideTheScreen) {
    const QRect screen(0, 32, 1920, 1048);  // a top panel of 32
    const QSize menu(360, 500);
    struct Case {
        const char* name;
        QRect icon;
        QPoint origin;
    };
    const Case cases[] = {
        // The panel lies outside the available area: the menu starts just below it.
        {"top panel: centred below", QRect(1000, 4, 24, 24), QPoint(1011 - 180, 32 + 4)},
        {"top right corner: kept inside", QRect(1890, 4, 24, 24), QPoint(1920 - 4 - 360, 32 + 4)},
        {"top left corner: kept inside", QRect(2, 4, 24, 24), QPoint(4, 32 + 4)},
        {"icon inside the area: just below it", QRect(1000, 100, 24, 24), QPoint(1011 - 180, 124 + 4)},
        {"bottom panel: above", QRect(1000, 1050, 24, 24), QPoint(1011 - 180, 1050 - 4 - 500)},
        {"no icon place: top right", QRect(), QPoint(1920 - 4 - 360, 32 + 4)},
    };
    for (const auto& c : cases) EXPECT_EQ(menuWindowOrigin(c.icon, screen, menu), c.origin) << c.name;
}

TEST(MenuWindowOrigin, aMenuTallerThanTheScreenStartsAtItsTop) {
    EXPECT_EQ(menuWindowOrigin(QRect(100, 900, 24, 24), QRect(0, 0, 800, 600), QSize(360, 700)), QPoint(4, 4));
}

}  // namespace
}  // namespace quorvin::shell
