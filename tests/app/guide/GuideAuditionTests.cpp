/*
 * Runs GuideAudition against an ExperiencePlayer whose engine, effects and scheduler are fakes,
 * with time moving when a test advances it. Starting switches the desk into preview and asks for
 * the user's media to pause; the sample plays once that pause is confirmed. Leaving fades the
 * sample and then hands assistance back, or does so at once if no song has begun. The tests check
 * the desk, the player and the static current audition at each point along that path.
 */
#include "app/guide/FakeExperienceEngine.h"
#include "app/guide/GuideAudition.h"
#include "tests/app/guide/GuideFakes.h"

#include <gtest/gtest.h>

using namespace quorvin::guide;
using namespace quorvin::guide::testing;

namespace {

// The live handoff controller and central controller as the preview touches them.
struct LiveDesk {
    bool previewActive = false;
    bool narrativeEnabled = true;
    bool assistanceEnabled = true;
    int mediaPauses = 0;
    // Confirmations are held here until the test calls mediaPaused(), which opens a gap between
    // asking for the pause and getting it.
    std::vector<std::function<void()>> pendingPauses;

    // The callbacks capture this, so the desk must stay at one address for as long as an audition
    // can call them.
    GuideLiveSystem live() {
        return {[this](bool active) { previewActive = active; },
                [this](std::function<void()> paused) {
                    ++mediaPauses;
                    pendingPauses.push_back(std::move(paused));
                },
                [this] { return previewActive; },
                [this] { return narrativeEnabled; },
                [this](bool enabled) { assistanceEnabled = enabled; }};
    }
    void mediaPaused() {
        // The list is moved out before the loop, so a callback that asks for another pause adds to
        // a fresh list and does not disturb the iteration.
        auto pauses = std::move(pendingPauses);
        for (auto& paused : pauses) paused();
    }
};

// One GuideTime feeds the player's clock and both schedulers, so a single advance moves them
// together. Members are destroyed in reverse order: the audition goes first, then the player, then
// the desk their callbacks point into.
struct Stage {
    std::shared_ptr<GuideTime> time = std::make_shared<GuideTime>();
    std::shared_ptr<EffectsLog> effects = std::make_shared<EffectsLog>();
    LiveDesk desk;
    std::unique_ptr<ExperiencePlayer> player;
    std::unique_ptr<GuideAudition> audition;

    Stage() {
        ExperiencePlayer::Dependencies d;
        d.audible = false;
        d.clock = [time = time] { return time->now; };
        d.scheduler = std::make_unique<FakeScheduler>(time);
        d.engine = std::make_unique<FakeExperienceEngine>();
        d.effects = std::make_unique<FakeEffects>(effects);
        d.language = "en";
        d.systemVersion = "Test";
        d.resource = [](const std::string&) { return std::nullopt; };
        player = std::make_unique<ExperiencePlayer>(std::move(d));
        audition = std::make_unique<GuideAudition>(std::make_unique<FakeScheduler>(time));
    }
};

TEST(GuideAudition, startingTwiceQuicklyPausesTheUsersMediaOnceAndStartsTheSongOnce) {
    Stage s;
    s.audition->start(*s.player, s.desk.live());
    // The second start arrives while the first still waits for the pause, so it must not add
    // another request: mediaPauses stays at 1.
    s.audition->start(*s.player, s.desk.live());
    EXPECT_TRUE(s.desk.previewActive);
    EXPECT_FALSE(s.desk.assistanceEnabled);
    EXPECT_TRUE(s.audition->starting());
    EXPECT_FALSE(s.player->playing());   // the sample waits for the user's media to pause
    EXPECT_EQ(s.desk.mediaPauses, 1);
    s.desk.mediaPaused();
    EXPECT_FALSE(s.audition->starting());
    EXPECT_TRUE(s.player->playing());
}

TEST(GuideAudition, pausingDuringTheStartKeepsTheSampleSilentAndThePreviewOn) {
    Stage s;
    s.audition->start(*s.player, s.desk.live());
    s.audition->pause(*s.player);
    // The confirmation comes after the pause and must not override it.
    s.desk.mediaPaused();
    EXPECT_FALSE(s.player->playing());
    EXPECT_TRUE(s.player->explicitlyPaused());
    EXPECT_TRUE(s.desk.previewActive);
    EXPECT_FALSE(s.desk.assistanceEnabled);
}

TEST(GuideAudition, leavingFadesThenGivesTheLiveSystemBackAsTheHandoffControllerSays) {
    for (const bool enabled : {true, false}) {
        Stage s;
        // Set to the opposite of narrativeEnabled, so the last check can tell a value read from
        // the desk from one remembered at the start. With enabled true, assistance goes from false
        // to true.
        s.desk.assistanceEnabled = !enabled;   // whatever it was before the preview
        s.desk.narrativeEnabled = enabled;
        s.audition->start(*s.player, s.desk.live());
        s.desk.mediaPaused();
        s.audition->exit(*s.player, s.desk.live());
        EXPECT_EQ(GuideAudition::current(), s.audition.get());
        EXPECT_TRUE(s.player->exitFadeStarted());
        s.time->advance(0.4);
        EXPECT_TRUE(s.desk.previewActive);
        ASSERT_FALSE(s.effects->cueOutputVolumes.empty());
        EXPECT_NEAR(s.effects->cueOutputVolumes.back(), 0.25, 0.05);   // (1 − t)² halfway
        // 0.4 s plus 0.45 s makes 0.85 s, just past the end of a fade that is halfway at 0.4 s.
        s.time->advance(0.45);
        EXPECT_FALSE(s.desk.previewActive);
        EXPECT_EQ(s.desk.assistanceEnabled, enabled);
        EXPECT_FALSE(s.player->playing());
        EXPECT_EQ(s.effects->cueOutputVolumes.back(), 0);
        EXPECT_EQ(GuideAudition::current(), nullptr);
    }
}

TEST(GuideAudition, leavingWithNothingPlayingRestoresAtOnce) {
    Stage s;
    s.audition->start(*s.player, s.desk.live());
    s.audition->exit(*s.player, s.desk.live());   // still starting: no song yet
    EXPECT_FALSE(s.desk.previewActive);
    EXPECT_TRUE(s.desk.assistanceEnabled);
    s.desk.mediaPaused();   // the cancelled start never plays the sample
    EXPECT_FALSE(s.player->playing());
}

TEST(GuideAudition, reopeningWithinTheFadeEndsTheOldPreviewAtOnce) {
    Stage old;
    old.audition->start(*old.player, old.desk.live());
    old.desk.mediaPaused();
    old.audition->exit(*old.player, old.desk.live());
    old.time->advance(0.3);
    ASSERT_TRUE(old.desk.previewActive);

    // The call names no audition or player, so it has to find the leaving one through static
    // state; that is why current() is null afterwards.
    GuideAudition::finishPendingExit();   // the new guide is shown
    EXPECT_FALSE(old.desk.previewActive);
    EXPECT_FALSE(old.player->playing());
    EXPECT_EQ(GuideAudition::current(), nullptr);
    EXPECT_FALSE(old.audition->leaving());
}

}  // namespace
