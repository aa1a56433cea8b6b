// The split session on the fake audio system with a fake clock: full connections on the headset,
// observation connections, tear-down dispositions and the supervision.
#include "app/sound/SplitSession.h"
#include "tests/app/sound/SoundSessionFixture.h"
#include "tests/common/EnglishTables.h"

namespace quorvin::sound::testing {
namespace {

using namespace platform::audio;

// Moves the player and the default output to the headset, where the full connections are tested.
// Tests that observe on the speakers move both back before they start a session.
class SplitSessionTest : public SoundSessionFixture {
protected:
    SplitSessionTest() {
        fake->process(kPlayer)->devices = {kHeadset};
        fake->setDefaultOutput(kHeadset);
    }

    // The callbacks hold a plain pointer to the fixture, which is enough because each session is
    // local to its test body. Route changes are not wired here; the test that counts them sets its
    // own callback.
    std::shared_ptr<SplitSession> makeSession() {
        auto session = std::make_shared<SplitSession>(environment());
        session->onFailure = [this](const std::string& text) { failures.push_back(text); };
        session->onMeasurement = [this](const std::string& text) { measurements.push_back(text); };
        return session;
    }
};

// Follows one block from the capture aggregate to the headset, then checks the report while
// running, the release order and the counters kept after the stop. Processing is off in this
// start, so the output must equal the captured tone sample for sample.
TEST_F(SplitSessionTest, carriesTheCaptureAcrossTheRingToTheOutputDevice) {
    auto session = makeSession();
    session->start(source, false, std::nullopt);
    ASSERT_EQ(fake->taps().size(), 1u);
    EXPECT_EQ(fake->taps().begin()->second.description.name, "Quorvin split selected-source experiment");
    EXPECT_EQ(fake->taps().begin()->second.description.muteBehavior, TapMuteBehavior::mutedWhenTapped);
    const auto capture = onlyAggregate();
    const auto& description = fake->aggregates().at(capture).description;
    EXPECT_EQ(description.name, "Quorvin isolated capture");
    EXPECT_TRUE(description.tapAutoStart);
    // No master and no subdevices: the aggregate holds the tap alone, and the headset is driven by
    // a procedure of its own.
    EXPECT_FALSE(description.masterUID.has_value());
    EXPECT_TRUE(description.subdeviceUIDs.empty());
    EXPECT_EQ(session->formatSummary(), "分离式 · 48000 Hz · 输出 512 帧 · 不修改硬件配置");
    EXPECT_EQ(session->bindingDiagnosticRequest()->targetOutput, kHeadset);
    EXPECT_EQ(session->bindingDiagnosticRequest()->captureDevice, capture);
    EXPECT_EQ(session->connectionStartedAt(), clock.now);

    // Twice the output block is the ring's pre-roll; then frames come out in capture order.
    fake->runCycles(capture, 2, 512, tone());
    // The two capture cycles supplied 1024 frames, just the pre-roll for a 512-frame output block.
    // This single output cycle takes frames 0 to 511 and leaves 512 waiting, the numbers the
    // measurement below must show.
    std::vector<float> played;
    fake->runCycles(kHeadset, 1, 512, nullptr, &played);
    const auto expected = tone();
    for (std::uint32_t i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(played[i], expected(i, 0));
    clock.advance(0.25);
    ASSERT_EQ(measurements.size(), 1u);
    EXPECT_TRUE(measurements[0].starts_with(
        "分离式低延迟链路 · 捕获回调 2／1024 帧 · 输出回调 1／512 帧\n待输出 512 帧 · failure=0 DSP=false（不是完整音画延迟）\n"))
        << measurements[0];

    session->stop();
    EXPECT_TRUE(session->lastStopConfirmed());
    EXPECT_TRUE(nothingLeft());
    EXPECT_TRUE(session->lastMeasurement().starts_with("已释放 cleanupConfirmed=true disposition=api-confirmed\n"));
    // Each callback's note names it in the interface's language, wherever it stands in the list.
    const std::string device = std::to_string(capture), headset = std::to_string(kHeadset);
    // Pins the order of the release: both callbacks are stopped and destroyed before the
    // aggregate, and the tap goes last.
    EXPECT_NE(session->lastMeasurement().find(
                  "\n捕获回调 device=" + device + " Stop=0 DestroyIOProc=0 apiConfirmed=true · 输出回调 device=" + headset +
                  " Stop=0 DestroyIOProc=0 apiConfirmed=true registrationMatched=true blockReleased=true"
                  " · DestroyAggregate=0 · DestroyTap=0\n"),
              std::string::npos)
        << session->lastMeasurement();
    const auto english = quorvin::testing::EnglishTables().english(session->lastMeasurement());
    EXPECT_NE(english.find("Released cleanupConfirmed=true disposition=api-confirmed\nCapture callback device=" + device +
                           " Stop=0 DestroyIOProc=0 apiConfirmed=true · Output callback device=" + headset +
                           " Stop=0 DestroyIOProc=0 apiConfirmed=true registrationMatched=true blockReleased=true"
                           " · DestroyAggregate=0 · DestroyTap=0\n"),
              std::string::npos)
        << english;
    // The final sample is kept past the stop, while the live counters are gone once the tap is
    // released. It still shows the two captured blocks and the one 512-frame output block.
    const auto final = session->finalAdmissionSample();
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(final->raw.blocks, 2u);
    EXPECT_EQ(final->outputFrames, 512u);
    EXPECT_FALSE(final->processingFailed);
    EXPECT_FALSE(session->rawSignalCounters().has_value());
}

// One way for a start to fail. The observing flag is set first and arrange runs just before the
// start, so arrange may change both the fake system and the session's own options. The expected
// text is compared whole.
struct SplitStartFailureCase {
    const char* name;
    bool observing;
    std::function<void(FakeAudioSystem&, SplitSession&)> arrange;
    std::string expected;
};

class SplitSessionStartFailureTest : public SplitSessionTest, public ::testing::WithParamInterface<SplitStartFailureCase> {};

// Some cases fail late, after the tap already exists, so the check for leftovers proves that a
// failed start undoes its earlier steps. The stop must also count as confirmed, or the session
// would refuse its next start.
TEST_P(SplitSessionStartFailureTest, failsWithItsTextAndLeavesNothingBehind) {
    auto session = makeSession();
    session->observesOriginalAudio = GetParam().observing;
    GetParam().arrange(*fake, *session);
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), GetParam().expected);
    EXPECT_TRUE(nothingLeft());
    EXPECT_TRUE(session->lastStopConfirmed());
}

// The lambdas use the literal ids 41, 40 and 7 because the fixture's constants are protected and
// cannot be reached from here. The negative statuses given to failNext do not appear in the
// expected texts, which only say that the code was logged.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitSessionStartFailureTest,
    ::testing::Values(
        SplitStartFailureCase{"hugeBuffer", false, [](FakeAudioSystem& f, SplitSession&) { f.device(41)->bufferFrames = 16384; },
                              "无法建立低延迟缓冲"},
        SplitStartFailureCase{"captureAtOtherRate", false,
                              [](FakeAudioSystem& f, SplitSession&) { f.tapFormatOverride = stereoFloatFormat(44100); },
                              "当前设备未提供同速 Float32 双声道，未接管并保留原声；此格式暂不支持低延迟实验"},
        SplitStartFailureCase{"noCaptureFormatWithoutWaiting", true,
                              [](FakeAudioSystem& f, SplitSession& s) {
                                  // With waiting turned off, a single unreadable format is enough
                                  // to fail. With the default setting a session gets past three of
                                  // them, as the test of the bounded wait shows.
                                  s.waitsForCaptureFormat = false;
                                  f.captureFormatUnreadableReads = 1;
                              },
                              "当前音频格式暂不支持，保留原声"},
        SplitStartFailureCase{"tap", false, [](FakeAudioSystem& f, SplitSession&) { f.failNext("createProcessTap", -7); },
                              "无法创建选定音源 Tap（错误代码已写入日志）"},
        SplitStartFailureCase{"captureCallback", false,
                              [](FakeAudioSystem& f, SplitSession&) { f.failNext("createIOProc", -8); },
                              "无法创建独立捕获回调（错误代码已写入日志）"},
        SplitStartFailureCase{"tapDescriptionUnreadable", true,
                              [](FakeAudioSystem& f, SplitSession&) { f.failNext("tapDescription", -9); },
                              "无法确认声音连接配置，保留原声"},
        SplitStartFailureCase{"sourceRestarted", true,
                              [](FakeAudioSystem& f, SplitSession&) { f.process(7)->startTime = 42; },
                              "音源身份已变化，保留原声"},
        SplitStartFailureCase{"secondOutputDevice", true,
                              [](FakeAudioSystem& f, SplitSession&) { f.process(7)->devices = {41, 40}; },
                              "音源或输出设备已变化，保留原声"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each unreadable read costs one pause of 0.05 s on the fake clock, so three reads delay the start
// by 0.15 s and it then succeeds. Ten reads go beyond the limit, and the start gives up with the
// text for an unsupported format.
TEST_F(SplitSessionTest, waitsBoundedlyForTheCaptureFormat) {
    fake->captureFormatUnreadableReads = 3;
    auto session = makeSession();
    const double before = clock.now;
    session->start(source, true, std::nullopt);
    EXPECT_NEAR(clock.now - before, 3 * 0.05, 1e-9);
    session->stop();

    fake->captureFormatUnreadableReads = 10;
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }),
              "当前设备未提供同速 Float32 双声道，未接管并保留原声；此格式暂不支持低延迟实验");
}

// No device cycle is run, so the output callback count stays at zero. At 2.75 s the session still
// waits; the next quarter second reaches 3.00 s and produces exactly one failure.
TEST_F(SplitSessionTest, anOutputCallbackThatNeverRunsFailsAfterThreeSeconds) {
    auto session = makeSession();
    session->start(source, true, std::nullopt);
    clock.advance(2.75);
    EXPECT_TRUE(failures.empty());
    clock.advance(0.25);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "输出回调未启动，已解除接管。运行 3.00s · 输入 48000／输出 48000Hz · 设备 41");
}

// A headset that disappears cannot confirm its own release through the usual calls, so the stop is
// confirmed under another disposition. What matters afterwards is that the same session may start
// again once the device is back with the same id.
TEST_F(SplitSessionTest, aVanishedOutputWhoseBlockWasReleasedIsACleanStop) {
    auto session = makeSession();
    session->start(source, true, std::nullopt);
    fake->removeDevice(kHeadset);
    session->stop();
    EXPECT_TRUE(session->lastStopConfirmed());
    EXPECT_TRUE(session->lastMeasurement().starts_with("已释放 cleanupConfirmed=true disposition=retired-invalid-output\n"))
        << session->lastMeasurement();
    fake->addDevice(FakeAudioSystem::makeDevice(kHeadset, "usb-headset", 48000, kTransportUSB));
    session->start(source, true, std::nullopt);
    EXPECT_FALSE(fake->procs().empty());
}

// An unconfirmed release must block every later start of this session, since the system may still
// hold the callback's block.
TEST_F(SplitSessionTest, aBlockTheSystemKeepsLeavesTheStopUnconfirmedForGood) {
    auto session = makeSession();
    session->start(source, true, std::nullopt);
    fake->keepBlocksAfterDestroy = true;
    fake->failNext("stopDevice", 0);  // the capture stops cleanly
    fake->failAlways("destroyIOProc", kStatusUnspecified);
    session->stop();
    // Destroying works again from here on, so the refusal below comes from what the session
    // remembers and not from a call that still fails.
    fake->failAlways("destroyIOProc", kStatusOK);
    EXPECT_FALSE(session->lastStopConfirmed());
    EXPECT_TRUE(session->lastMeasurement().starts_with("已释放 cleanupConfirmed=false disposition=unconfirmed\n"));
    EXPECT_NE(session->lastMeasurement().find("blockReleased=false"), std::string::npos);
    // Without a confirmed release there is no final sample, unlike after a clean stop.
    EXPECT_FALSE(session->finalAdmissionSample().has_value());
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), "系统释放未确认，暂不重新接入");
}

// An observation listens through an unmuted tap and has only the capture procedure, so the
// player's own sound goes on untouched. It still counts raw blocks, and invalid samples must end
// it.
TEST_F(SplitSessionTest, anObservationMeasuresWithoutMutingAndFailsOnANaN) {
    fake->process(kPlayer)->devices = {kSpeakers};
    fake->setDefaultOutput(kSpeakers);
    auto session = makeSession();
    session->observesOriginalAudio = true;
    session->start(source, true, std::nullopt);
    EXPECT_EQ(fake->taps().begin()->second.description.muteBehavior, TapMuteBehavior::unmuted);
    EXPECT_EQ(session->formatSummary(), "等待声音后自动接入；当前保留原声");
    EXPECT_EQ(session->routeTiming()["rawOnly"], true);
    EXPECT_EQ(session->routeTiming()["rawPhysicalOutput"], false);
    ASSERT_TRUE(session->admissionBinding().has_value());
    EXPECT_EQ(session->admissionBinding()->output, kSpeakers);
    EXPECT_EQ(fake->procs().size(), 1u) << "no output procedure while observing";

    // Two cycles of 256 frames give the 2 blocks and 512 frames in the report, and both blocks
    // count as nonzero.
    fake->runCycles(onlyAggregate(), 2, 256, tone());
    clock.advance(0.25);
    ASSERT_EQ(measurements.size(), 1u) << (failures.empty() ? "" : failures[0]);
    EXPECT_TRUE(measurements[0].starts_with("保留原声，等待接入音效 · fifo=0 dsp=0 replay=0\nrawTap blocks=2 frames=512 nonzeroBlocks=2"))
        << measurements[0];
    EXPECT_EQ(session->rawSignalCounters()->nonzeroBlocks, 2u);

    // One NaN frame in a block of otherwise silent samples is enough to fail the connection.
    fake->runCycles(onlyAggregate(), 1, 256, [](std::uint64_t frame, int) { return frame % 256 == 3 ? NAN : 0.0f; });
    clock.advance(0.25);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "声音连接暂不可用，已解除接管");
}

struct IntervalCase {
    double requested;
    int validationsInOneSecond;
};

class SplitObservationIntervalTest : public SplitSessionTest, public ::testing::WithParamInterface<IntervalCase> {};

// Each check of the binding looks the process up by its pid once, so counting that call counts the
// checks.
TEST_P(SplitObservationIntervalTest, reChecksTheBindingAtTheClampedInterval) {
    fake->process(kPlayer)->devices = {kSpeakers};
    fake->setDefaultOutput(kSpeakers);
    auto session = makeSession();
    session->observesOriginalAudio = true;
    session->observationValidationInterval = GetParam().requested;
    session->start(source, true, std::nullopt);
    // Drops the calls made by the start itself, leaving only those of the supervised second.
    fake->calls.clear();
    clock.advance(1.0);
    EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), "translatePIDToProcessObject"),
              GetParam().validationsInOneSecond);
}

// In one second, 0.5 gives two checks and is used as it stands. 5.0 still gives one, so long
// intervals are cut to a second; 0.0 and NaN both give four, which is one check every 0.25 s.
INSTANTIATE_TEST_SUITE_P(Table, SplitObservationIntervalTest,
                         ::testing::Values(IntervalCase{5.0, 1}, IntervalCase{NAN, 4}, IntervalCase{0.5, 2},
                                           IntervalCase{0.0, 4}));

// A source that moves while observed is a route change and not a failure: the session reports it
// once and releases its tap, aggregate and procedure by itself, without a call to stop.
TEST_F(SplitSessionTest, anObservationWhoseSourceMovesToAnotherDeviceReportsARouteChange) {
    fake->process(kPlayer)->devices = {kSpeakers};
    fake->setDefaultOutput(kSpeakers);
    auto session = makeSession();
    session->onRouteChange = [this] { ++routeChanges; };
    session->observesOriginalAudio = true;
    session->start(source, true, std::nullopt);
    fake->process(kPlayer)->devices = {kHeadset};
    clock.advance(0.25);
    EXPECT_EQ(routeChanges, 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(nothingLeft());
}

}  // namespace
}  // namespace quorvin::sound::testing
