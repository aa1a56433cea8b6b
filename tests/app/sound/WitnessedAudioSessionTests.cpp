// The witnessed session: a scripted primary, real observation witnesses on the fake audio system,
// and a fake clock for the continuity timings.
#include "app/sound/SplitSession.h"
#include "app/sound/WitnessedAudioSession.h"
#include "tests/app/sound/SoundSessionFixture.h"

namespace quorvin::sound::testing {
namespace {

using namespace platform::audio;
using Counters = AudioAdmissionPolicy::SignalCounters;

// A primary whose verification, binding and counters the test sets.
class ScriptedPrimary final : public LabAudioSession {
public:
    nlohmann::json routeTiming() const override { return nlohmann::json::object(); }
    std::string lastMeasurement() const override { return "primary measurement"; }
    std::string formatSummary() const override { return "primary"; }
    std::optional<AudioBindingDiagnosticRequest> bindingDiagnosticRequest() const override { return request; }
    bool hasVerifiedAudio() const override { return verified; }
    std::optional<Counters> rawSignalCounters() const override { return counters; }
    bool lastStopConfirmed() const override { return stopConfirmed; }
    // Counts the attempt before anything can fail. A failure report is sent while the caller is
    // still inside start(), the moment the reentrancy case needs, and a set startError is thrown
    // after that.
    void start(const Source&, bool, std::optional<ObjectId>) override {
        ++starts;
        if (failDuringStart) notify(onFailure, std::string("primary failed while starting"));
        if (startError) throw LabError(*startError);
    }
    void stop() override { ++stops; }

    // One supervision period of blocks; audible ones raise the nonzero count too.
    void advance(bool audible) {
        // Two blocks of 512 frames make the 1024 added below. Counters must hold a value here; a
        // test that empties the optional cannot call this.
        counters->blocks += 2;
        counters->frames += 1024;
        if (audible) counters->nonzeroBlocks += 2;
    }

    std::optional<AudioBindingDiagnosticRequest> request;
    std::optional<Counters> counters = Counters{};
    bool verified = true;
    bool stopConfirmed = true;
    bool failDuringStart = false;
    std::optional<std::string> startError;
    int starts = 0;
    int stops = 0;
};

class WitnessedAudioSessionTest : public SoundSessionFixture {
protected:
    // The primary is scripted and creates nothing itself, so its tap is made directly on the fake
    // to give its request a real object id. That tap stays for the whole test, which is why a
    // count of one tap means that no witness is left.
    WitnessedAudioSessionTest() {
        TapDescription tap;
        tap.uuid = "PRIMARY-TAP";
        tap.processes = {kPlayer};
        tap.deviceUID = "speakers";
        const auto tapId = fake->createProcessTap(tap).value;
        primary = std::make_shared<ScriptedPrimary>();
        primary->request = AudioBindingDiagnosticRequest{kPlayer, kPlayerPID, kPlayerStart, tapId, "PRIMARY-TAP",
                                                         kSpeakers, "speakers", 0};
        session = std::make_shared<WitnessedAudioSession>(environment());
        // Returns the same object for every start, so its start and stop counts add up over the
        // test and its counters keep running.
        session->makePrimary = [this] { return primary; };
        session->onFailure = [this](const std::string& text) { failures.push_back(text); };
        session->onRouteChange = [this] { ++routeChanges; };
    }

    // The witness's capture device (the only aggregate while a witness runs).
    std::optional<ObjectId> witnessCapture() const {
        if (fake->aggregates().empty()) return std::nullopt;
        return fake->aggregates().begin()->first;
    }

    // Runs periods with a silent primary; the witness (if any) hears the source when asked.
    // Returns the times, relative to `origin`, at which a witness started and stopped.
    void run(double seconds, bool witnessHears, double origin, std::vector<double>* started = nullptr,
             std::vector<double>* stopped = nullptr) {
        const double end = clock.now + seconds;
        // The small tolerance keeps a rounding error in the added times from causing one extra
        // period. A run of 2.25 s is nine steps of 0.25 s.
        while (clock.now < end - 1e-9) {
            primary->advance(false);
            if (witnessHears)
                if (const auto capture = witnessCapture()) fake->runCycles(*capture, 2, 512, tone());
            // The witness is looked at on both sides of the clock step, so a change belongs to
            // that tick and is recorded with the time after it. One that ended and was replaced
            // within a single tick would not be noticed.
            const bool before = session->witness() != nullptr;
            clock.advance(0.25);
            const bool after = session->witness() != nullptr;
            if (!before && after && started) started->push_back(clock.now - origin);
            if (before && !after && stopped) stopped->push_back(clock.now - origin);
        }
    }

    std::shared_ptr<ScriptedPrimary> primary;
    std::shared_ptr<WitnessedAudioSession> session;
};

TEST_F(WitnessedAudioSessionTest, aSilentPrimaryGetsWitnessesAtTheirTimings) {
    const double origin = clock.now;
    session->start(source, true, std::nullopt);
    std::vector<double> started, stopped;
    run(12.0, false, origin, &started, &stopped);
    // Silence seen from 0.25 s on: 2 s later the first witness; it runs 2 s; the next needs 2 s of
    // silence seen anew and comes no sooner than 5 s after the previous one started.
    EXPECT_EQ(started, (std::vector<double>{2.25, 7.25}));
    ASSERT_GE(stopped.size(), 1u);
    EXPECT_EQ(stopped[0], 4.25);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(fake->taps().size(), 1u) << "only the primary's tap is left between witnesses";
    session->stop();
    EXPECT_TRUE(session->lastMeasurement().starts_with("primary measurement\n观察连接已释放 continuityWitnessReleased=true\n"))
        << session->lastMeasurement();
}

// The primary is as silent as in the previous test and 10 s would be time for two witnesses, so
// the missing verification is what keeps them away.
TEST_F(WitnessedAudioSessionTest, aPrimaryThatIsNotVerifiedIsNotSupervised) {
    primary->verified = false;
    session->start(source, true, std::nullopt);
    std::vector<double> started;
    run(10.0, false, clock.now, &started);
    EXPECT_TRUE(started.empty());
}

TEST_F(WitnessedAudioSessionTest, aWitnessThatFailsDelaysTheNextByThirtySeconds) {
    const double origin = clock.now;
    session->start(source, true, std::nullopt);
    std::vector<double> started;
    run(2.25, false, origin, &started);
    ASSERT_EQ(started, std::vector<double>{2.25});
    // A NaN sample makes the witness fail. The cycle runs between two ticks, so the failure is
    // noticed at the next one, at 2.5 s.
    fake->runCycles(*witnessCapture(), 1, 256, [](std::uint64_t, int) { return NAN; });
    // Carries the clock on to 42.25 s, past the expected retry at 2.5 + 30 = 32.5 s. The start
    // times are appended to the same vector, so the retry is its second entry.
    run(40.0, false, origin, &started);
    ASSERT_GE(started.size(), 2u);
    EXPECT_EQ(started[1], 32.5) << "the witness failed at its tick at 2.5 s";
    EXPECT_TRUE(failures.empty());
}

TEST_F(WitnessedAudioSessionTest, aWitnessThatHearsWhatThePrimaryMissesGivesTheSoundBack) {
    session->start(source, true, std::nullopt);
    run(2.25, false, clock.now);
    ASSERT_TRUE(session->witness());
    // The primary goes on reporting silent blocks while the witness receives a tone. This mismatch
    // has to be confirmed within the one second, that is within four ticks.
    run(1.0, true, clock.now);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "新观察连接已确认音源有声，旧采集未恢复；已归还原声，稍后自动重新接入。");
    EXPECT_NE(session->lastMeasurement().find("continuityWitnessConfirmed=true primaryNonzero=0 witnessNonzero="),
              std::string::npos)
        << session->lastMeasurement();
    EXPECT_GE(primary->stops, 1);
    // Stopping the scripted primary does not destroy the tap that the fixture made for it, so one
    // remaining tap is accepted besides a fully empty system.
    EXPECT_TRUE(nothingLeft() || fake->taps().size() == 1u) << "only the primary's own tap may remain";
}

TEST_F(WitnessedAudioSessionTest, aPrimaryThatHearsAgainDuringTheMismatchIsKept) {
    session->start(source, true, std::nullopt);
    run(2.25, false, clock.now);
    ASSERT_TRUE(session->witness());
    // The primary hears new audio exactly while the witness does: no loss to confirm.
    for (int i = 0; i < 4; ++i) {
        // Written out instead of calling run(), which feeds the primary silent blocks. Both sides
        // must have heard sound before the tick compares them.
        primary->advance(true);
        fake->runCycles(*witnessCapture(), 2, 512, tone());
        clock.advance(0.25);
    }
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(session->witness()) << "a primary that is heard again needs no witness";
}

TEST_F(WitnessedAudioSessionTest, aReconnectedPrimaryEndsTheRunningWitness) {
    session->start(source, true, std::nullopt);
    run(2.25, false, clock.now);
    ASSERT_TRUE(session->witness());
    // Changes the tap's identity and nothing else. A witness compares against one particular
    // connection, so its findings no longer count for the new one.
    primary->request->tapUUID = "RECONNECTED";
    clock.advance(0.25);
    EXPECT_FALSE(session->witness());
    // Zero means that no waiting time is carried over from the old connection; supervision begins
    // afresh.
    EXPECT_EQ(session->continuity().nextWitnessAt, 0.0);
    EXPECT_FALSE(session->continuity().witnessActive);
    EXPECT_TRUE(failures.empty());
}

TEST_F(WitnessedAudioSessionTest, anUnconfirmedWitnessReleaseStopsEverythingForGood) {
    session->start(source, true, std::nullopt);
    run(2.25, false, clock.now);
    ASSERT_TRUE(session->witness());
    // Set while the witness is running, so the failure hits its release when its 2 s are over. The
    // primary's own tap is not involved, since the scripted stop() destroys nothing.
    fake->failAlways("destroyProcessTap", kStatusUnspecified);
    run(2.0, false, clock.now);
    // Lifts the injected error before the checks. The refused start at the end therefore comes
    // from what the session remembers, not from a fake that still fails.
    fake->failAlways("destroyProcessTap", kStatusOK);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "观察连接释放未确认，已停止声音处理。");
    EXPECT_FALSE(session->lastStopConfirmed());
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), "音频连接释放未确认");
}

struct StartCase {
    const char* name;
    std::function<void(ScriptedPrimary&)> arrange;
    std::string expected;
};

class WitnessedStartTest : public WitnessedAudioSessionTest, public ::testing::WithParamInterface<StartCase> {};

// A start can fail by an exception from the primary or by a failure report that arrives during the
// call. Both must reach the caller as one thrown error, with the primary stopped and no timer left
// running.
TEST_P(WitnessedStartTest, stopsAndThrows) {
    GetParam().arrange(*primary);
    EXPECT_EQ(errorText([&] { session->start(source, true, std::nullopt); }), GetParam().expected);
    EXPECT_GE(primary->stops, 1);
    EXPECT_TRUE(failures.empty()) << "a failure during start is thrown, not reported";
    EXPECT_EQ(clock.runningTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WitnessedStartTest,
    ::testing::Values(StartCase{"primaryThrows", [](ScriptedPrimary& p) { p.startError = "无法创建进程音频 Tap（错误代码已写入日志）"; },
                                "无法创建进程音频 Tap（错误代码已写入日志）"},
                      StartCase{"primaryReportsWhileStarting", [](ScriptedPrimary& p) { p.failDuringStart = true; },
                                "音频接入期间状态变化"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WitnessedAudioSessionTest, aPrimaryFailureIsForwardedAfterStopping) {
    session->start(source, true, std::nullopt);
    // Calls the handler the session installed on the primary, just as a real primary would on
    // losing its source. The text must be passed on unaltered.
    primary->onFailure("音源已退出，已解除接管。请重新选择音源。");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "音源已退出，已解除接管。请重新选择音源。");
    EXPECT_EQ(primary->stops, 1) << "stopped when the failure arrived";
    // The handler can still be called after the stop. The session has to recognise the late report
    // as belonging to an ended run.
    primary->onRouteChange();
    EXPECT_EQ(routeChanges, 0) << "a report of a stopped lifecycle is ignored";
}

}  // namespace
}  // namespace quorvin::sound::testing
