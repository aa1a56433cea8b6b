// The tap session on the fake audio system with a fake clock.
#include "app/sound/TapSession.h"
#include "tests/app/sound/SoundSessionFixture.h"
#include "tests/common/EnglishTables.h"

namespace quorvin::sound::testing {
namespace {

using namespace platform::audio;

class TapSessionTest : public SoundSessionFixture {
protected:
    // The callbacks capture the fixture and collect into its members, so a test can count reports
    // after the clock has moved. Without a route handler onRouteChange stays unset, and the tick
    // tests rely on that to see a device change reported as a failure instead.
    std::shared_ptr<TapSession> makeSession(bool withRouteHandler = false) {
        auto session = std::make_shared<TapSession>(environment());
        session->requestedFrames = 128;
        session->onFailure = [this](const std::string& text) { failures.push_back(text); };
        session->onMeasurement = [this](const std::string& text) { measurements.push_back(text); };
        if (withRouteHandler) session->onRouteChange = [this] { ++routeChanges; };
        return session;
    }
};

// Walks one whole life of a session: what start() creates, what the audio path plays, what a tick
// measures and what stop() tears down. The steps share one session, so their order matters.
TEST_F(TapSessionTest, takesTheSourceOverAndReleasesEverythingInOrder) {
    auto session = makeSession();
    session->start(source, false, std::nullopt);

    ASSERT_EQ(fake->taps().size(), 1u);
    // This reference, like the aggregate's below, points into the fake's own records. Read both
    // before stop() destroys the objects behind them.
    const auto& tap = fake->taps().begin()->second.description;
    EXPECT_EQ(tap.name, "Quorvin selected-source experiment");
    EXPECT_EQ(tap.processes, std::vector<ObjectId>{kPlayer});
    EXPECT_EQ(tap.muteBehavior, TapMuteBehavior::mutedWhenTapped);
    EXPECT_EQ(tap.deviceUID, "speakers");
    const auto aggregateId = onlyAggregate();
    const auto& aggregate = fake->aggregates().at(aggregateId);
    EXPECT_EQ(aggregate.description.name, "Quorvin Media Lab");
    EXPECT_EQ(aggregate.description.masterUID, "speakers");
    EXPECT_EQ(aggregate.description.taps, (std::vector<AggregateTapEntry>{{tap.uuid, true}}));
    EXPECT_EQ(aggregate.bufferFrames, 128u);
    EXPECT_EQ(session->formatSummary(), "48000 → 48000 Hz · 同速直通 · 128 帧");
    const auto request = session->bindingDiagnosticRequest();
    ASSERT_TRUE(request.has_value());
    // Ties the request to the objects the fake really created: the tap id, its UUID and the
    // aggregate id are read back from the fake, not written out as constants.
    EXPECT_EQ(*request, (AudioBindingDiagnosticRequest{kPlayer, kPlayerPID, kPlayerStart, fake->taps().begin()->first,
                                                       tap.uuid, kSpeakers, "speakers", aggregateId}));
    EXPECT_EQ(session->routeTiming()["sourceOutputRoute"], "sourceObject=7 targetOutput=40 sourceOutputs=[40]");
    EXPECT_EQ(session->routeTiming()["physical"]["rate"], 48000.0);
    EXPECT_EQ(session->routeTiming()["aggregate"]["bufferFrames"], 128);

    // Processing off: the tapped sound reaches the device unchanged.
    std::vector<float> played;
    fake->runCycles(aggregateId, 4, 128, tone(), &played);
    const auto expected = tone();
    // The four cycles cover source frames 0 to 511, and played is expected to begin with the last
    // of them. Its sample i must therefore equal channel 0 of source frame 3 * 128 + i, which is
    // 384 to 511.
    for (std::uint32_t i = 0; i < 128; ++i) ASSERT_FLOAT_EQ(played[i], expected(3 * 128 + i, 0));
    ASSERT_TRUE(session->rawSignalCounters().has_value());
    EXPECT_EQ(session->rawSignalCounters()->blocks, 4u);

    // A quarter second is enough for one supervision tick, which publishes the measurement. Four
    // cycles of 128 frames must show up there as 4 callbacks and 512 output frames, with nothing
    // left waiting in the FIFO.
    clock.advance(0.25);
    ASSERT_EQ(measurements.size(), 1u);
    EXPECT_NE(measurements[0].find("时戳差 2.0 ms"), std::string::npos) << measurements[0];
    EXPECT_NE(measurements[0].find("\n回调 4 · 输出 512 帧 · FIFO 0 帧"), std::string::npos) << measurements[0];

    // Drops the calls recorded during start, so that the list compared below holds just those made
    // by stop().
    fake->calls.clear();
    session->stop();
    EXPECT_TRUE(session->lastStopConfirmed());
    EXPECT_TRUE(nothingLeft());
    // The comparison is exact, so an extra, missing or reordered call fails. Teardown runs
    // opposite to construction: the device stops before its callback is destroyed, and the
    // aggregate goes before the tap it contains.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"stopDevice", "destroyIOProc", "destroyAggregateDevice", "destroyProcessTap"}));
    EXPECT_NE(session->lastMeasurement().find("\n处理回调 Stop=0 DestroyIOProc=0 · DestroyAggregate=0 · DestroyTap=0"),
              std::string::npos);
    // Both values are optional and must be empty once stopped. A caller that held on to the
    // session then sees no counters or object ids of a released connection.
    EXPECT_FALSE(session->rawSignalCounters().has_value());
    EXPECT_FALSE(session->bindingDiagnosticRequest().has_value());
    EXPECT_EQ(clock.runningTimers(), 0u);
}

// One way for start() to fail. The arrange function prepares the fake before the session exists,
// and expected is the complete error text, compared for equality.
struct StartFailureCase {
    const char* name;
    std::function<void(FakeAudioSystem&)> arrange;
    std::string expected;
};

class TapSessionStartFailureTest : public TapSessionTest, public ::testing::WithParamInterface<StartFailureCase> {};

// The cases fail at different depths, from reading the default output to starting the device.
// Whatever was created before the failing step must be gone when the error reaches the caller, and
// the release must count as confirmed, so a failed start does not block later ones.
TEST_P(TapSessionStartFailureTest, failsWithItsTextAndLeavesNothingBehind) {
    GetParam().arrange(*fake);
    auto session = makeSession();
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), GetParam().expected);
    EXPECT_TRUE(nothingLeft());
    EXPECT_TRUE(session->lastStopConfirmed());
    EXPECT_FALSE(session->bindingDiagnosticRequest().has_value());
}

// The rows follow the course of a start, from the first property read to the device start. Each
// row's name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, TapSessionStartFailureTest,
    ::testing::Values(
        StartFailureCase{"defaultOutput", [](FakeAudioSystem& f) { f.failNext("defaultOutputDevice", -50); },
                         "无法读取音频属性（错误代码已写入日志）"},
        StartFailureCase{"tap", [](FakeAudioSystem& f) { f.failNext("createProcessTap", -4); },
                         "无法创建进程音频 Tap（请检查系统音频权限）（错误代码已写入日志）"},
        StartFailureCase{"monoTap",
                         [](FakeAudioSystem& f) {
                             // Changes nothing but the channel count of a format that would
                             // otherwise pass, so the refusal can be put down to mono.
                             auto mono = stereoFloatFormat(44100);
                             mono.channelsPerFrame = 1;
                             f.tapFormatOverride = mono;
                         },
                         "原型仅支持 Float32 双声道；未接管此音源"},
        StartFailureCase{"aggregate", [](FakeAudioSystem& f) { f.failNext("createAggregateDevice", kStatusBadDevice); },
                         "无法创建私有音频设备（错误代码已写入日志）"},
        StartFailureCase{"buffer", [](FakeAudioSystem& f) { f.failNext("setBufferFrameSize", -1); }, "无法设置实验缓冲（错误代码已写入日志）"},
        StartFailureCase{"twoStreams", [](FakeAudioSystem& f) { f.device(40)->outputStreams = 2; },
                         "原型仅支持单输入流和单输出流，已保留原声"},
        StartFailureCase{"integerInput",
                         [](FakeAudioSystem& f) {
                             auto integer = stereoFloatFormat(44100, true);
                             // Clearing the flags removes the float marker while rate and channel
                             // count stay usable. The override applies to the aggregate's input,
                             // not to the tap, so the failure comes at the later layout check,
                             // whose text names both rates.
                             integer.formatFlags = 0;
                             f.aggregateInputFormatOverride = integer;
                         },
                         "不支持此流布局；输入 44100.0 Hz / 输出 48000.0 Hz。未开始接管"},
        StartFailureCase{"register", [](FakeAudioSystem& f) { f.failNext("createIOProc", -3); }, "无法注册实时处理（错误代码已写入日志）"},
        StartFailureCase{"start", [](FakeAudioSystem& f) { f.failNext("startDevice", -2); }, "无法开始音频处理（错误代码已写入日志）"}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the fake passes the aggregate's buffer size on to the physical device. The session must
// notice that its private setting changed shared hardware, give up, and put the old size back.
TEST_F(TapSessionTest, aBufferRequestThatReachesTheHardwareIsUndoneAtStop) {
    fake->device(kSpeakers)->bufferFollowsAggregate = true;
    auto session = makeSession();
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }),
              "此设备将私有缓冲设置联动到硬件，已停止实验并尝试恢复原值");
    // The session asked for 128 frames, so finding 512 shows that the hardware's former value was
    // restored.
    EXPECT_EQ(fake->device(kSpeakers)->bufferFrames, 512u);
    EXPECT_TRUE(nothingLeft());
}

// With the tap at 44100 Hz and the device at 48000 Hz, the summary must name the resampler. The
// equal rates of the first test give the direct path instead.
TEST_F(TapSessionTest, resamplesWhenTheTapRunsAtAnotherRate) {
    fake->tapFormatOverride = stereoFloatFormat(44100);
    auto session = makeSession();
    session->start(source, true, std::nullopt);
    EXPECT_EQ(session->formatSummary(), "44100 → 48000 Hz · 系统重采样 · 128 帧");
    EXPECT_EQ(session->routeTiming()["tapRate"], 44100.0);
}

// No cycle is run, so the callback count stays 0. The limit is exclusive: the tick at 3.0 s passes
// and the one at 3.25 s fails. After the failure the session has released its objects and its
// timer by itself, without a call to stop().
TEST_F(TapSessionTest, withoutCallbacksForThreeSecondsItFailsWithTheCallbackCount) {
    auto session = makeSession();
    session->start(source, true, std::nullopt);
    clock.advance(3.0);
    EXPECT_TRUE(failures.empty()) << "3 s exactly is still in time";
    clock.advance(0.25);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "超过 3 秒没有音频回调，已解除接管。callbacks=0 · 输入 48000.0／输出 48000.0 Hz · 设备 40");
    EXPECT_TRUE(nothingLeft());
    EXPECT_EQ(clock.runningTimers(), 0u);
}

// The session asked for 128 frames, but the first cycles arrive with 256. They must play silence
// without raising a failure or entering the counters, and sound starts with the first cycles of
// the right size.
TEST_F(TapSessionTest, cyclesBeforeTheRequestedBlockSizeTakesHoldAreSilentAndUnjudged) {
    auto session = makeSession();
    session->start(source, false, std::nullopt);
    const auto aggregateId = onlyAggregate();

    // The graph still runs at its earlier quantum for a few cycles.
    std::vector<float> played;
    fake->runCycles(aggregateId, 3, 256, tone(), &played);
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float s) { return s == 0.0f; }));
    clock.advance(0.25);
    EXPECT_TRUE(failures.empty()) << failures.front();
    ASSERT_TRUE(session->rawSignalCounters().has_value());
    // The three early cycles leave no trace in the raw counters, so a reader cannot mistake the
    // muted start for a silent source.
    EXPECT_EQ(session->rawSignalCounters()->blocks, 0u);

    fake->runCycles(aggregateId, 2, 128, tone(), &played);
    EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](float s) { return s != 0.0f; }));
    clock.advance(0.25);
    EXPECT_TRUE(failures.empty()) << failures.front();
    ASSERT_FALSE(measurements.empty());
    // Two cycles of 128 frames make 2 callbacks and 256 frames. Had the three early cycles been
    // counted, this would read 5 and 1024.
    EXPECT_NE(measurements.back().find("\n回调 2 · 输出 256 帧"), std::string::npos) << measurements.back();

    // Once running, a cycle of another size is the graph changing its cycle: carried on, not a fault.
    fake->runCycles(aggregateId, 1, 256, tone(), &played);
    EXPECT_TRUE(std::any_of(played.begin(), played.end(), [](float s) { return s != 0.0f; }));
    clock.advance(0.25);
    EXPECT_TRUE(failures.empty()) << failures.front();
    // The single larger cycle adds 1 callback and all 256 of its frames to the earlier totals,
    // giving 3 and 512.
    EXPECT_NE(measurements.back().find("\n回调 3 · 输出 512 帧"), std::string::npos) << measurements.back();
    session->stop();
    EXPECT_TRUE(nothingLeft());
}

// Cycles keep arriving here, but with the wrong size throughout. They must not hold off the
// silence limit, or the session would stay muted without an end; the failure text accordingly
// reports callbacks=0.
TEST_F(TapSessionTest, aBlockSizeThatNeverTakesHoldEndsAtTheCallbackSilenceLimit) {
    auto session = makeSession();
    session->start(source, true, std::nullopt);
    // Thirteen ticks of 0.25 s reach 3.25 s, the first tick past the three-second limit. The loop
    // leaves as soon as a failure arrives, because onlyAggregate() needs an aggregate that still
    // exists.
    for (int tick = 0; tick < 13; ++tick) {
        fake->runCycles(onlyAggregate(), 4, 256, tone());
        clock.advance(0.25);
        if (!failures.empty()) break;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("超过 3 秒没有音频回调，已解除接管。callbacks=0")) << failures[0];
    EXPECT_TRUE(nothingLeft());
}

TEST_F(TapSessionTest, anUnconfirmedReleaseRefusesEveryLaterStart) {
    auto session = makeSession();
    session->start(source, true, std::nullopt);
    // Makes a step in the middle of the teardown fail. The notes checked below show status 0 for
    // the aggregate and the tap, so stop() must carry on with the later steps rather than return
    // at the first error.
    fake->failNext("destroyIOProc", kStatusUnspecified);
    session->stop();
    EXPECT_FALSE(session->lastStopConfirmed());
    // The notes say which step failed, in the interface's language.
    EXPECT_NE(session->lastMeasurement().find(
                  "\n处理回调 Stop=0 DestroyIOProc=" + std::to_string(kStatusUnspecified) +
                  "（回调退出未确认） · DestroyAggregate=0 · DestroyTap=0\n系统释放未确认；"),
              std::string::npos)
        << session->lastMeasurement();
    EXPECT_TRUE(session->lastMeasurement().ends_with(
        "\n系统释放未确认；回调资源保留至系统释放回调，不读取未退出的 DSP 状态"));
    // The note is put together from several phrases and numbers. Translating the whole string
    // checks that the tables still match the parts after they have been joined.
    const auto english = quorvin::testing::EnglishTables().english(session->lastMeasurement());
    EXPECT_NE(english.find("\nProcessing callback Stop=0 DestroyIOProc=" + std::to_string(kStatusUnspecified) +
                           " (callback exit unconfirmed) · DestroyAggregate=0 · DestroyTap=0\nSystem release unconfirmed;"),
              std::string::npos)
        << english;
    // The second round follows another stop(), which has nothing new to release. It shows that
    // such a stop does not clear the unconfirmed state and open the way for a start.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fake->calls.clear();
        EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), "系统释放未确认，暂不重新接入");
        // The refusal has to come before any tap is created, otherwise a new connection would be
        // set up beside one whose release is still open.
        EXPECT_TRUE(std::find(fake->calls.begin(), fake->calls.end(), "createProcessTap") == fake->calls.end());
        session->stop();
    }
}

// One change in the system while a session runs. The routeHandler flag decides whether
// onRouteChange is set, and an empty expectedFailure selects the other set of checks in the test
// body.
struct TickFailureCase {
    const char* name;
    bool routeHandler;
    std::function<void(FakeAudioSystem&)> change;
    std::string expectedFailure;  // empty: only the route handler hears of it
};

class TapSessionTickTest : public TapSessionTest, public ::testing::WithParamInterface<TickFailureCase> {};

TEST_P(TapSessionTickTest, stopsItselfAndReportsOnce) {
    auto session = makeSession(GetParam().routeHandler);
    session->start(source, true, std::nullopt);
    // One good cycle puts the session into normal running before the change, so the next tick
    // judges the change and not a missing start.
    fake->runCycles(onlyAggregate(), 1, 128, tone());
    GetParam().change(*fake);
    clock.advance(0.25);
    if (GetParam().expectedFailure.empty()) {
        EXPECT_TRUE(failures.empty());
        EXPECT_EQ(routeChanges, 1);
        // Default output moves from device 40 to 41 while both rates stay at 48000 Hz, so a new
        // device alone is enough to end the session.
        EXPECT_NE(session->lastMeasurement().find("\n设备 40 → 41；输入 Hz 48000.0 → 48000.0；输出 Hz 48000.0 → 48000.0"),
                  std::string::npos);
    } else {
        ASSERT_EQ(failures.size(), 1u);
        // Compares just the beginning, which lets the session append details such as counts and
        // rates to the text.
        EXPECT_EQ(failures[0].substr(0, GetParam().expectedFailure.size()), GetParam().expectedFailure);
        EXPECT_EQ(routeChanges, 0);
    }
    EXPECT_TRUE(nothingLeft());
    // Four further ticks' worth of time must not bring a second report. The bound is at most one
    // because the route-handler case expects none at all.
    clock.advance(1.0);
    EXPECT_LE(failures.size(), 1u);
}

// The last two rows make the same change and differ only in the handler: with one the change goes
// to the handler, without one it becomes a failure text.
INSTANTIATE_TEST_SUITE_P(
    Table, TapSessionTickTest,
    ::testing::Values(
        TickFailureCase{"sourceExited", false, [](FakeAudioSystem& f) { f.process(7)->exists = false; },
                        "音源已退出，已解除接管。请重新选择音源。"},
        TickFailureCase{"sourceObjectGone", false, [](FakeAudioSystem& f) { f.removeProcess(7); },
                        "音源已退出，已解除接管。请重新选择音源。"},
        TickFailureCase{"defaultChangedWithHandler", true, [](FakeAudioSystem& f) { f.setDefaultOutput(41); }, ""},
        TickFailureCase{"defaultChangedWithoutHandler", false, [](FakeAudioSystem& f) { f.setDefaultOutput(41); },
                        "输出设备或格式已变化，已解除接管；再次开始会自动适配新设备"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapSessionTest, aFailedPresentationSilencesTheOutputAndIsReportedAtTheNextTick) {
    struct Failing final : AudioBufferPresentation {
        // Refuses every buffer, which stands for a processing step that breaks down inside the
        // audio callback.
        bool present(AudioBufferList) noexcept override { return false; }
    };
    auto session = makeSession();
    session->makePresentation = [](std::uint32_t frames, double rate) -> std::shared_ptr<AudioBufferPresentation> {
        // The factory must be given the requested block size and the device's rate. The checks run
        // inside start(), when the session builds its presentation.
        EXPECT_EQ(frames, 128u);
        EXPECT_EQ(rate, 48000.0);
        return std::make_shared<Failing>();
    };
    session->start(source, true, std::nullopt);
    std::vector<float> played;
    fake->runCycles(onlyAggregate(), 2, 128, tone(), &played);
    // The callback answers the failure with silence, not with the unprocessed input. The report
    // waits for the tick, so no failure text is expected before the clock moves.
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float s) { return s == 0.0f; }));
    clock.advance(0.25);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("音频缓冲异常，已解除接管。")) << failures[0];
}

}  // namespace
}  // namespace quorvin::sound::testing
