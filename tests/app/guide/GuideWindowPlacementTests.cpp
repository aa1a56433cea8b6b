/*
 * Checks how the guide's window is reused or rebuilt, framed, titled and limited in height. The
 * cases pass plain values instead of opening a window. The sizer alone carries state between
 * calls, so the order of its calls matters.
 */
#include "app/guide/GuideWindowPlacement.h"

#include <gtest/gtest.h>

using namespace quorvin::guide;

namespace {

// The flags in `window` stand, as the rows show, for a kept window, a visible one, and
// connection-only content.
struct ShowCase {
    GuideWindowState window;
    bool connectionOnly;
    bool rebuild;
    GuideShowStep step;
};

class GuideWindowShow : public ::testing::TestWithParam<ShowCase> {};

TEST_P(GuideWindowShow, bringsOnlyAVisibleFullGuideForward) {
    EXPECT_EQ(guideShowStep(GetParam().window, GetParam().connectionOnly, GetParam().rebuild), GetParam().step);
}

// The first row meets every condition for reuse; the others break at least one, and one broken
// condition is enough to rebuild.
INSTANTIATE_TEST_SUITE_P(
    Table, GuideWindowShow,
    ::testing::Values(ShowCase{{true, true, false}, false, false, GuideShowStep::bringForward},
                      ShowCase{{true, true, false}, false, true, GuideShowStep::rebuild},      // settings: guide again
                      ShowCase{{true, true, true}, false, false, GuideShowStep::rebuild},      // full over connection-only
                      ShowCase{{true, true, true}, true, false, GuideShowStep::rebuild},       // connection-only always
                      ShowCase{{true, false, false}, false, false, GuideShowStep::rebuild},    // closed: hidden, kept
                      ShowCase{{false, false, false}, false, false, GuideShowStep::rebuild}));

TEST(GuideWindowSizer, keepsTheTopEdgeAndCentreAndNeverAnimatesTheFirstSizing) {
    GuideWindowSizer sizer;
    const GuideRect window{100, 50, 640, 640};
    const auto first = sizer.apply({760, 540}, window, true, false);
    ASSERT_TRUE(first);
    // The centre stays: 100 + (640 - 760) / 2 = 40. The top stays at 50 although the height
    // shrinks.
    EXPECT_EQ(first->frame, (GuideRect{40, 50, 760, 540}));
    EXPECT_FALSE(first->animated);
    EXPECT_FALSE(sizer.apply({760, 540}, first->frame, true, false));   // unchanged size: nothing

    const auto second = sizer.apply({460, 540}, first->frame, true, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->frame, (GuideRect{190, 50, 460, 540}));
    EXPECT_TRUE(second->animated);
    EXPECT_FALSE(sizer.apply({760, 540}, second->frame, true, true)->animated);    // Reduce Motion
    // The size is compared with the frame passed in, not with the previous request, which was 760
    // wide.
    EXPECT_FALSE(sizer.apply({460, 540}, second->frame, false, false));            // already that size
    sizer.windowChanged();
    EXPECT_FALSE(sizer.apply({760, 540}, second->frame, true, false)->animated);   // first in a new window
}

TEST(GuideWindowPlacement, titleAndHeightLimit) {
    EXPECT_EQ(guideWindowTitle(true), "Quorvin · 连接 AI 工具");
    EXPECT_EQ(guideWindowTitle(false), "Quorvin · 开始使用");
    EXPECT_EQ(guideContentHeightLimit(std::nullopt), 620);
    EXPECT_EQ(guideContentHeightLimit(1000), 620);
    EXPECT_EQ(guideContentHeightLimit(500), 420);
    // 500 gave 80 less; the same step would leave 120 here, so a floor of 300 applies, even above
    // the input.
    EXPECT_EQ(guideContentHeightLimit(200), 300);
}

}  // namespace
