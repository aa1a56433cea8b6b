#include "app/guide/FakeExperienceEngine.h"
#include "app/guide/GuideFlowController.h"
#include "app/language/Localize.h"
#include "tests/app/guide/GuideFakes.h"
#include "tests/common/BuildTree.h"

#include <gtest/gtest.h>
#include <map>

using namespace quorvin::guide;
using namespace quorvin::guide::testing;
using quorvin::handoff::MediaMode;
using quorvin::terminals::AgentConnectionTool;
using Phase = GuideDemo::Phase;

namespace {

struct FakeBanner final : GuideBanner {
    struct Log {
        std::vector<GuideBannerNotice> presented;
        int dismissals = 0;
        int resets = 0;
        bool opening = false;
        std::function<void()> opened;
    };
    explicit FakeBanner(std::shared_ptr<Log> log) : log(std::move(log)) {}
    void present(const GuideBannerNotice& notice, std::function<void()> opened) override {
        log->presented.push_back(notice);
        log->opening = true;
        log->opened = std::move(opened);
    }
    void dismiss() override {
        ++log->dismissals;
        log->opening = false;
    }
    void reset() override {
        ++log->resets;
        log->opening = false;
        log->opened = nullptr;
    }
    bool isOpening() const override { return log->opening; }
    std::shared_ptr<Log> log;
};

// The flow's timers on the fake clock, with the delay of each one it asks for.
class RecordingScheduler final : public GuideScheduler {
public:
    RecordingScheduler(std::shared_ptr<GuideTime> time, std::shared_ptr<std::vector<double>> delays)
        : m_timers(std::move(time)), m_delays(std::move(delays)) {}
    TimerId after(double seconds, std::function<void()> action) override {
        m_delays->push_back(seconds);
        return m_timers.after(seconds, std::move(action));
    }
    void cancel(TimerId timer) override { m_timers.cancel(timer); }
    void detached(std::function<std::function<void()>()> work) override { m_timers.detached(std::move(work)); }

private:
    FakeScheduler m_timers;
    std::shared_ptr<std::vector<double>> m_delays;
};

// A guide with a silent player, the real preview, and the live system, banner and time faked.
struct Guide {
    std::shared_ptr<GuideTime> time = std::make_shared<GuideTime>();
    std::shared_ptr<EffectsLog> effects = std::make_shared<EffectsLog>();
    std::shared_ptr<FakeBanner::Log> banner = std::make_shared<FakeBanner::Log>();
    std::shared_ptr<std::vector<double>> flowTimerDelays = std::make_shared<std::vector<double>>();
    bool previewActive = false;
    bool assistance = true;
    std::vector<std::function<void()>> pauses;
    int cues = 0;
    std::vector<std::string> finish;   // what the finish step did, in order
    std::unique_ptr<GuideFlowController> flow;

    // With `bundledMedia` the player finds the application's own sample song and narration.
    explicit Guide(bool connectionOnly = false, std::optional<AgentConnectionTool> tool = std::nullopt,
                   bool audible = false, bool bundledMedia = false) {
        ExperiencePlayer::Dependencies p;
        p.audible = audible;
        p.clock = [time = time] { return time->now; };
        p.scheduler = std::make_unique<FakeScheduler>(time);
        p.engine = std::make_unique<FakeExperienceEngine>();
        p.effects = std::make_unique<FakeEffects>(effects);
        p.language = "zh-Hans";
        p.systemVersion = "Test";
        p.resource = [bundledMedia](const std::string& name) -> std::optional<std::string> {
            if (!bundledMedia) return std::nullopt;
            return (quorvin::testing::sourceRoot() / "resources/guide" / name).string();
        };
        GuideFlowDependencies d;
        d.clock = [time = time] { return time->now; };
        d.scheduler = std::make_unique<RecordingScheduler>(time, flowTimerDelays);
        d.banner = std::make_unique<FakeBanner>(banner);
        d.live = {[this](bool active) { previewActive = active; },
                  [this](std::function<void()> paused) { pauses.push_back(std::move(paused)); },
                  [this] { return previewActive; }, [] { return true; }, [this](bool on) { assistance = on; }};
        d.connectionOnly = connectionOnly;
        d.initialTool = tool;
        d.recordFirstUseCompleted = [this] { finish.push_back("firstUseCompleted"); };
        d.closeWindow = [this] { finish.push_back("closeWindow"); };
        d.openMain = [this] { finish.push_back("openMain"); };
        flow = std::make_unique<GuideFlowController>(std::move(d), std::make_unique<ExperiencePlayer>(std::move(p)),
                                                     std::make_unique<GuideAudition>(std::make_unique<FakeScheduler>(time)));
        QObject::connect(&flow->player(), &ExperiencePlayer::guideCuePhaseChanged, [this] {
            if (flow->player().guideCuePhase() == ExperiencePlayer::GuideCuePhase::completion) ++cues;
        });
    }
    // Start from the welcome page; the user's media pauses, the sample starts.
    void start() {
        flow->startExperience();
        for (auto& paused : std::exchange(pauses, {})) paused();
        time->advance(0.05);
    }
    // Start, let the first turn end (one loop pass past 4 s) and the banner finish opening: the
    // countdown runs.
    void startCountdown() {
        start();
        time->advance(4.05);
        banner->opening = false;
        banner->opened();
    }
};

TEST(GuideFlow, aConnectionOnlyGuideForAToolOpensItsDetailWithoutTheToolList) {
    Guide guide(true, AgentConnectionTool::cursor);
    auto& flow = *guide.flow;
    EXPECT_EQ(flow.journey().stage, OnboardingJourney::Stage::connection);
    EXPECT_EQ(flow.journey().selectedTool, AgentConnectionTool::cursor);
    EXPECT_FALSE(flow.allowsToolSelection());
    EXPECT_EQ(flow.windowSize(), (GuideSize{460, 540}));
    EXPECT_TRUE(flow.floating());   // pinned at first
    flow.setPinConnection(false);
    EXPECT_FALSE(flow.floating());
    flow.backToToolList();
    EXPECT_EQ(flow.journey().selectedTool, AgentConnectionTool::cursor);

    Guide full;
    EXPECT_TRUE(full.flow->allowsToolSelection());
    EXPECT_EQ(full.flow->windowSize(), (GuideSize{760, 540}));
    EXPECT_FALSE(full.flow->floating());
}

TEST(GuideFlow, theDemoWaitsForTheSampleThenCountsDownOnlyOnceTheBannerIsShown) {
    Guide guide;
    auto& flow = *guide.flow;
    flow.startExperience();
    EXPECT_TRUE(flow.onDemoPage());
    EXPECT_TRUE(guide.previewActive);
    EXPECT_FALSE(guide.assistance);
    guide.time->advance(1.0);
    EXPECT_EQ(flow.demo().phase, Phase::preparing);   // the user's media is still being paused
    for (auto& paused : std::exchange(guide.pauses, {})) paused();
    EXPECT_EQ(flow.demo().phase, Phase::working);
    EXPECT_TRUE(flow.player().playing());

    guide.time->advance(4.05);   // the first turn ends (one loop pass past 4 s)
    EXPECT_EQ(flow.demo().phase, Phase::countdown);
    EXPECT_EQ(guide.cues, 1);
    ASSERT_EQ(guide.banner->presented.size(), 1u);
    EXPECT_EQ(guide.banner->presented[0], (GuideBannerNotice{"AI 等你接手", "这一轮已结束 · AI 工作窗口", false}));
    guide.time->advance(2.0);   // still opening: the countdown stands still
    EXPECT_EQ(flow.demo().seconds, 5);
    guide.banner->opening = false;
    guide.banner->opened();
    flow.setHandoffHovering(true);
    guide.time->advance(3.0);   // the pointer rests on the banner
    EXPECT_EQ(flow.demo().seconds, 5);
    flow.setHandoffHovering(false);
    guide.time->advance(5.1);
    EXPECT_EQ(flow.demo().phase, Phase::human);
    EXPECT_EQ(guide.banner->dismissals, 1);
    EXPECT_TRUE(flow.player().workVisible());   // music recedes behind the AI window
}

// The countdown changes the demo in every pass (it measures the time the pointer rests on the
// banner): the loop still runs 20 times a second, never at once again after its own change. On a
// real clock the immediate passes followed each other without end.
TEST(GuideFlow, aCountdownThatChangesEveryPassKeepsTheLoopAtItsInterval) {
    Guide guide;
    auto& flow = *guide.flow;
    guide.startCountdown();
    ASSERT_EQ(flow.demo().phase, Phase::countdown);
    guide.flowTimerDelays->clear();
    for (int pass = 0; pass < 20; ++pass) {
        guide.time->now += 0.001;   // time moves on while a pass runs
        guide.time->advance(GuideFlowController::kLoopSeconds);
    }
    EXPECT_EQ(flow.demo().phase, Phase::countdown);
    ASSERT_FALSE(guide.flowTimerDelays->empty());
    for (const double delay : *guide.flowTimerDelays) EXPECT_DOUBLE_EQ(delay, GuideFlowController::kLoopSeconds);
}

TEST(GuideFlow, theTextsNotifyOnlyWhenTheyChangeNotOnEveryPassOfTheDemo) {
    Guide guide;
    auto& flow = *guide.flow;
    guide.startCountdown();
    ASSERT_EQ(flow.demo().phase, Phase::countdown);
    int demoChanges = 0;
    std::map<std::string, int> textChanges;
    QObject::connect(&flow, &GuideFlowController::demoChanged, [&] { ++demoChanges; });
    const std::pair<const char*, void (GuideFlowController::*)()> texts[] = {
        {"media", &GuideFlowController::mediaChanged},
        {"captionTitle", &GuideFlowController::captionTitleChanged},
        {"captionDetail", &GuideFlowController::captionDetailChanged},
        {"statusLine", &GuideFlowController::statusLineChanged},
        {"mediaCardTitle", &GuideFlowController::mediaCardTitleChanged},
        {"firstButton", &GuideFlowController::firstButtonChanged},
    };
    for (const auto& [name, signal] : texts) QObject::connect(&flow, signal, [&, name = name] { ++textChanges[name]; });

    for (int pass = 0; pass < 20; ++pass) guide.time->advance(GuideFlowController::kLoopSeconds);
    EXPECT_EQ(flow.demo().phase, Phase::countdown);
    EXPECT_GT(demoChanges, 0);   // the countdown moved
    EXPECT_TRUE(textChanges.empty());

    const QString title = flow.captionTitle();
    flow.pauseExperience();      // every text of the paused demo differs, the sample stays
    EXPECT_NE(flow.captionTitle(), title);
    EXPECT_EQ(textChanges, (std::map<std::string, int>{{"captionTitle", 1}, {"captionDetail", 1},
                                                        {"statusLine", 1}, {"firstButton", 1}}));
    flow.chooseMedia(MediaMode::video);
    EXPECT_EQ(textChanges["media"], 1);
    EXPECT_EQ(textChanges["mediaCardTitle"], 1);
}

TEST(GuideFlow, changingTheSampleCancelsTheCueAndResetsTheBanner) {
    Guide guide;
    auto& flow = *guide.flow;
    guide.start();
    guide.time->advance(4.05);   // the first turn ends (one loop pass past 4 s)
    ASSERT_EQ(flow.player().guideCuePhase(), ExperiencePlayer::GuideCuePhase::completion);
    const int resets = guide.banner->resets;
    flow.chooseMedia(MediaMode::podcast);
    EXPECT_EQ(flow.player().guideCuePhase(), ExperiencePlayer::GuideCuePhase::idle);
    EXPECT_GT(guide.banner->resets, resets);
    EXPECT_EQ(flow.player().mode(), MediaMode::podcast);
    EXPECT_EQ(flow.demo().phase, Phase::working);   // the silent player is ready at once
    flow.chooseMedia(MediaMode::podcast);            // the same sample: nothing
    EXPECT_EQ(flow.demo().phase, Phase::working);
}

TEST(GuideFlow, overdueTurnsInOnePassPlayOneCue) {
    Guide guide;
    auto& flow = *guide.flow;
    flow.chooseMedia(MediaMode::video);
    guide.start();
    guide.time->advance(4.05);   // the first turn ends (one loop pass past 4 s)
    flow.bannerConfirm();
    flow.handBack();
    const int cues = guide.cues;
    // The main thread stalls for 10 s: the send, the return to the film and the next turn's end
    // all fall into the next pass.
    const double stalled = guide.time->now + 10;
    guide.time->now = stalled;
    guide.time->advance(0.05);
    EXPECT_EQ(flow.demo().phase, Phase::countdown);
    EXPECT_EQ(guide.cues, cues + 1);
}

TEST(GuideFlow, aMediaErrorPausesTheDemoAndGivesTheLiveSystemBack) {
    Guide guide(false, std::nullopt, /*audible=*/true);   // no song in this bundle
    auto& flow = *guide.flow;
    guide.start();
    guide.time->runWork();
    ASSERT_EQ(flow.player().error(), std::string(ExperiencePlayer::kSongMissingText));
    EXPECT_EQ(flow.demo().phase, Phase::paused);
    EXPECT_TRUE(flow.mediaInFront());
    EXPECT_FALSE(guide.previewActive);
    EXPECT_TRUE(guide.assistance);
    EXPECT_EQ(flow.firstButton().value("identifier").toString(), "guide.continueExperience");
    EXPECT_EQ(flow.firstButton().value("label").toString(), QStringLiteral("重试"));
    EXPECT_FALSE(flow.loopRunning());
}

// An output that never plays the song (no device in the audio graph) held the demo in "正在准备"
// for good; now it is the media error, reported within seconds, with a retry.
TEST(GuideFlow, anOutputThatNeverPlaysTheSongEndsThePreparingWithTheOutputError) {
    Guide guide(false, std::nullopt, /*audible=*/true, /*bundledMedia=*/true);
    auto& flow = *guide.flow;
    guide.start();
    guide.time->runWork();
    ASSERT_TRUE(flow.player().playing()) << flow.player().errorText().toStdString();
    EXPECT_EQ(flow.demo().phase, Phase::preparing);
    guide.time->advance(ExperiencePlayer::kFirstRenderSeconds + 0.1);
    EXPECT_EQ(flow.player().error(), std::string(ExperiencePlayer::kOutputUnavailableText));
    EXPECT_EQ(flow.demo().phase, Phase::paused);
    EXPECT_EQ(flow.firstButton().value("label").toString(), QStringLiteral("重试"));
    EXPECT_FALSE(guide.previewActive);
}

TEST(GuideFlow, pausingKeepsThePreviewAndSkippingLeavesItAfterTheFade) {
    Guide guide;
    auto& flow = *guide.flow;
    guide.start();
    flow.pauseExperience();
    EXPECT_EQ(flow.demo().phase, Phase::paused);
    EXPECT_TRUE(flow.showsPauseButton() == false);
    EXPECT_EQ(flow.firstButton().value("label").toString(), QStringLiteral("继续体验"));
    EXPECT_TRUE(guide.previewActive);   // paused, not left
    flow.continueExperience();          // resumes the paused cycle
    for (auto& paused : std::exchange(guide.pauses, {})) paused();
    guide.time->advance(0.05);
    EXPECT_EQ(flow.demo().phase, Phase::working);
    flow.skipToConnection();
    EXPECT_EQ(flow.journey().stage, OnboardingJourney::Stage::connection);
    EXPECT_TRUE(guide.previewActive);   // the sample fades out first
    guide.time->advance(1.0);
    EXPECT_FALSE(guide.previewActive);
    EXPECT_TRUE(guide.assistance);
    EXPECT_FALSE(flow.loopRunning());
    EXPECT_FALSE(flow.player().playing());
}

}  // namespace

TEST(GuideFinish, runsOnceAndOnlyAFullGuideRecordsTheFirstUseAndOpensTheMenu) {
    Guide full;
    full.start();
    full.flow->complete();
    full.flow->complete();   // a quick second click
    EXPECT_EQ(full.finish, (std::vector<std::string>{"firstUseCompleted", "closeWindow", "openMain"}));
    EXPECT_TRUE(full.flow->completed());
    EXPECT_FALSE(full.flow->demo().running);   // the experience stopped first

    Guide connecting(true, AgentConnectionTool::cursor);
    connecting.flow->complete();
    EXPECT_EQ(connecting.finish, (std::vector<std::string>{"closeWindow"}));
}
