// The admitted split session over real split sessions on the fake audio system with a fake clock.
#include "app/sound/AdmittedSplitSession.h"
#include "app/sound/SplitSession.h"
#include "tests/app/sound/SoundSessionFixture.h"

namespace quorvin::sound::testing {
namespace {

using namespace platform::audio;

// A split connection that can act while its start is still running (a report, a re-entrant call).
class InterruptedSplit final : public AudioAdmissionSession {
public:
    // The inner session does the real audio work. Its own callbacks are not wired to the wrapper,
    // so a report reaches the owner only when the hook sends it through the wrapper.
    InterruptedSplit(std::shared_ptr<SplitSession> inner, std::function<void(InterruptedSplit&)> duringStart)
        : m_inner(std::move(inner)), m_duringStart(std::move(duringStart)) {}
    nlohmann::json routeTiming() const override { return m_inner->routeTiming(); }
    std::string lastMeasurement() const override { return m_inner->lastMeasurement(); }
    std::string formatSummary() const override { return m_inner->formatSummary(); }
    std::optional<AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override {
        return m_inner->bindingDiagnosticRequest();
    }
    // This is fixed at true and does not ask the inner session, unlike the other queries, which
    // forward to it.
    bool hasVerifiedAudio() const override { return true; }
    std::optional<AudioAdmissionPolicy::SignalCounters> rawSignalCounters() const override {
        return m_inner->rawSignalCounters();
    }
    bool lastStopConfirmed() const override { return m_inner->lastStopConfirmed(); }
    // The owner sets its flags and callbacks on the wrapper, because that is the object the
    // factory hands it. The flags therefore have to be copied across before the inner start, or
    // the inner session would start with its own defaults.
    void start(const Source& source, bool enabled, std::optional<ObjectId> output) override {
        m_inner->observesOriginalAudio = observesOriginalAudio;
        m_inner->requiresAdmissionValidation = requiresAdmissionValidation;
        m_inner->start(source, enabled, output);
        // The inner connection is already up here, but this call has not returned. Whatever the
        // hook reports or calls therefore arrives while the owner is still inside its own start.
        m_duringStart(*this);
    }
    void stop() override { m_inner->stop(); }
    std::optional<AudioAdmissionBinding> admissionBinding() const override { return m_inner->admissionBinding(); }
    std::optional<double> connectionStartedAt() const override { return m_inner->connectionStartedAt(); }
    std::optional<AudioAdmissionPolicy::Sample> finalAdmissionSample() const override {
        return m_inner->finalAdmissionSample();
    }
    std::shared_ptr<AudioCallbackResources> callbackResources() const override { return m_inner->callbackResources(); }

private:
    std::shared_ptr<SplitSession> m_inner;
    // Receives the wrapper and not the inner session, so that the hook can invoke the callbacks
    // which the owner installed.
    std::function<void(InterruptedSplit&)> m_duringStart;
};

class AdmittedSplitSessionTest : public SoundSessionFixture {
protected:
    // The player and the default output are put on the same headset before any start, because a
    // start is refused when the two differ (see the defaultMovedAway case). Tests that need
    // another arrangement change the fake afterwards.
    AdmittedSplitSessionTest() {
        fake->process(kPlayer)->devices = {kHeadset};
        fake->setDefaultOutput(kHeadset);
        session = std::make_shared<AdmittedSplitSession>(environment());
        // The callbacks only record what they are told, so a test can check both the text and how
        // often something was reported.
        session->onFailure = [this](const std::string& text) { failures.push_back(text); };
        session->onMeasurement = [this](const std::string& text) { measurements.push_back(text); };
        session->onRouteChange = [this] { ++routeChanges; };
    }

    // One supervision period in which the source plays: the capture runs, and the output too once
    // a full connection has an output procedure.
    void playAndTick(int periods, bool output = true) {
        // Four periods make one second of fake time. The audio cycles run before the clock moves,
        // so that the supervision triggered by the advance finds the new blocks already counted.
        for (int i = 0; i < periods; ++i) {
            // Two cycles of 512 frames give 1024 frames per period, about 21 ms at 48 kHz. That is
            // far less than the 0.25 s that pass, but it is enough to show that sound is moving.
            for (const auto& [id, aggregate] : fake->aggregates()) fake->runCycles(id, 2, 512, tone());
            // Passing false leaves the capture running while the headset gets no cycles, which
            // imitates a connection that hears the source but never plays it.
            if (output) fake->runCycles(kHeadset, 2, 512, nullptr);
            clock.advance(0.25);
        }
    }

    std::shared_ptr<AdmittedSplitSession> session;
};

// The gaps between renewals are 2, 4, 8, 10 and 10 seconds: the interval doubles and then stays at
// 10. The next renewal would fall at 44, outside the 40 second window.
TEST_F(AdmittedSplitSessionTest, withoutSoundTheObservationIsRenewedWithGrowingIntervals) {
    const double started = clock.now;
    session->start(source, true, std::nullopt);
    EXPECT_EQ(session->formatSummary(), "等待音源，保留原声 · 等待声音后自动接入；当前保留原声");
    std::vector<double> renewals;
    auto connection = session->currentConnection();
    // The callback is copied while its connection is current, so that it can be called after that
    // connection has been replaced.
    const auto staleReport = connection->onMeasurement;
    while (clock.now < started + 40) {
        clock.advance(0.25);
        // A renewal shows as a different connection object. Checking after every quarter second
        // gives the exact time of the change, and 0.25 has an exact binary form, so the list can
        // be compared without a tolerance.
        if (session->currentConnection() != connection) {
            renewals.push_back(clock.now - started);
            connection = session->currentConnection();
            ASSERT_TRUE(connection);
            EXPECT_TRUE(connection->observesOriginalAudio);
        }
    }
    EXPECT_EQ(renewals, (std::vector<double>{2, 6, 14, 24, 34}));
    EXPECT_TRUE(failures.empty());
    EXPECT_NE(session->lastMeasurement().find("admissionPreviousCleanupConfirmed=true"), std::string::npos);

    // A report of a retired connection carries an old generation and changes nothing.
    const auto before = session->lastMeasurement();
    staleReport("stale");
    EXPECT_EQ(session->lastMeasurement(), before);
}

// Follows one session from observation through promotion to verification and stop. The phases
// depend on each other, so the calls to playAndTick must keep their order and lengths.
TEST_F(AdmittedSplitSessionTest, freshSoundPromotesAndAudioThroughEveryStageVerifies) {
    session->start(source, true, std::nullopt);
    playAndTick(3);
    auto full = session->currentConnection();
    // The connection can be missing without any recorded failure, so the message checks for an
    // empty list before it reads the first entry.
    ASSERT_TRUE(full) << (failures.empty() ? "" : failures[0]) << "\n" << session->lastMeasurement();
    EXPECT_FALSE(full->observesOriginalAudio) << "two fresh windows promote to a full connection";
    // The full connection's tap mutes the source while it is being read, because the processed
    // sound now takes its place. An observing connection has to leave the original audible.
    EXPECT_EQ(fake->taps().begin()->second.description.muteBehavior, TapMuteBehavior::mutedWhenTapped);
    EXPECT_EQ(session->policy()->phase, AudioAdmissionPolicy::Phase::verifying);
    EXPECT_TRUE(session->formatSummary().starts_with("正在确认声音处理 · 分离式 · 48000 Hz")) << session->formatSummary();
    EXPECT_FALSE(session->rawSignalCounters().has_value()) << "no counters before verification";

    // The output procedure exists from here on, so these periods move sound through both capture
    // and playback, which is what verification needs.
    playAndTick(3);
    EXPECT_TRUE(session->hasVerifiedAudio()) << session->lastMeasurement() << "\nfailures " << failures.size() << " fresh "
                                             << session->policy()->freshPCMWindows;
    EXPECT_TRUE(session->formatSummary().starts_with("声音处理已就绪 · ")) << session->formatSummary();
    ASSERT_TRUE(session->rawSignalCounters().has_value());
    EXPECT_GT(session->rawSignalCounters()->nonzeroBlocks, 0u);
    EXPECT_NE(measurements.back().find("admissionPhase=verified"), std::string::npos);
    // Verification keeps the connection that was promoted. A different object here would mean that
    // the sound had been interrupted once more.
    EXPECT_EQ(session->currentConnection(), full);
    // Another two seconds of sound check that a verified session stays up once the verification
    // deadline no longer matters.
    playAndTick(8);
    // The streamed message is evaluated only if the expectation fails, and then the list has a
    // first entry.
    EXPECT_TRUE(failures.empty()) << failures.front();

    session->stop();
    EXPECT_TRUE(nothingLeft());
    EXPECT_TRUE(session->lastMeasurement().starts_with("已停止声音处理；没有暂停或改变播放进度。\n已结束该音频连接\n"))
        << session->lastMeasurement();
}

// Promotion alone must not keep the source muted. If the processed sound is not confirmed in time,
// the session fails once, releases its audio objects and leaves the original playing.
TEST_F(AdmittedSplitSessionTest, aVerificationThatMissesItsDeadlineGivesTheSoundBack) {
    session->start(source, true, std::nullopt);
    playAndTick(3);
    ASSERT_EQ(session->policy()->phase, AudioAdmissionPolicy::Phase::verifying);
    // Nine periods are 2.25 seconds without an output cycle, long enough to pass the deadline. The
    // single failure expected below also shows that the later ticks do not report it again.
    playAndTick(9, false);  // captured, but nothing reaches the output
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "未能确认本次声音处理，已归还原声。");
    EXPECT_TRUE(session->lastMeasurement().ends_with("\n接入结束：失败 admissionEndEvent=failed\n未能确认本次声音处理，已归还原声。"));
    EXPECT_TRUE(nothingLeft());
    // The session failed, but its release succeeded. The two are tracked separately, and it is an
    // unconfirmed release that blocks further connections.
    EXPECT_TRUE(session->lastStopConfirmed());
}

TEST_F(AdmittedSplitSessionTest, anUnconfirmedRetirementStopsEveryFurtherConnection) {
    session->start(source, true, std::nullopt);
    // Armed after the start, so that it hits the release of the first observation when that is
    // renewed at 2 seconds. The tap may then still exist, and a second connection must not be
    // placed beside it.
    fake->failNext("destroyProcessTap", kStatusUnspecified);
    clock.advance(2.0);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "音频连接释放未确认；已停止进一步接入。");
    EXPECT_FALSE(session->lastStopConfirmed());
    EXPECT_TRUE(session->formatSummary().starts_with("音频连接释放未确认"));
    // The refusal outlasts the failed renewal: a later explicit start throws as well, although no
    // further error is armed in the fake.
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), "旧音频连接释放未确认，未建立新连接");
}

// A start whose failed connection cannot be released says so in its own words (a comma, where the
// reports after a running connection use a semicolon).
TEST_F(AdmittedSplitSessionTest, aStartWhoseReleaseIsUnconfirmedStopsFurtherConnections) {
    // Both errors are armed before the call because both strike inside it: the aggregate fails
    // first, and the clean-up then fails to destroy the tap. The caller gets the text about the
    // release, not the one about the aggregate.
    fake->failNext("createAggregateDevice", -7);  // the first connection fails after its tap exists
    fake->failNext("destroyProcessTap", kStatusUnspecified);
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), "音频连接释放未确认，已停止进一步接入。");
    EXPECT_FALSE(session->lastStopConfirmed());
}

// One way for a start to fail: arrange prepares the fake just before the call, and expected is the
// complete text of the error thrown.
struct AdmittedStartCase {
    const char* name;
    std::function<void(FakeAudioSystem&)> arrange;
    std::string expected;
};

class AdmittedSplitStartTest : public AdmittedSplitSessionTest, public ::testing::WithParamInterface<AdmittedStartCase> {};

// In contrast to the unconfirmed release, a failure that cleans up after itself reaches the caller
// in the connection's own words. It leaves no audio object and no current connection behind.
TEST_P(AdmittedSplitStartTest, passesTheConnectionsOwnFailureOn) {
    GetParam().arrange(*fake);
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), GetParam().expected);
    EXPECT_TRUE(nothingLeft());
    EXPECT_TRUE(session->lastStopConfirmed());
    EXPECT_FALSE(session->currentConnection());
}

// Object 7 is the player and 40 the speakers. In defaultMovedAway the player stays on the headset
// while the default becomes 40, so the two disagree. In noBundleIdentity it is the process start
// time that is cleared, and that is enough for the identity check to refuse.
INSTANTIATE_TEST_SUITE_P(
    Table, AdmittedSplitStartTest,
    ::testing::Values(AdmittedStartCase{"tap", [](FakeAudioSystem& f) { f.failNext("createProcessTap", -7); },
                                        "无法创建选定音源 Tap（错误代码已写入日志）"},
                      AdmittedStartCase{"defaultMovedAway", [](FakeAudioSystem& f) { f.setDefaultOutput(40); },
                                        "音源或输出设备已变化，保留原声"},
                      AdmittedStartCase{"noBundleIdentity", [](FakeAudioSystem& f) { f.process(7)->startTime.reset(); },
                                        "音源身份已变化，保留原声"}),
    [](const auto& info) { return std::string(info.param.name); });

// The flag selects which callback the hook invokes, and thrown is the text that start must then
// raise.
struct InterruptionCase {
    const char* name;
    bool routeChange;
    std::string thrown;
};

class AdmittedSplitInterruptedStartTest : public AdmittedSplitSessionTest,
                                          public ::testing::WithParamInterface<InterruptionCase> {};

// While the first start runs, its caller is still waiting for an answer. The report therefore
// becomes the exception of that call and is not sent to onFailure or onRouteChange as well, which
// would announce the same event twice.
TEST_P(AdmittedSplitInterruptedStartTest, aReportDuringTheFirstConnectionEndsTheStart) {
    const bool routeChange = GetParam().routeChange;
    session->makeSplitSession = [this, routeChange]() -> std::shared_ptr<AudioAdmissionSession> {
        return std::make_shared<InterruptedSplit>(std::make_shared<SplitSession>(environment()), [routeChange](InterruptedSplit& split) {
            if (routeChange)
                notify(split.onRouteChange);
            else
                notify(split.onFailure, std::string("输出回调未启动，已解除接管。"));
        });
    };
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), GetParam().thrown);
    EXPECT_TRUE(nothingLeft());
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(routeChanges, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, AdmittedSplitInterruptedStartTest,
                         ::testing::Values(InterruptionCase{"failure", false, "输出回调未启动，已解除接管。"},
                                           InterruptionCase{"routeChange", true, "音源或播放设备已变化，等待重新确认。"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A renewal runs from the clock and has no caller to throw to. A route change reported in the
// middle of it is held until the switch is over and then delivered once through onRouteChange.
TEST_F(AdmittedSplitSessionTest, aRouteChangeReportedWhileReconnectingEndsTheSessionAfterwards) {
    int made = 0;
    std::string reentrantStart;
    session->makeSplitSession = [&]() -> std::shared_ptr<AudioAdmissionSession> {
        // Decided when the connection is made and captured by value, because made goes on counting
        // while the hook runs later.
        const bool second = ++made == 2;
        return std::make_shared<InterruptedSplit>(std::make_shared<SplitSession>(environment()),
                                                  [&, second](InterruptedSplit& split) {
                                                      if (!second) return;
                                                      // A start from inside the switch is refused with an
                                                      // error, so it cannot replace the connection that is
                                                      // just being set up. It comes before the route
                                                      // change, while the session is otherwise healthy.
                                                      reentrantStart = errorText([&] { session->start(source, true, std::nullopt); });
                                                      notify(split.onRouteChange);
                                                  });
    };
    session->start(source, true, std::nullopt);
    clock.advance(2.0);  // the silent observation is renewed: the second connection is made
    EXPECT_EQ(made, 2);
    EXPECT_EQ(reentrantStart, "音频连接正在切换");
    EXPECT_EQ(routeChanges, 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(session->lastMeasurement().ends_with("\nadmissionEndEvent=routeChanged")) << session->lastMeasurement();
    EXPECT_TRUE(nothingLeft());
}

// A stop with nothing connected must not write the text about stopped processing, since no
// processing had begun.
TEST_F(AdmittedSplitSessionTest, stoppingAnIdleSessionKeepsItsText) {
    session->stop();
    EXPECT_EQ(session->lastMeasurement(), "等待音源，保留原声。");
    EXPECT_EQ(session->formatSummary(), "未接管，保留原声");
}

}  // namespace
}  // namespace quorvin::sound::testing
