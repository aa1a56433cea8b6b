// The external sound session and the media-source following of the controller, with fake sessions,
// a fake source list, scripted media readings and the fake timeline.
#include "tests/app/controller/ControllerHarness.h"

#include "app/sound/LabError.h"

#include <gtest/gtest.h>

#include <deque>

namespace quorvin::testing {
namespace {

using controller::AudioController;
using Phase = controller::ExternalAudioConnectionStatus::Phase;
using Observation = handoff::MediaSourceObservation;

// Drives the controller's external sound session and its media-source following against fake
// sessions, scripted readings and a clock that moves only when a test advances it. ExternalStage
// puts its own source list, session factory and media reader into the harness dependencies and
// then builds the controller on them. A test fills the list and the readings, sets the flags for
// the next session, advances the timeline and checks phase, text and session count. With deferred
// sessions the requests also wait in a queue until work() runs them, so both the clock and that
// queue decide when an answer arrives.
sound::Source source(std::uint32_t id, std::int32_t pid, std::string bundle = "org.mpv.mpv") {
    return sound::Source{id, pid, "mpv · PID " + std::to_string(pid), std::move(bundle), 1000u + std::uint64_t(pid)};
}

// Copies id, pid and start time from the given source, so that the reading and the listed source
// describe the same process. The list holds just that one process, marked as playing, with the
// same owner as the whole observation.
Observation reading(const std::string& owner, const sound::Source& process) {
    Observation observation;
    observation.available = true;
    observation.bundleIdentifier = owner;
    Observation::AudioProcess audio;
    audio.id = process.id;
    audio.pid = process.pid;
    audio.bundleIdentifier = process.bundleIdentifier.value_or("");
    audio.ownerBundleIdentifier = owner;
    audio.runningOutput = true;
    audio.startTime = process.startTime;
    observation.sources = std::vector<Observation::AudioProcess>{audio};
    return observation;
}

// A session whose start fails the way a device that is not ready makes it fail.
class RefusingSession : public FakeSession {
public:
    // Only the start is replaced, and it throws before the fake could count as running. A stop
    // still goes through FakeSession.
    void start(const sound::Source&, bool, std::optional<platform::audio::ObjectId>) override {
        throw sound::LabError("设备未就绪");
    }
};

// A session that lives on a thread of its own, as the production one does: its starts and stops wait
// in that thread's queue and run, in the order asked, when the test lets the thread work; each answer
// comes back then.
class DeferredSession : public FakeSession {
public:
    // Keeps a reference to the stage's queue, not a copy, so the queue must exist for as long as
    // starts or stops can be asked.
    explicit DeferredSession(std::deque<std::function<void()>>& thread) : m_thread(thread) {}
    void requestStart(const sound::Source& source, bool enabled, std::optional<platform::audio::ObjectId> output,
                      StartAnswer answer) override {
        // The job holds a shared pointer to the session, so a session the controller has already
        // dropped stays alive until its turn. The other arguments are copied because the caller's
        // source may be gone by then.
        m_thread.push_back([self = shared_from_this(), source, enabled, output, answer] {
            // The qualified name bypasses the override above. An ordinary virtual call would put
            // the same job back in the queue, and work() would never finish.
            self->LabAudioSession::requestStart(source, enabled, output, answer);
        });
    }
    void requestStop(std::function<void()> answer) override {
        // Shares the queue with the starts, which is what keeps a stop behind a start asked
        // earlier.
        m_thread.push_back([self = shared_from_this(), answer] { self->LabAudioSession::requestStop(answer); });
    }

private:
    std::deque<std::function<void()>>& m_thread;
};

struct ExternalStage : ControllerHarness {
    std::vector<sound::Source> listed;
    // Taken from the front, one per reading. An empty optional, or an empty queue, gives a reading
    // that cannot be used.
    std::deque<std::optional<Observation>> readings;
    int refusals = 0;  // the next sessions made refuse to start
    // Seconds of fake time between asking for a reading and getting it; zero answers without a
    // sleep.
    double readingDelay = 0;
    bool deferred = false;                          // the next sessions made answer only when the thread works
    std::deque<std::function<void()>> sessionThread;  // what their thread was asked, in order
    // Declared last and so destroyed first: the lists and the session queue its callbacks use
    // still exist while the controller shuts down.
    std::unique_ptr<AudioController> controller;

    // Lets the sessions' thread do everything it was asked, answers included.
    void work() {
        // Each job is moved out and removed before it runs, because an answer may queue further
        // work. That work lands at the back and is done in the same call.
        while (!sessionThread.empty()) {
            auto next = std::move(sessionThread.front());
            sessionThread.pop_front();
            next();
        }
    }

    explicit ExternalStage(bool following = false) {
        auto deps = dependencies();
        deps.listExternalSources = [this] { return listed; };
        const auto makeFake = deps.makeExternalSession;
        // The flags are read when a session is made, not when the stage is set up, so a test can
        // change them between two starts.
        deps.makeExternalSession = [this, makeFake]() -> std::shared_ptr<sound::LabAudioSession> {
            // Tested before the refusals, so a deferred session uses none of them up.
            if (deferred) {
                auto session = std::make_shared<DeferredSession>(sessionThread);
                // Copied into the session here: changing nextStopConfirmed afterwards affects
                // later deferred sessions, not this one.
                session->stopConfirmed = nextStopConfirmed;
                sessions.push_back(session);
                return session;
            }
            if (refusals > 0) {
                // Counts down per session made. With refusals at 1 the next session throws at its
                // start and the one after it is an ordinary fake.
                --refusals;
                auto session = std::make_shared<RefusingSession>();
                sessions.push_back(session);
                return session;
            }
            return makeFake();
        };
        deps.readMediaOwner = [this]() -> QCoro::Task<std::optional<Observation>> {
            // The sleep comes before the queue is looked at, so a test can change the connection
            // while the reading is still under way.
            if (readingDelay > 0) co_await timeline.sleep(readingDelay);
            if (readings.empty()) co_return std::nullopt;
            auto next = readings.front();
            readings.pop_front();
            co_return next;
        };
        controller = std::make_unique<AudioController>(false, true, false, deps);
        // Switching the following on takes a first reading at once, so tests that script readings
        // leave this off and switch it on after filling the queue.
        if (following) controller->setAutomaticSourceEnabled(true);
    }
    AudioController* operator->() { return controller.get(); }
    Phase phase() const { return controller->externalConnectionStatus().phase; }
    const std::string& detail() const { return controller->externalConnectionStatus().detail; }
};

// ------------------------------------------------------------------ external session

TEST(ExternalSound, aStartWhileTheScreenIsLockedChangesNothing) {
    ExternalStage stage;
    stage.screenLocked = true;
    // Makes the controller take in the lock before the status is copied, so the comparison below
    // covers the refused start alone.
    stage->updateAudioLifecycle();
    const auto before = stage->externalConnectionStatus();
    EXPECT_FALSE(stage->startExternalSession(source(40, 400)));
    EXPECT_TRUE(stage.sessions.empty());
    EXPECT_EQ(stage->externalConnectionStatus(), before);
    EXPECT_FALSE(stage->externalSource());
}

TEST(ExternalSound, anUnconfirmedReleaseBlocksEveryLaterStartWithTheMessageInBothTexts) {
    ExternalStage stage;
    stage.nextStopConfirmed = false;
    ASSERT_TRUE(stage->startExternalSession(source(40, 400)));
    EXPECT_EQ(stage.phase(), Phase::waiting);
    EXPECT_EQ(stage.detail(), AudioController::kWaitingMessage);
    EXPECT_FALSE(stage->stopExternalSession(false));
    EXPECT_FALSE(stage.sessions[0]->running) << "the session was stopped all the same";
    // A later session would release properly, yet the start is still refused: the block belongs to
    // the controller and outlasts the session that caused it.
    stage.nextStopConfirmed = true;
    EXPECT_FALSE(stage->startExternalSession(source(41, 401)));
    EXPECT_EQ(stage.sessions.size(), 1u) << "no new session is even made";
    EXPECT_EQ(stage.phase(), Phase::releaseBlocked);
    EXPECT_EQ(stage.detail(), AudioController::kReleaseBlockedMessage);
    EXPECT_EQ(stage->automaticSourceStatus().toStdString(), AudioController::kReleaseBlockedMessage);
    stage->setAutomaticSourceEnabled(true);
    stage.readings.push_back(reading("org.mpv.mpv", source(41, 401)));
    stage.timeline.advance(3);
    EXPECT_EQ(stage.sessions.size(), 1u) << "the following starts nothing either";
    EXPECT_EQ(stage.detail(), AudioController::kReleaseBlockedMessage);
}

TEST(ExternalSound, aFailureReportOfAReplacedSessionIsIgnoredAndACurrentOneIsShown) {
    ExternalStage stage;
    ASSERT_TRUE(stage->startExternalSession(source(40, 400)));
    // Keeps the replaced session reachable, so its failure callback can still be fired after the
    // second one has taken over.
    auto first = stage.sessions[0];
    ASSERT_TRUE(stage->stopExternalSession(false));
    ASSERT_TRUE(stage->startExternalSession(source(41, 401)));
    // A late report must not end the newer connection: the phase stays waiting and process 401
    // stays the source.
    first->onFailure("旧会话失败");
    EXPECT_EQ(stage.phase(), Phase::waiting);
    EXPECT_EQ(stage->externalSource()->pid, 401);
    stage.sessions[1]->onFailure("输出设备不可用");
    EXPECT_EQ(stage.phase(), Phase::failed);
    EXPECT_EQ(stage.detail(), "输出设备不可用");
    EXPECT_FALSE(stage->externalSource());
    EXPECT_FALSE(stage.sessions[1]->running);
}

TEST(ExternalSound, aDeviceChangeWithAFixedSourceRetriesAfterPointSevenOnePointFourAndTwoPointOneSeconds) {
    struct Case {
        const char* name;
        bool listed;
        int refusals;
        // The waits add up: the first try comes at 0.7 s, the second at 0.7 + 1.4 = 2.1 s and the
        // third at 2.1 + 2.1 = 4.2 s.
        double settledAfter;  // seconds after the change when the outcome shows
        Phase phase;
        std::string detail;
        bool sourceKept;
    };
    const std::vector<Case> cases = {
        {"takenOverAgainOnTheFirstTry", true, 0, 0.7, Phase::waiting, AudioController::kWaitingMessage, true},
        {"takenOverAgainOnTheSecondTry", true, 1, 2.1, Phase::waiting, AudioController::kWaitingMessage, true},
        {"sourceEnded", false, 0, 0.7, Phase::idle, "原音源已退出，未改选其他应用。", false},
        {"everyTryFails", true, 3, 4.2, Phase::failed, "自动恢复未成功，当前为原声；可在媒体卡片重试。", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExternalStage stage;
        const auto mpv = source(40, 400);
        ASSERT_TRUE(stage->startExternalSession(mpv));
        // Another process stands first in the list, so a controller that simply took the first
        // entry would show up here. In the case of the ended source the list stays empty.
        if (c.listed) stage.listed = {source(39, 399), mpv};
        // Set after the first start, so the refusals are spent on the reconnect tries and not on
        // the original session.
        stage.refusals = c.refusals;
        stage.sessions[0]->onRouteChange();
        EXPECT_EQ(stage.detail(), "播放设备已变化，正在恢复原音源…");
        EXPECT_FALSE(stage.sessions[0]->running);
        stage.timeline.advance(0.69);
        EXPECT_EQ(stage.sessions.size(), 1u) << "nothing before 0.7 s";
        // Stops 5 ms before the expected moment, and the next step ends 5 ms after it. For 0.7 s
        // that is 0.695 s and then 0.705 s.
        stage.timeline.advance(c.settledAfter - 0.69 - 0.005);
        EXPECT_NE(stage.detail(), c.detail) << "not before its time";
        stage.timeline.advance(0.01);
        EXPECT_EQ(stage.phase(), c.phase);
        EXPECT_EQ(stage.detail(), c.detail);
        EXPECT_EQ(bool(stage->externalSource()), c.sourceKept);
        stage.timeline.advance(10);
        // One original session plus the tries: 2 with no refusal, 3 with one, 4 when all three
        // refuse, where no successful try is added, and 1 when the source is gone, since then no
        // session is made.
        EXPECT_EQ(stage.sessions.size(), std::size_t(1 + (c.listed ? c.refusals + (c.refusals < 3 ? 1 : 0) : 0)))
            << "no further try once settled, and no other application chosen";
    }
}

// A session on a thread of its own answers later; the controller keeps the order of start, stop and
// release all the same.
TEST(ExternalSound, aStopAskedWhileTheStartIsUnderWayRunsAfterItAndInstallsNothing) {
    ExternalStage stage;
    stage.deferred = true;
    ASSERT_TRUE(stage->startExternalSession(source(40, 400)));
    EXPECT_FALSE(stage->externalSource()) << "nothing is installed before the answer";
    // Accepted although no source is installed yet. The stop joins the queue behind the start, and
    // the late answer of that start must not install the source.
    ASSERT_TRUE(stage->stopExternalSession(false));
    stage.work();
    ASSERT_EQ(stage.sessions.size(), 1u);
    EXPECT_FALSE(stage.sessions[0]->running) << "started, then stopped, in the order asked";
    EXPECT_FALSE(stage->externalSource());
    EXPECT_EQ(stage.phase(), Phase::idle);
}

TEST(ExternalSound, aReleaseFoundUnconfirmedAfterTheNextStartWasAskedBlocksThatStart) {
    ExternalStage stage;
    stage.deferred = true;
    // Fixes the first session's later release as unconfirmed. The flag is set back below, before
    // the second start, so only the first release can cause the block.
    stage.nextStopConfirmed = false;
    ASSERT_TRUE(stage->startExternalSession(source(40, 400)));
    stage.work();
    ASSERT_EQ(stage->externalSource()->pid, 400);
    stage.nextStopConfirmed = true;
    EXPECT_TRUE(stage->stopExternalSession(false)) << "its release is not known yet";
    // Both calls return true because the release is still unanswered. The outcome is known only
    // once work() runs the stop, and by then the second start has already been asked.
    EXPECT_TRUE(stage->startExternalSession(source(41, 401)));
    stage.work();
    EXPECT_TRUE(stage->externalReleaseBlocked());
    EXPECT_EQ(stage.phase(), Phase::releaseBlocked);
    EXPECT_EQ(stage->automaticSourceStatus().toStdString(), AudioController::kReleaseBlockedMessage);
    EXPECT_FALSE(stage->externalSource()) << "the later session is not installed";
    ASSERT_EQ(stage.sessions.size(), 2u);
    EXPECT_FALSE(stage.sessions[1]->running) << "and is let go again";
    EXPECT_FALSE(stage->startExternalSession(source(42, 402)));
}

TEST(ExternalSound, aReconnectTryWaitsForTheAnswerOfItsStart) {
    ExternalStage stage;
    stage.deferred = true;
    const auto mpv = source(40, 400);
    stage.listed = {mpv};
    ASSERT_TRUE(stage->startExternalSession(mpv));
    stage.work();
    stage.sessions[0]->onRouteChange();
    // Carries out what the route change asked of the old session, so afterwards only the reconnect
    // try can be waiting for an answer.
    stage.work();
    stage.timeline.advance(0.7);
    ASSERT_EQ(stage.sessions.size(), 2u) << "the first try asked";
    // Well past the 1.4 s after which a second try would follow a refused first one. An unanswered
    // start is not a failed one.
    stage.timeline.advance(3.0);
    EXPECT_EQ(stage.sessions.size(), 2u) << "no second try while the first is unanswered";
    stage.work();
    EXPECT_TRUE(stage.sessions[1]->running);
    EXPECT_EQ(stage->externalSource()->pid, 400);
    EXPECT_EQ(stage.detail(), AudioController::kWaitingMessage);
    stage.timeline.advance(10);
    EXPECT_EQ(stage.sessions.size(), 2u) << "no further try once answered";
}

// ------------------------------------------------------------------ following

TEST(MediaFollowing, theFifthUnusableReadingStopsTheConnectionOnce) {
    ExternalStage stage(true);
    ASSERT_TRUE(stage->startExternalSession(source(40, 400)));
    // Readings come once a second, so this ends half a second after the fourth, and the next step
    // takes in the fifth at 4.0 s.
    stage.timeline.advance(3.5);  // readings 2 to 4 (the first ran at the switch), all unusable
    EXPECT_TRUE(stage.sessions[0]->running);
    EXPECT_EQ(stage->automaticSourceStatus().toStdString(), "系统媒体信息暂不可用，等待重新识别。");
    stage.timeline.advance(1.0);
    EXPECT_FALSE(stage.sessions[0]->running) << "the fifth stops it";
    EXPECT_EQ(stage.phase(), Phase::idle);
    // Started by hand while readings go on failing. Had the count begun again with the new
    // session, or had each reading from the fifth on ended the connection, this one would be in
    // danger.
    ASSERT_TRUE(stage->startExternalSession(source(41, 401)));
    stage.timeline.advance(3.0);
    EXPECT_TRUE(stage.sessions[1]->running) << "the sixth and later stop nothing";
}

TEST(MediaFollowing, connectsAfterTwoReadingsAndSwitchesOwnerOnlyAfterTwoReadingsOfTheNewOne) {
    ExternalStage stage;
    const auto a = source(40, 400, "org.mpv.mpv");
    const auto b = source(50, 500, "org.videolan.vlc");
    stage.listed = {a, b};
    // Read at seconds 0 to 5 as a, a, b, a, b, b. The second a connects, the lone b at second 2 is
    // cancelled by the a at second 3, and the pair at 4 and 5 switches.
    stage.readings = {reading("org.mpv.mpv", a), reading("org.mpv.mpv", a), reading("org.videolan.vlc", b),
                      reading("org.mpv.mpv", a), reading("org.videolan.vlc", b), reading("org.videolan.vlc", b)};
    stage->setAutomaticSourceEnabled(true);
    EXPECT_TRUE(stage.sessions.empty()) << "one reading is not enough";
    stage.timeline.advance(1.0);
    ASSERT_EQ(stage.sessions.size(), 1u);
    EXPECT_EQ(stage->externalSource()->pid, 400);
    EXPECT_EQ(stage->currentMediaOwner().toStdString(), "org.mpv.mpv");
    stage.timeline.advance(2.0);  // b once, then a again: the count starts over
    EXPECT_TRUE(stage.sessions[0]->running);
    stage.timeline.advance(1.0);  // b once more
    EXPECT_TRUE(stage.sessions[0]->running);
    stage.timeline.advance(1.0);  // b twice in a row
    EXPECT_FALSE(stage.sessions[0]->running);
    ASSERT_EQ(stage.sessions.size(), 2u);
    EXPECT_EQ(stage->externalSource()->pid, 500);
}

TEST(MediaFollowing, readingsWhileTheStartIsUnderWayAskForNoSecondStart) {
    ExternalStage stage;
    stage.deferred = true;
    const auto a = source(40, 400);
    stage.listed = {a};
    stage.readings = {reading("org.mpv.mpv", a), reading("org.mpv.mpv", a), reading("org.mpv.mpv", a),
                      reading("org.mpv.mpv", a), reading("org.mpv.mpv", a)};
    stage->setAutomaticSourceEnabled(true);
    stage.timeline.advance(1.0);
    ASSERT_EQ(stage.sessions.size(), 1u);
    // Three more matching readings arrive, enough to ask again if a start under way did not count
    // as a connection.
    stage.timeline.advance(3.0);
    EXPECT_EQ(stage.sessions.size(), 1u);
    EXPECT_EQ(stage.sessionThread.size(), 1u) << "nothing but the one start was asked";
    stage.work();
    EXPECT_TRUE(stage.sessions[0]->running);
    EXPECT_EQ(stage->externalSource()->pid, 400);
}

TEST(MediaFollowing, aReadingThatRacedWithAConnectionChangeIsDropped) {
    ExternalStage stage;
    const auto a = source(40, 400);
    stage.listed = {a};
    stage.readingDelay = 0.5;
    stage.readings = {reading("org.mpv.mpv", a), reading("org.mpv.mpv", a)};
    stage->setAutomaticSourceEnabled(true);
    stage.timeline.advance(0.2);
    // No session exists at this point; the call alone is enough to make the pending reading out of
    // date.
    stage->stopExternalSession(false);  // the connection changed while the first reading was under way
    stage.timeline.advance(0.4);
    EXPECT_TRUE(stage->currentMediaOwner().isEmpty()) << "the raced reading was not handled";
    // Leaves time for one more delayed reading. One is enough to name the owner, while connecting
    // takes two.
    stage.timeline.advance(1.5);
    EXPECT_EQ(stage->currentMediaOwner().toStdString(), "org.mpv.mpv");
    EXPECT_TRUE(stage.sessions.empty()) << "only one reading counted: no connection yet";
}

// A take-over that never hears the source (its admission ends each time without audio) is not tried
// again at once: the following waits 2, 8 and 30 s after the first three failures and then stops
// trying that process, and the menu's texts say why.
TEST(MediaFollowing, anAdmissionThatNeverHearsTheSourceIsRetriedAfterTwoEightAndThirtySecondsAndThenPaused) {
    constexpr const char* kNoAudio = "未能确认本次声音处理，已归还原声。";
    ExternalStage stage;
    const auto a = source(40, 400);
    stage.listed = {a};
    // One reading a second for the 180 s below, with plenty to spare, so the queue never runs dry
    // and no retry is missed for want of a reading.
    for (int i = 0; i < 400; ++i) stage.readings.push_back(reading("org.mpv.mpv", a));
    stage->setAutomaticSourceEnabled(true);
    std::vector<double> starts;
    // The waits and the four two-second admissions take about 50 s, which leaves more than two
    // minutes for an unwanted fifth start to show.
    for (double t = 0; t < 180; t += 0.25) {
        stage.timeline.advance(0.25);
        if (stage.sessions.size() > starts.size()) {
            // The clock has already moved on by 0.25 s, so a start seen at 1.00 is noted as 0.75.
            // The lag is the same for each entry and drops out of the differences below.
            starts.push_back(t);
            // The admission gives up two seconds after its start, having heard nothing.
            stage.timeline.advance(2.0);
            // Keeps the loop variable in step with the clock, which has just been moved by two
            // seconds outside the loop's own step.
            t += 2.0;
            stage.sessions.back()->onFailure(kNoAudio);
            EXPECT_EQ(stage.phase(), Phase::failed);
            EXPECT_EQ(stage.detail(), kNoAudio) << "the reason is shown";
        }
    }
    ASSERT_EQ(starts.size(), 4u) << "three retries, then none";
    const double failedAt[] = {starts[0] + 2, starts[1] + 2, starts[2] + 2};
    EXPECT_GE(starts[1] - failedAt[0], 2.0);
    EXPECT_GE(starts[2] - failedAt[1], 8.0);
    EXPECT_GE(starts[3] - failedAt[2], 30.0);
    // The upper bound leaves room for the spacing of the readings, since a retry is made when a
    // reading comes in after the wait.
    EXPECT_LT(starts[3] - failedAt[2], 35.0) << "retried once the wait is over";
    EXPECT_EQ(stage->automaticSourceStatus().toStdString(), "自动恢复已暂停，保留原声；可在媒体卡片重试。");
    EXPECT_EQ(stage.detail(), kNoAudio);
    EXPECT_FALSE(stage->externalReleaseBlocked());
}

}  // namespace
}  // namespace quorvin::testing
