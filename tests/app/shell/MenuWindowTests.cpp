// Where the menu window (and the hint and the quit menu) goes next to the tray icon or the point
// its panel was clicked at.
#include "app/shell/MenuWindow.h"

#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

struct PlacementCase {
    const char* name;
    QRect anchor;
    QRect available;
    QPoint origin;
};
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }


// A 1920 × 1080 screen and a 360 × 500 menu.
const QRect kScreen(0, 0, 1920, 1080);
const QSize kMenu(360, 500);
const QRect kTopPanel(0, 32, 1920, 1048);
const QRect kBottomPanel(0, 0, 1920, 1048);
const QRect kLeftPanel(48, 0, 1872, 1080);
const QRect kRightPanel(0, 0, 1872, 1080);
const QRect kNoRoomReserved = kScreen;

QRect click(int x, int y) { return QRect(x, y, 1, 1); }

class MenuWindowOrigin : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(MenuWindowOrigin, sitsNextToTheAnchorAwayFromItsPanelInsideTheScreen) {
    const auto& c = GetParam();
    const QPoint origin = menuWindowOrigin(c.anchor, kScreen, c.available, kMenu);
    EXPECT_EQ(origin, c.origin);
    EXPECT_TRUE(c.available.contains(QRect(origin, kMenu))) << "wholly on the screen, clear of the panel";
}

INSTANTIATE_TEST_SUITE_P(Table, MenuWindowOrigin, ::testing::Values(
    // XEmbed icons, whose place the tray reports.
    PlacementCase{"topPanelCentredBelow", QRect(1000, 4, 24, 24), kTopPanel, QPoint(1011 - 180, 32 + 4)},
    PlacementCase{"topRightCornerKeptInside", QRect(1890, 4, 24, 24), kTopPanel, QPoint(1920 - 4 - 360, 32 + 4)},
    PlacementCase{"topLeftCornerBelowNotBeside", QRect(2, 4, 24, 24), kTopPanel, QPoint(4, 32 + 4)},
    PlacementCase{"bottomPanelAbove", QRect(1000, 1054, 24, 24), kBottomPanel, QPoint(1011 - 180, 1048 - 4 - 500)},
    // Points a StatusNotifierItem host reports, in panels of every side.
    PlacementCase{"clickInATopPanel", click(1580, 14), kTopPanel, QPoint(1580 - 180, 32 + 4)},
    PlacementCase{"clickInABottomPanel", click(1580, 1064), kBottomPanel, QPoint(1580 - 180, 1048 - 4 - 500)},
    PlacementCase{"clickInABottomPanelCorner", click(1910, 1064), kBottomPanel, QPoint(1920 - 4 - 360, 1048 - 4 - 500)},
    PlacementCase{"clickInALeftPanel", click(20, 500), kLeftPanel, QPoint(48 + 4, 500 - 250)},
    PlacementCase{"clickInALeftPanelLow", click(20, 1060), kLeftPanel, QPoint(48 + 4, 1080 - 4 - 500)},
    PlacementCase{"clickInARightPanel", click(1900, 300), kRightPanel, QPoint(1872 - 4 - 360, 300 - 250)},
    // Panels that reserve no room: the nearest screen edge tells where the panel is.
    PlacementCase{"noRoomReservedTop", click(700, 10), kNoRoomReserved, QPoint(700 - 180, 11 + 4)},
    PlacementCase{"noRoomReservedBottom", click(1580, 990), kNoRoomReserved, QPoint(1580 - 180, 990 - 4 - 500)},
    PlacementCase{"noRoomReservedLeft", click(20, 500), kNoRoomReserved, QPoint(21 + 4, 500 - 250)},
    PlacementCase{"noRoomReservedTrayInTheTopRightCorner", QRect(1897, 1, 22, 26), kNoRoomReserved,
                  QPoint(1920 - 4 - 360, 27 + 4)},
    // No anchor (no click yet on a panel that reports no icon place): where trays usually sit.
    PlacementCase{"noAnchorTopPanel", QRect(), kTopPanel, QPoint(1920 - 4 - 360, 32 + 4)},
    PlacementCase{"noAnchorBottomPanel", QRect(), kBottomPanel, QPoint(1920 - 4 - 360, 1048 - 4 - 500)},
    PlacementCase{"noAnchorLeftPanel", QRect(), kLeftPanel, QPoint(48 + 4, 1080 - 4 - 500)},
    PlacementCase{"noAnchorRightPanel", QRect(), kRightPanel, QPoint(1872 - 4 - 360, 1080 - 4 - 500)},
    PlacementCase{"noAnchorTopAndLeftPanels", QRect(), QRect(48, 32, 1872, 1048), QPoint(1920 - 4 - 360, 32 + 4)},
    PlacementCase{"noAnchorNoPanel", QRect(), kNoRoomReserved, QPoint(1920 - 4 - 360, 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuWindowOriginLimits, aMenuTallerThanTheScreenStartsAtItsTop) {
    EXPECT_EQ(menuWindowOrigin(QRect(100, 900, 24, 24), QRect(0, 0, 800, 600), QRect(0, 0, 800, 600), QSize(360, 700)),
              QPoint(4, 4));
}

}  // namespace
}  // namespace quorvin::shell
