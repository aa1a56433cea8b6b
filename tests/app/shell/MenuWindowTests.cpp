// Where the menu window (and the hint and the quit menu) goes next to the tray icon or the point
// its panel was clicked at, in logical coordinates and, from a panel's click in device pixels, on
// screens of ratio 1, 1.5 and 2.
#include "app/shell/DevicePixels.h"
#include "app/shell/MenuWindow.h"

#include <QRectF>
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
    // A 44 × 54 slot one device pixel below the top, flush right, at ratio 2: nearer the side by
    // the half pixel rounded, still a top panel's.
    PlacementCase{"noRoomReservedTrayFlushInTheTopRightCornerAtRatioTwo", QRect(1898, 1, 22, 27), kNoRoomReserved,
                  QPoint(1920 - 4 - 360, 28 + 4)},
    // No anchor (no click yet on a panel that reports no icon place): where trays usually sit.
    PlacementCase{"noAnchorTopPanel", QRect(), kTopPanel, QPoint(1920 - 4 - 360, 32 + 4)},
    PlacementCase{"noAnchorBottomPanel", QRect(), kBottomPanel, QPoint(1920 - 4 - 360, 1048 - 4 - 500)},
    PlacementCase{"noAnchorLeftPanel", QRect(), kLeftPanel, QPoint(48 + 4, 1080 - 4 - 500)},
    PlacementCase{"noAnchorRightPanel", QRect(), kRightPanel, QPoint(1872 - 4 - 360, 1080 - 4 - 500)},
    PlacementCase{"noAnchorTopAndLeftPanels", QRect(), QRect(48, 32, 1872, 1048), QPoint(1920 - 4 - 360, 32 + 4)},
    PlacementCase{"noAnchorNoPanel", QRect(), kNoRoomReserved, QPoint(1920 - 4 - 360, 4)}),
    [](const auto& info) { return std::string(info.param.name); });

// A 3200 × 2000 screen with a 56-pixel panel on one side, in device pixels as the panel and the
// window manager give them, at each device pixel ratio; the menu is 360 × 500 logical.
struct RatioCase {
    const char* name;
    double ratio;
    QRect workArea;  // device pixels
    QPoint click;    // device pixels, in the panel
};
void PrintTo(const RatioCase& c, std::ostream* out) { *out << c.name; }

const QRect kDeviceScreen(0, 0, 3200, 2000);

// The work area as Qt gives it: its corner and its size each divided by the ratio and rounded.
QRect logicalArea(const QRect& device, double ratio) {
    return QRect((QPointF(device.topLeft()) / ratio).toPoint(), (QSizeF(device.size()) / ratio).toSize());
}

class MenuWindowOriginAtRatio : public ::testing::TestWithParam<RatioCase> {};

TEST_P(MenuWindowOriginAtRatio, aPanelsClickInDevicePixelsPutsTheMenuNextToItClearOfThePanel) {
    const auto& c = GetParam();
    const ScreenScale screen{logicalArea(kDeviceScreen, c.ratio), kDeviceScreen.topLeft(), c.ratio};
    const auto click = logicalPoint(c.click, {screen});
    ASSERT_TRUE(click);
    const QPoint origin =
        menuWindowOrigin(QRect(*click, QSize(1, 1)), screen.logical, logicalArea(c.workArea, c.ratio), kMenu);
    // Back in device pixels, where the panel is.
    const QRectF shown(QPointF(origin) * c.ratio, QSizeF(kMenu) * c.ratio);
    EXPECT_TRUE(QRectF(c.workArea).contains(shown)) << "clear of the panel, on the screen";
    const double near = (MenuWindow::kMargin + 1) * c.ratio;
    if (c.workArea.top() > 0) {
        EXPECT_LE(shown.top() - c.workArea.top(), near);
    } else if (c.workArea.bottom() < kDeviceScreen.bottom()) {
        EXPECT_LE(c.workArea.bottom() + 1 - shown.bottom(), near);
    } else {
        EXPECT_LE(shown.left() - c.workArea.left(), near);
    }
    const bool sidePanel = c.workArea.left() > 0;
    const double along = sidePanel ? c.click.y() : c.click.x();
    EXPECT_GE(along, sidePanel ? shown.top() : shown.left()) << "across from the click";
    EXPECT_LE(along, sidePanel ? shown.bottom() : shown.right()) << "across from the click";
}

INSTANTIATE_TEST_SUITE_P(Table, MenuWindowOriginAtRatio, ::testing::Values(
    RatioCase{"topAtOne", 1, QRect(0, 56, 3200, 1944), QPoint(3000, 28)},
    RatioCase{"topAtOneAndAHalf", 1.5, QRect(0, 56, 3200, 1944), QPoint(3000, 28)},
    RatioCase{"topAtTwo", 2, QRect(0, 56, 3200, 1944), QPoint(3000, 28)},
    RatioCase{"bottomAtOne", 1, QRect(0, 0, 3200, 1944), QPoint(1700, 1972)},
    RatioCase{"bottomAtOneAndAHalf", 1.5, QRect(0, 0, 3200, 1944), QPoint(1700, 1972)},
    RatioCase{"bottomAtTwo", 2, QRect(0, 0, 3200, 1944), QPoint(1700, 1972)},
    RatioCase{"leftAtOne", 1, QRect(56, 0, 3144, 2000), QPoint(28, 1000)},
    RatioCase{"leftAtOneAndAHalf", 1.5, QRect(56, 0, 3144, 2000), QPoint(28, 1000)},
    RatioCase{"leftAtTwo", 2, QRect(56, 0, 3144, 2000), QPoint(28, 1000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuWindowOriginLimits, aMenuTallerThanTheScreenStartsAtItsTop) {
    EXPECT_EQ(menuWindowOrigin(QRect(100, 900, 24, 24), QRect(0, 0, 800, 600), QRect(0, 0, 800, 600), QSize(360, 700)),
              QPoint(4, 4));
}

}  // namespace
}  // namespace quorvin::shell
