// The reminder banner's notice, its tables and the opening and closing of its presentation.
#include "app/handoff/HandoffBannerPresentation.h"
#include "tests/app/handoff/CoordinatorDesk.h"

#include <gtest/gtest.h>

namespace quorvin::handoff {
namespace {

using testing::Timeline;
using testing::agent;
using State = GlobalHandoffPolicy::State;

// The human's text is built from the agent's state, then its label after a separator. An empty
// label must drop the separator too.
TEST(HandoffNotice, detailFollowsTheAgentsStateAndLabel) {
    struct Case {
        GlobalHandoffPolicy::Agent agent;
        std::string label;
        std::string detail;
    };
    const Case cases[] = {
        {agent("a", State::permission), "repo", "需要授权 · repo"},
        {agent("a", State::permission), "", "需要授权"},
        {agent("a", State::question), "", "等你回答"},
        {agent("a", State::ready, "t", "q-1"), "", "等你回答"},  // a ready agent still carrying a question
        {agent("a", State::ready, "t"), "api", "这一轮已结束 · api"},
    };
    // Taken by value because the label is overwritten: agent() always sets "repo", while several
    // rows need an empty or different one.
    for (auto c : cases) {
        c.agent.label = c.label;
        const auto notice = HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::human(c.agent));
        EXPECT_EQ(notice, (HandoffNotice{"AI 等你接手", c.detail, false}));
    }
    // A video countdown has no agent, so its text is fixed, and the third field is true where it
    // was false for a human.
    EXPECT_EQ(HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::video()),
              (HandoffNotice{"AI 已开始工作", "返回媒体应用，继续播放", true}));
}

TEST(HandoffNotice, aWayBackThatCannotBeTakenIsNotPromised) {
    // The note comes before the label, which the one-line detail cuts off first.
    auto waiting = agent("a", State::ready, "t");
    waiting.label = "api";
    const auto notice = HandoffNotice::fromCountdown(AutomaticHandoff::Countdown::human(waiting), false);
    EXPECT_EQ(notice, (HandoffNotice{"AI 等你接手", "这一轮已结束 · 请手动前往 · api", false, false}));
    EXPECT_EQ(banner::confirmLabel(false, false), "知道了");
    EXPECT_EQ(banner::confirmLabel(true, false), "返回媒体");  // a video's return is no way to an agent
    // The round trip through a variant must carry the unreachable flag as well; losing it would
    // make the two notices differ.
    EXPECT_EQ(noticeFromVariant(toVariant(notice)), notice);

    // The coordinator asks before it opens the banner.
    for (const bool reachable : {true, false}) {
        // A fresh desk for each answer, so that no token already seen or banner already open
        // carries over from the previous round.
        testing::Desk desk;
        desk.reachable = reachable;
        desk.agents = {agent("session-a", State::working)};
        desk.controller->setMode(MediaMode::music);
        desk.controller->setEnabled(true);
        // Lets the monitor see the agent at work first, so the later ready state with turn-1
        // arrives as a change. The half second after that change spans two ticks of 250 ms.
        desk.run(1);
        desk.set("session-a", State::ready, "turn-1");
        desk.run(0.5);
        ASSERT_TRUE(desk.controller->reminder()->notice()) << reachable;
        EXPECT_EQ(desk.controller->reminder()->notice()->reachable, reachable);
    }
}

TEST(HandoffBannerTables, countLabelsDetailAndCard) {
    // The count never drops below 1: 0 is shown as 1, and from 1 upwards the number passes through
    // unchanged. The text for 0 seconds therefore reads 1s as well.
    EXPECT_EQ(banner::count(0), 1);
    EXPECT_EQ(banner::count(1), 1);
    EXPECT_EQ(banner::count(2), 2);
    EXPECT_EQ(banner::count(5), 5);
    EXPECT_EQ(banner::countText(" · %llds", 0), " · 1s");
    EXPECT_EQ(banner::countText(" · %llds", 5), " · 5s");
    EXPECT_EQ(banner::postponeLabel(true), "留在这里");
    EXPECT_EQ(banner::postponeLabel(false), "稍后");
    EXPECT_EQ(banner::confirmLabel(true), "返回媒体");
    EXPECT_EQ(banner::confirmLabel(false), "前往查看");

    // Each piece alone, joined again; a piece without a translation stays as it is.
    const auto translate = [](std::string_view piece) {
        return piece == "需要授权" ? std::string("Needs permission") : std::string(piece);
    };
    EXPECT_EQ(banner::translatedDetail("需要授权 · my-repo", translate), "Needs permission · my-repo");
    EXPECT_EQ(banner::translatedDetail("需要授权", translate), "Needs permission");

    // The first argument alone selects the size. The last two fields are true only when both
    // arguments are, so the small form keeps them false even with the second one set.
    EXPECT_EQ(banner::card(true, true), (banner::Card{360, 104, 22, 1, true, true}));
    EXPECT_EQ(banner::card(true, false), (banner::Card{360, 104, 22, 1, false, false}));
    EXPECT_EQ(banner::card(false, true), (banner::Card{76, 10, 5, 0, false, false}));
}

class BannerPresentation : public ::testing::Test {
protected:
    // The timeline outlives the presentation: its last sleeps end after the presentation is gone.
    Timeline timeline;
    bool reduceMotion = false;
    // Both callbacks read the fixture when called, so a test may switch reduceMotion after
    // construction, and a transition moves on only when the test advances the timeline.
    HandoffBannerPresentation presentation{[this] { return reduceMotion; },
                                           [this](double seconds) { return timeline.sleep(seconds); }};
    int opened = 0;
    int closed = 0;
    // The two notices differ in every field given here, so an equality check tells clearly which
    // one is held.
    const HandoffNotice first{"AI 等你接手", "需要授权", false};
    const HandoffNotice second{"AI 已开始工作", "返回媒体应用，继续播放", true};
};

TEST_F(BannerPresentation, opensAfterTheTransitionAndClosesAfterItsOwn) {
    presentation.present(first, [this] { ++opened; });
    EXPECT_TRUE(presentation.active());
    EXPECT_TRUE(presentation.isOpening());
    EXPECT_FALSE(presentation.expanded()) << "the pill shows before it grows";
    // Advancing by zero runs what is already due without moving time, enough for the pill to begin
    // growing.
    timeline.advance(0);
    EXPECT_TRUE(presentation.expanded());
    // The two steps bracket the opening: its completion has not run at 0.27 s and has run by 0.29
    // s.
    timeline.advance(0.27);
    EXPECT_EQ(opened, 0);
    timeline.advance(0.02);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(presentation.isOpening());

    presentation.dismiss([this] { ++closed; });
    EXPECT_FALSE(presentation.active());
    EXPECT_FALSE(presentation.expanded());
    EXPECT_TRUE(presentation.notice()) << "the notice stays while the card shrinks";
    timeline.advance(0.3);
    EXPECT_FALSE(presentation.notice());
    EXPECT_EQ(closed, 1);
}

TEST_F(BannerPresentation, aDismissWhileOpeningNeverRunsTheOpenCompletion) {
    presentation.present(first, [this] { ++opened; });
    // Stops partway through the opening, while its completion is still outstanding.
    timeline.advance(0.1);
    presentation.dismiss([this] { ++closed; });
    EXPECT_FALSE(presentation.isOpening());
    // Long enough for both transitions, so an opening that was still alive would have counted
    // here.
    timeline.advance(1);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(presentation.notice());
}

TEST_F(BannerPresentation, aPresentDuringADismissKeepsTheNewNotice) {
    presentation.present(first, [this] { ++opened; });
    // Lets the first opening finish, which brings opened to 1 before the dismiss.
    timeline.advance(1);
    presentation.dismiss([this] { ++closed; });
    // Still inside the closing, whose end would clear the notice.
    timeline.advance(0.1);
    presentation.present(second, [this] { ++opened; });
    timeline.advance(1);
    EXPECT_EQ(presentation.notice(), second);
    EXPECT_TRUE(presentation.active());
    // The second present overtakes the closing, so the closing's completion is dropped and it
    // cannot wipe the new notice. Both openings ran to their end, hence the count of 2.
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(opened, 2);
}

TEST_F(BannerPresentation, withReducedMotionBothTransitionsEndWhenTheirTaskRuns) {
    reduceMotion = true;
    presentation.present(first, [this] { ++opened; });
    // Even without motion the completion does not run inside present(); it waits for the timeline,
    // so a caller is not called back before present() returns.
    EXPECT_EQ(opened, 0);
    timeline.advance(0);
    EXPECT_EQ(opened, 1);
    presentation.dismiss([this] { ++closed; });
    timeline.advance(0);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(presentation.notice());
}

TEST_F(BannerPresentation, resetClosesAtOnceWithoutCompletion) {
    presentation.present(first, [this] { ++opened; });
    presentation.reset();
    // A full second outlasts the opening, so a transition that survived the reset would have
    // raised the counter or expanded the card.
    timeline.advance(1);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(presentation.notice());
    EXPECT_FALSE(presentation.active());
    EXPECT_FALSE(presentation.expanded());
}

}  // namespace
}  // namespace quorvin::handoff
