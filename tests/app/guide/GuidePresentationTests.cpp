/*
 * Pins the exact wording, button identifiers and flags that the guide's presentation functions
 * give for a clock time, a journey page, a demo state or a phase. Most demo states come from
 * demoIn, which drives a real GuideDemo through its own operations on a hand-set clock, so the
 * status-line and button tests rest on states the demo can actually reach. The caption and banner
 * tests need no demo and pass a phase directly.
 */
#include "app/guide/GuidePresentation.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace quorvin::guide;
using quorvin::handoff::MediaMode;
using Phase = GuideDemo::Phase;

namespace {

struct ClockCase {
    double seconds;
    const char* text;
};

class GuideClockText : public ::testing::TestWithParam<ClockCase> {};

TEST_P(GuideClockText, writesMinutesAndTwoDigitSeconds) { EXPECT_EQ(formatClock(GetParam().seconds), GetParam().text); }

// Seconds are cut, not rounded (59.9 stays 0:59), and minutes run past the hour: 3725 = 62 × 60 +
// 5 gives 62:05. Negative, NaN and infinite times all read 0:00.
INSTANTIATE_TEST_SUITE_P(Table, GuideClockText,
                         ::testing::Values(ClockCase{0, "0:00"}, ClockCase{59.9, "0:59"}, ClockCase{60, "1:00"},
                                           ClockCase{3725, "62:05"}, ClockCase{-3, "0:00"}, ClockCase{NAN, "0:00"},
                                           ClockCase{INFINITY, "0:00"}));

TEST(GuidePageIndicator, showsOneDotPerPageWithTheShownPageFilled) {
    EXPECT_EQ(guidePageIndicatorCount(), 3);
    OnboardingJourney journey;
    // The index counts from zero, so a fresh journey fills the first dot.
    EXPECT_EQ(guidePageIndicatorFilledIndex(journey), 0);
    journey.page = OnboardingJourney::Page::experience;
    EXPECT_EQ(guidePageIndicatorFilledIndex(journey), 1);
}

// A demo in a given state, built through its operations.
GuideDemo demoIn(MediaMode media, int step) {
    // Each step builds on the calls of the one before, so their order matters; a larger step only
    // returns later.
    GuideDemo demo;
    double now = 10;
    demo.setMedia(media, false, now);
    if (step < 0) return demo;                  // idle
    demo.reset(true, now);
    if (step == 0) return demo;                 // preparing
    // The generation is read after reset, so the call carries the number the demo holds at that
    // moment.
    demo.mediaPrepared(demo.generation, false, now);
    if (step == 1) return demo;                 // working
    // Moves the clock from 10 to 14; the handoff and the pause then use that same time.
    demo.tick(false, now += 4);
    demo.handoffNow(0, true, now);
    if (step == 2) return demo;                 // human
    demo.pause(now);
    return demo;                                // paused
}

struct StatusCase {
    MediaMode media;
    // Handed to demoIn: -1 idle, 0 preparing, 1 working, 2 human, 3 paused.
    int step;
    const char* line;
};

class GuideStatusLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P(GuideStatusLine, firstMatchWins) {
    EXPECT_EQ(guideStatusLine(demoIn(GetParam().media, GetParam().step)), GetParam().line);
}

// Pausing outranks the medium: the podcast has its own line at step 2 but the general paused line
// at step 3, which an idle demo shows too.
INSTANTIATE_TEST_SUITE_P(Table, GuideStatusLine,
                         ::testing::Values(StatusCase{MediaMode::music, 0, "正在准备"},
                                           StatusCase{MediaMode::music, -1, "体验已暂停"},
                                           StatusCase{MediaMode::podcast, 3, "体验已暂停"},
                                           StatusCase{MediaMode::podcast, 2, "已暂停 · 保留进度"},
                                           StatusCase{MediaMode::music, 2, "音乐退到背景"},
                                           StatusCase{MediaMode::video, 1, "正在播放"}));

TEST(GuideCaption, detailsFollowTheSampleOnlyWhereTheyDiffer) {
    EXPECT_EQ(guideCaption(Phase::human, MediaMode::podcast),
              (GuideCaption{"轮到你时", "播客暂停，保留进度，安心接手"}));
    EXPECT_EQ(guideCaption(Phase::resumed, MediaMode::video), (GuideCaption{"AI 继续工作时", "回到视频，从暂停处接着看"}));
    for (const auto media : quorvin::handoff::kAllMediaModes) {
        EXPECT_EQ(guideCaption(Phase::sending, media), (GuideCaption{"交给 AI", "接下来，让它继续"}));
        // Only the details must agree here; the titles of the two phases are not compared.
        EXPECT_EQ(guideCaption(Phase::countdown, media).detail, guideCaption(Phase::working, media).detail);
    }
}

TEST(GuideFirstButton, offersWhatTheUsersTurnAllows) {
    EXPECT_EQ(guideFirstButton(demoIn(MediaMode::music, 2), false)->identifier, "guide.resumeAI");
    EXPECT_FALSE(guideFirstButton(demoIn(MediaMode::music, 1), false));
    EXPECT_EQ(guideFirstButton(demoIn(MediaMode::music, 3), false)->label, "继续体验");
    // The same paused demo changes its label with the second argument alone.
    EXPECT_EQ(guideFirstButton(demoIn(MediaMode::music, 3), true)->label, "重试");
    auto cancelled = demoIn(MediaMode::music, 1);
    // demoIn left this demo working at 10, so 14 is the same four-second tick it makes before a
    // handoff; here the countdown is cancelled instead.
    cancelled.tick(false, 14);
    cancelled.cancelCountdown(0, true, 14);
    EXPECT_EQ(guideFirstButton(cancelled, false)->identifier, "guide.confirmHandoff");
    EXPECT_TRUE(guideShowsPauseButton(demoIn(MediaMode::music, -1), /*auditionStarting=*/true));
    EXPECT_FALSE(guideShowsPauseButton(demoIn(MediaMode::music, 3), false));
}

TEST(GuideBannerNotice, announcesTheReturnToTheFilmOrTheUsersTurn) {
    EXPECT_TRUE(guideBannerNotice(Phase::returning).video);
    EXPECT_EQ(guideBannerNotice(Phase::countdown).title, "AI 等你接手");
}

}  // namespace
