/*
 * Drives GuideDemo, a state machine that has no clock of its own and is told the time with each
 * call. A turn is worked for a set time, ends in a countdown or at the user's turn, and goes on
 * once the user confirms the handoff. Pausing freezes what was left, and a generation number keeps
 * late callbacks from acting on a newer state. The remaining tests check the rounding of seconds
 * and the work and conversation frames, whose contents follow from the time passed in.
 */
#include "app/guide/GuideDemo.h"
#include "app/guide/OnboardingJourney.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace quorvin::guide;
using quorvin::handoff::MediaMode;
using Phase = GuideDemo::Phase;

namespace {

// Drives a demo the way the guide view does: one clock, ticks every 0.05 s.
struct Desk {
    GuideDemo demo;
    double now = 1000;

    // Leaves the demo in its first working turn. The generation is read after the reset, because
    // mediaPrepared has to name the current one.
    explicit Desk(MediaMode mode = MediaMode::music) {
        demo.setMedia(mode, false, now);
        demo.reset(true, now);
        demo.mediaPrepared(demo.generation, false, now);
    }
    // Ticks in small steps while more than one step is left, then once exactly at the end. Without
    // that last exact tick, rounding in the repeated additions could leave a deadline unreached by
    // a hair.
    void run(double seconds, bool hovering = false) {
        const double end = now + seconds;
        while (now + 0.05 < end) {
            now += 0.05;
            demo.tick(hovering, now);
        }
        now = end;
        demo.tick(hovering, now);
    }
    // From the first turn to the user's turn at the AI window.
    void reachHuman() {
        run(4.0);                      // the AI finishes: countdown
        // Hands over without waiting out the 5 s countdown, so the clock is just 4 s past the
        // start.
        demo.handoffNow(0, true, now);
    }
};

TEST(GuideDemo, firstTurnEndsInACountdownThatTakesTheUserToTheAIWindow) {
    Desk desk;
    EXPECT_EQ(desk.demo.phase, Phase::working);
    // An exact comparison works because both sides add the same 4.0 to the same time.
    EXPECT_EQ(desk.demo.workDeadline, desk.now + 4.0);
    desk.run(4.0);
    EXPECT_EQ(desk.demo.phase, Phase::countdown);
    EXPECT_EQ(desk.demo.completionGeneration, 1);
    EXPECT_EQ(desk.demo.seconds, 5);
    // The full countdown length is kept as a budget until the banner is shown; the pause test
    // below shows it being used up.
    EXPECT_EQ(desk.demo.navigationExpansionBudget, 5.0);
    desk.run(5.0);
    EXPECT_EQ(desk.demo.phase, Phase::human);
    EXPECT_EQ(desk.demo.scene, GuideDemo::Scene::work);
    EXPECT_FALSE(desk.demo.seconds);
    EXPECT_FALSE(desk.demo.navigationDeadline);
}

TEST(GuideDemo, aStallInVideoSendingFiresEveryDueDeadlineFromItsOwnTime) {
    Desk desk(MediaMode::video);
    desk.reachHuman();
    // Times in this test count from here, so the clock is saved before the stall.
    desk.demo.confirmHandoff(desk.now);
    const double sentAt = desk.now;
    const int completions = desk.demo.completionGeneration;

    desk.now += 10;   // one tick after a 10 s stall
    desk.demo.tick(false, desk.now);

    // send at +0.65, the return to the film at +5.65, the next turn's end at +9.65
    EXPECT_EQ(desk.demo.phase, Phase::countdown);
    EXPECT_EQ(desk.demo.scene, GuideDemo::Scene::media);
    EXPECT_EQ(desk.demo.completionGeneration, completions + 1);
    ASSERT_TRUE(desk.demo.navigationDeadline);
    // The countdown starts at the turn's own end, 9.65 s after sending, and not at the late tick.
    // It ends at 14.65 s, so 4.65 s remain at 10 s and the display rounds up to 5.
    EXPECT_DOUBLE_EQ(*desk.demo.navigationDeadline, sentAt + 0.65 + 9.0 + 5.0);
    EXPECT_EQ(desk.demo.seconds, 5);
    // The last-tick mark, unlike the deadline, moves on to the real time of the late tick.
    EXPECT_EQ(desk.demo.navigationLastTick, desk.now);
}

TEST(GuideDemo, hoveringFreezesTheShownSecondsAndPushesTheCountdownBack) {
    Desk desk;
    desk.run(4.0);
    desk.run(1.0);
    ASSERT_EQ(desk.demo.seconds, 4);
    // Saved before hovering, 4 s ahead of the clock. Hovering for 3 s must move it by the same 3
    // s, within a tolerance because the shift adds up over many ticks.
    const double deadline = *desk.demo.navigationDeadline;
    desk.run(3.0, /*hovering=*/true);
    EXPECT_EQ(desk.demo.seconds, 4);
    EXPECT_NEAR(*desk.demo.navigationDeadline, deadline + 3.0, 1e-9);
    // After the hover 4 s are left again: 3.9 s is not enough, and 3.9 + 0.15 = 4.05 s is.
    desk.run(3.9);
    EXPECT_EQ(desk.demo.phase, Phase::countdown);
    desk.run(0.15);
    EXPECT_EQ(desk.demo.phase, Phase::human);
}

TEST(GuideDemo, inReturningTheWorkDeadlineWinsATieWithTheNavigation) {
    Desk desk(MediaMode::video);
    desk.reachHuman();
    desk.demo.confirmHandoff(desk.now);
    // Sending takes 0.65 s. In video mode the demo then waits with the AI window in front before
    // going back to the film.
    desk.run(0.65);
    ASSERT_EQ(desk.demo.phase, Phase::returning);
    // Hovering has pushed the return to the film onto the end of the turn.
    desk.demo.navigationDeadline = desk.demo.workDeadline;
    desk.now = *desk.demo.workDeadline;
    // Both deadlines are due in this one tick. Had the navigation gone first, the film would be in
    // front and the turn's end would start a countdown. With the work first, the user is already
    // at the AI window and no countdown is needed.
    desk.demo.tick(false, desk.now);
    EXPECT_EQ(desk.demo.phase, Phase::human);
    EXPECT_EQ(desk.demo.scene, GuideDemo::Scene::work);
    EXPECT_FALSE(desk.demo.navigationDeadline);
    EXPECT_FALSE(desk.demo.seconds);
}

TEST(GuideDemo, pauseAndResumeKeepTheRemainingCountdown) {
    Desk desk;
    desk.run(4.0);
    desk.run(1.5);   // 3.5 s left
    const int generation = desk.demo.generation;
    desk.demo.pause(desk.now);
    EXPECT_EQ(desk.demo.phase, Phase::paused);
    EXPECT_FALSE(desk.demo.running);
    // The new generation makes callbacks from before the pause stale, so they cannot wake the
    // paused demo.
    EXPECT_GT(desk.demo.generation, generation);
    ASSERT_TRUE(desk.demo.frozen);
    // Time left is stored, not a deadline, so the 60 s that pass next cost nothing.
    EXPECT_NEAR(*desk.demo.frozen->navigation, 3.5, 1e-9);
    desk.now += 60;
    desk.demo.tick(false, desk.now);   // nothing runs while paused
    EXPECT_EQ(desk.demo.phase, Phase::paused);

    // The media is not ready, so resuming stops in preparing and sets no deadline until
    // mediaPrepared arrives with the new generation.
    desk.demo.resume(/*mediaReady=*/false, desk.now);
    EXPECT_EQ(desk.demo.phase, Phase::preparing);
    EXPECT_FALSE(desk.demo.navigationDeadline);
    desk.demo.mediaPrepared(desk.demo.generation, false, desk.now);
    EXPECT_EQ(desk.demo.phase, Phase::countdown);
    // 3.5 s are left and the display rounds up to 4, while the budget keeps the exact 3.5.
    EXPECT_EQ(desk.demo.seconds, 4);
    EXPECT_EQ(desk.demo.navigationExpansionBudget, 3.5);
    // The banner is fully shown a moment later: the countdown restarts with what was left.
    desk.demo.startNavigationCountdown(desk.demo.generation, false, desk.now + 0.3);
    EXPECT_NEAR(*desk.demo.navigationDeadline, desk.now + 0.3 + 3.5, 1e-9);
    // The budget is used up once the countdown has its real deadline.
    EXPECT_FALSE(desk.demo.navigationExpansionBudget);
}

TEST(GuideDemo, setMediaKeepsAPausedDemoPausedAndAnIdleOneIdle) {
    Desk desk;
    desk.run(1.0);
    desk.demo.pause(desk.now);
    // A copy of the whole demo, so the next comparison covers each compared field and not just the
    // phase.
    const auto before = desk.demo;
    desk.demo.setMedia(MediaMode::music, true, desk.now);   // the same mode: nothing
    EXPECT_EQ(desk.demo, before);

    desk.demo.setMedia(MediaMode::podcast, true, desk.now);
    EXPECT_EQ(desk.demo.phase, Phase::paused);
    EXPECT_FALSE(desk.demo.running);
    ASSERT_TRUE(desk.demo.frozen);
    // Changing the mode drops the frozen turn: it will start from preparing, not from where it
    // stopped.
    EXPECT_EQ(desk.demo.frozen->phase, Phase::preparing);
    desk.demo.resume(/*mediaReady=*/true, desk.now);
    EXPECT_EQ(desk.demo.phase, Phase::working);
    // A full 4 s again, although 1 s had been worked before the pause. With the media ready,
    // resuming passes straight through preparing.
    EXPECT_EQ(desk.demo.workDeadline, desk.now + 4.0);

    GuideDemo idle;
    idle.setMedia(MediaMode::video, true, 5);
    EXPECT_EQ(idle.phase, Phase::idle);
    EXPECT_FALSE(idle.running);
}

TEST(GuideDemo, staleGenerationsAndWrongPhasesChangeNothing) {
    Desk desk;
    desk.run(4.0);
    const auto before = desk.demo;
    // These calls fit the countdown phase and fail on their generation alone. The two after them
    // fail on the phase.
    desk.demo.handoffNow(desk.demo.generation - 1, false, desk.now);
    desk.demo.cancelCountdown(desk.demo.generation - 1, false, desk.now);
    desk.demo.startNavigationCountdown(desk.demo.generation - 1, false, desk.now);
    desk.demo.confirmHandoff(desk.now);            // not the user's turn yet
    desk.demo.mediaPrepared(0, true, desk.now);    // not preparing
    EXPECT_EQ(desk.demo, before);
}

TEST(GuideDemo, musicModeKeepsTheAIWindowInFrontAfterTheFirstHandBack) {
    Desk desk;
    desk.reachHuman();
    auto policy = desk.demo.mediaPolicy();
    EXPECT_TRUE(policy.workVisible);
    EXPECT_TRUE(policy.wantsMusic);
    desk.demo.confirmHandoff(desk.now);
    EXPECT_TRUE(desk.demo.mediaPolicy().wantsMusic);   // the song plays on while sending
    // 0.65 s of sending and 9 s of work, the length of later turns; the first turn took 4 s.
    desk.run(0.65 + 9.0);
    EXPECT_EQ(desk.demo.phase, Phase::human);          // later turns end straight at the AI window
    EXPECT_EQ(desk.demo.completionGeneration, 2);
}

// One row of the table: a mode, how far to take the demo, and the three media wishes expected
// there.
struct PolicyCase {
    MediaMode mode;
    int step;   // 0 working, 1 human, 2 sending, 3 returning
    bool music, narration, film;
};

class GuideDemoPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(GuideDemoPolicy, followsTheSceneAndThePhase) {
    const auto c = GetParam();
    Desk desk(c.mode);
    // The steps build on each other, so step 3 runs through the first two before letting the 0.65
    // s of sending pass.
    if (c.step >= 1) desk.reachHuman();
    if (c.step >= 2) desk.demo.confirmHandoff(desk.now);
    if (c.step >= 3) desk.run(0.65);
    const auto policy = desk.demo.mediaPolicy();
    EXPECT_EQ(policy.mode, c.mode);
    EXPECT_EQ(policy.wantsMusic, c.music);
    EXPECT_EQ(policy.wantsNarration, c.narration);
    EXPECT_EQ(policy.filmPlaying, c.film);
}

// The song plays on during sending in music mode but not in video mode. Podcast and film play
// along with music while working and stop at the user's turn.
INSTANTIATE_TEST_SUITE_P(Table, GuideDemoPolicy,
                         ::testing::Values(PolicyCase{MediaMode::music, 0, true, false, false},
                                           PolicyCase{MediaMode::podcast, 0, true, true, false},
                                           PolicyCase{MediaMode::video, 0, true, false, true},
                                           PolicyCase{MediaMode::podcast, 1, false, false, false},
                                           PolicyCase{MediaMode::video, 1, false, false, false},
                                           PolicyCase{MediaMode::music, 2, true, false, false},
                                           PolicyCase{MediaMode::video, 2, false, false, false},
                                           PolicyCase{MediaMode::video, 3, false, false, false}));

TEST(GuideDemo, filmClockRunsOnlyWhileTheFilmPlays) {
    Desk desk(MediaMode::video);
    const double start = desk.demo.filmClock(desk.now);
    EXPECT_EQ(start, GuideDemo::kInitialFilmPosition);
    desk.run(2.0);
    EXPECT_NEAR(desk.demo.filmClock(desk.now), start + 2.0, 1e-9);
    desk.demo.pause(desk.now);
    desk.now += 5;
    // The clock moved on by 5 s, but the position stays where the pause left it, 2 s after the
    // start.
    EXPECT_NEAR(desk.demo.filmClock(desk.now), start + 2.0, 1e-9);
}

struct RoundingCase {
    double remaining;
    int rounded;
    int capped;
};

class GuideSecondsRounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(GuideSecondsRounding, roundsUpWithAMicrosecondOfSlack) {
    EXPECT_EQ(guideRoundedSeconds(GetParam().remaining), GetParam().rounded);
    EXPECT_EQ(guideCappedSeconds(GetParam().remaining), GetParam().capped);
}

// Half a microsecond above 4 still shows 4 and two microseconds above 0 already show 1, so tiny
// clock errors do not add a second. Negative time gives 0. The capped value differs only in the
// last row, where 7.5 rounds to 8 and is held at 5.
INSTANTIATE_TEST_SUITE_P(Table, GuideSecondsRounding,
                         ::testing::Values(RoundingCase{4.2, 5, 5}, RoundingCase{4.0000005, 4, 4},
                                           RoundingCase{0, 0, 0}, RoundingCase{0.0000005, 0, 0},
                                           RoundingCase{0.000002, 1, 1}, RoundingCase{-3, 0, 0},
                                           RoundingCase{7.5, 8, 5}));

TEST(GuideAIWorkFrame, atExactlyTheEndOfTypingTheFirstScrollCycleStarts) {
    // Taken just before the boundary, to compare its third line with the same line right after it.
    const auto typed = GuideAIWorkFrame{true, 1.9499999, false}.lines();
    const auto lines = GuideAIWorkFrame{true, 1.95, false}.lines();
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].id, i);
    EXPECT_EQ(lines[0], (GuideAIWorkFrame::Line{0, 132, 0, 1}));
    EXPECT_EQ(lines[1], (GuideAIWorkFrame::Line{1, 110, 13, 1}));
    EXPECT_EQ(lines[2], (GuideAIWorkFrame::Line{2, 84, 26, 1}));
    EXPECT_EQ(lines[3], (GuideAIWorkFrame::Line{3, 0, 39, 1}));
    EXPECT_NEAR(typed[2].width, 84, 0.01);   // no jump across the boundary
}

TEST(GuideAIWorkFrame, scrollsOneLinePerCycleAndToleratesBadClocks) {
    // Two full cycles of 1.6 s have passed and the third is 0.9 s in, so the first line in the
    // list is id 2.
    const auto middle = GuideAIWorkFrame{true, 1.95 + 1.6 * 2 + 0.9, false}.lines();
    EXPECT_EQ(middle[0].id, 2);
    EXPECT_EQ(middle[0].opacity, 0);    // scrolled out after 0.5 s of the cycle
    EXPECT_NEAR(middle[3].width, 132 * 0.5, 1e-9);   // id 5 → width 132, half typed at 0.9 s
    // A clock that is not a number counts as 0, and the negative one below leaves the first line
    // untyped.
    EXPECT_EQ(GuideAIWorkFrame({true, std::nan(""), false}).lines(), GuideAIWorkFrame({true, 0, false}).lines());
    EXPECT_EQ(GuideAIWorkFrame({true, -4, false}).lines()[0].width, 0);
    // With the last flag set, three full lines appear without scrolling, even at 50 s.
    EXPECT_EQ(GuideAIWorkFrame({true, 50, true}).lines(),
              (std::vector<GuideAIWorkFrame::Line>{{0, 132, 0, 1}, {1, 110, 13, 1}, {2, 84, 26, 1}}));
}

TEST(GuideConversationFrame, replyGrowsAfterTheSendAndTheBubbleClimbs) {
    Desk desk;
    desk.reachHuman();
    auto frame = desk.demo.conversationFrame(false, desk.now);
    EXPECT_FALSE(frame.sent);
    EXPECT_EQ(frame.contentOffset(32, 80), 0);

    desk.demo.confirmHandoff(desk.now);
    frame = desk.demo.conversationFrame(false, desk.now);
    EXPECT_TRUE(frame.sending);
    EXPECT_EQ(frame.replyHeight, 0);
    // Nothing of the reply is there yet, so the offset is the height of 80 less the bubble's 32.
    EXPECT_EQ(frame.contentOffset(32, 80), 48);   // the bubble sits at the bottom

    desk.run(0.65 + 5.0);   // every reply line fully in
    frame = desk.demo.conversationFrame(false, desk.now);
    EXPECT_EQ(frame.replyLines[2], (GuideConversationFrame::Line{2, 150, 28, 5, 1}));
    // The last reply line starts at 28 and is 5 high, which gives the 33.
    EXPECT_EQ(frame.replyHeight, 33);
    // The reply's 33, the bubble's 32 and a gap of 12 take up 77 of the 80, so the bubble has
    // climbed from 48 to 3.
    EXPECT_EQ(frame.contentOffset(32, 80), 80 - (33 + 32 + 12));

    // Reduce Motion: full lines as soon as the message is no longer being sent.
    Desk still;
    still.reachHuman();
    still.demo.confirmHandoff(still.now);
    // Only 0.05 s past the end of sending: long enough to leave that phase, too short for the
    // animated reply to grow by one unit.
    still.run(0.7);
    EXPECT_EQ(still.demo.conversationFrame(true, still.now).replyHeight, 33);
    EXPECT_LT(still.demo.conversationFrame(false, still.now).replyHeight, 1);
}

TEST(OnboardingJourney, commandLineToolsAreTheTerminalOnes) {
    using quorvin::terminals::AgentConnectionTool;
    EXPECT_TRUE(isCommandLine(AgentConnectionTool::codexCLI));
    EXPECT_TRUE(isCommandLine(AgentConnectionTool::claudeCLI));
    EXPECT_FALSE(isCommandLine(AgentConnectionTool::codexDesktop));
    EXPECT_FALSE(isCommandLine(AgentConnectionTool::cursor));
}

}  // namespace
