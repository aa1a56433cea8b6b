// A panel's point in device pixels turned into the program's logical coordinates, on screens of
// every ratio, side by side, with the later screens' corners where the X server has them.
#include "app/shell/DevicePixels.h"

#include <gtest/gtest.h>

namespace quorvin::shell {
namespace {

struct PointCase {
    const char* name;
    QPoint device;
    std::optional<QPoint> logical;
};
void PrintTo(const PointCase& c, std::ostream* out) { *out << c.name; }

// A 1920 × 1080 screen at ratio 1; to its right a 3840 × 2160 one at 2 (1920 × 1080 logical, its
// corner kept at 1920, 0); below the first a 1920 × 1080 one at 1.5 (1280 × 720 logical).
const std::vector<ScreenScale> kScreens = {
    {QRect(0, 0, 1920, 1080), QPoint(0, 0), 1},
    {QRect(1920, 0, 1920, 1080), QPoint(1920, 0), 2},
    {QRect(0, 1080, 1280, 720), QPoint(0, 1080), 1.5},
};

class LogicalPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(LogicalPoint, isTheDistanceFromItsScreensCornerOverItsRatio) {
    const auto& c = GetParam();
    EXPECT_EQ(logicalPoint(c.device, kScreens), c.logical);
    if (c.logical) {
        const auto onScreen = std::count_if(kScreens.begin(), kScreens.end(),
                                            [&](const ScreenScale& s) { return s.logical.contains(*c.logical); });
        EXPECT_EQ(onScreen, 1) << "lands on one screen";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LogicalPoint, ::testing::Values(
    PointCase{"ratioOneUnchanged", QPoint(1180, 14), QPoint(1180, 14)},
    PointCase{"ratioTwoHalvedFromItsCorner", QPoint(1920 + 3000, 40), QPoint(1920 + 1500, 20)},
    PointCase{"ratioTwoBottomRightPixelStaysOnIt", QPoint(1920 + 3839, 2159), QPoint(1920 + 1919, 1079)},
    PointCase{"ratioOneAndAHalf", QPoint(1500, 1080 + 990), QPoint(1000, 1080 + 660)},
    PointCase{"ratioOneAndAHalfRounded", QPoint(1, 1080 + 2), QPoint(1, 1080 + 1)},
    PointCase{"besideTheScreens", QPoint(1920 + 3840 + 10, 20), std::nullopt},
    PointCase{"belowTheRatioTwoScreen", QPoint(3000, 2200), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin::shell
