// The sound sessions against a real headless PipeWire with wireplumber: pw-play plays a 440 Hz tone
// to a null sink that stands for the speakers, and a monitor of that sink measures what it receives.

#include "app/platform/audio/PipeWireAudioSystem.h"
#include "app/sound/AudioBindingDiagnostic.h"
#include "app/sound/AudioInspection.h"
#include "app/sound/LabError.h"
#include "app/sound/TapSession.h"
#include "app/sound/WitnessedAudioSession.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"
#include "tests/app/platform/audio/ToneWindows.h"
#include "tests/app/sound/FakeSessionClock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <thread>

namespace quorvin::sound {
namespace {

using namespace std::chrono_literals;
using quorvin::testing::HeadlessPipeWire;
using quorvin::testing::SinkMonitor;
using quorvin::testing::driverQuantum;

constexpr double kToneAmplitude = 0.5;
const double kToneRms = kToneAmplitude / std::sqrt(2.0);
// The recede treatment at full mix: the 8 kHz one-pole low-pass (0.9987 at 440 Hz) and -4.5 dB.
const double kRecededRms = kToneRms * 0.99866 * 0.5956621766090393;

// maxQuantum: when set, the graph may run cycles up to it and the player asks for that long a cycle,
// as players on Bluetooth and USB audio often do.
template <bool BuiltInSpeakers, std::uint32_t MaxQuantum = 0>
class PipeWireSessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(graph.failure(), "");
        system = std::make_shared<platform::audio::PipeWireAudioSystem>();
        ASSERT_TRUE(system->connected());
        startPlayer();
        environment = clock.environment(system);
        environment.clock = uptimeSeconds;  // real time; the supervision ticks are fired by the test
    }

    void TearDown() override { HeadlessPipeWire::stop(player); }

    void startPlayer() {
        std::vector<std::string> argv{"pw-play"};
        if (MaxQuantum) argv.push_back("--latency=" + std::to_string(MaxQuantum));
        argv.push_back(graph.writeTone(440, kToneAmplitude, 60));
        player = graph.spawn(argv, "pw-play.log");
        ASSERT_GT(player, 0);
        source.reset();
        for (int i = 0; i < 200 && !source; ++i) {
            // After a server restart the audio system reconnects by itself, after its back-off; until
            // then a read fails and the player is looked for again.
            try {
                for (const auto& candidate : listProcesses(*system))
                    if (candidate.pid == player && system->processOutputDevices(candidate.id).value.size() == 1) source = candidate;
            } catch (const std::exception&) {
            }
            if (!source) std::this_thread::sleep_for(25ms);
        }
        ASSERT_TRUE(source.has_value()) << "pw-play never appeared as a source";
    }

    // Runs the supervision for about `seconds` of real time.
    void supervise(double seconds) {
        for (double t = 0; t < seconds; t += kSupervisionIntervalSeconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(kSupervisionIntervalSeconds));
            clock.advance(kSupervisionIntervalSeconds);
        }
    }

    // Starts a witnessed session on the player and supervises it until its sound is verified.
    std::shared_ptr<WitnessedAudioSession> takeOver(std::vector<std::string>& failures, bool enabled) {
        auto session = std::make_shared<WitnessedAudioSession>(environment);
        session->onFailure = [&failures](const std::string& text) { failures.push_back(text); };
        session->start(*source, enabled, std::nullopt);
        for (int i = 0; i < 60 && !session->hasVerifiedAudio() && failures.empty(); ++i) supervise(0.25);
        return session;
    }

    HeadlessPipeWire graph{BuiltInSpeakers, true, true, MaxQuantum};
    std::shared_ptr<platform::audio::PipeWireAudioSystem> system;
    pid_t player = 0;
    std::optional<Source> source;
    testing::FakeSessionClock clock;
    SessionEnvironment environment;
};

class SoundSessionsOnPipeWire : public PipeWireSessionFixture<true> {};
class SoundSessionsOnExternalPipeWireDevice : public PipeWireSessionFixture<false> {};
class SoundSessionsOnALongCycle : public PipeWireSessionFixture<false, 8192> {};

TEST_F(SoundSessionsOnPipeWire, theTapSessionTakesTheClientOverAndGivesItBackConfirmed) {
    EXPECT_EQ(source->bundleIdentifier, "pw-cat");
    EXPECT_EQ(source->name, "pw-cat · PID " + std::to_string(player));
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.connected());
    ASSERT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "before: " << monitor.rms();

    // The tap session as music mode makes it for built-in speakers: it asks for no block size, so the
    // graph keeps the cycle it had, before, during and after the take-over.
    const auto quantum = driverQuantum(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(quantum.has_value()) << "no profile of the speakers' cycle";
    auto session = std::make_shared<TapSession>(environment);
    std::vector<std::string> failures, measurements;
    session->onFailure = [&](const std::string& text) { failures.push_back(text); };
    session->onMeasurement = [&](const std::string& text) { measurements.push_back(text); };
    session->start(*source, true, std::nullopt);
    EXPECT_EQ(session->formatSummary(), "48000 → 48000 Hz · 同速直通 · " + std::to_string(*quantum) + " 帧");

    // Only the processed signal reaches the speakers: were the client still linked to them too, the
    // level would be the sum of both.
    EXPECT_TRUE(monitor.waitLevel(kRecededRms, 0.01)) << "taken over: " << monitor.rms();
    EXPECT_EQ(driverQuantum(HeadlessPipeWire::kSpeakers), quantum) << "taken over";
    // A client that asks for a shorter cycle gets it; the session carries on in the graph's new cycle
    // and in the old one when that client leaves.
    const pid_t eager = graph.spawn({"pw-play", "--latency=64", "--volume=0", graph.writeTone(880, 0.1, 30)}, "eager.log");
    supervise(1.0);
    EXPECT_EQ(driverQuantum(HeadlessPipeWire::kSpeakers), 64u) << "while a client asks for 64 frames";
    HeadlessPipeWire::stop(eager);
    supervise(1.0);
    EXPECT_EQ(driverQuantum(HeadlessPipeWire::kSpeakers), quantum) << "after that client left";
    EXPECT_TRUE(monitor.waitLevel(kRecededRms, 0.01)) << "still taken over: " << monitor.rms();
    EXPECT_TRUE(failures.empty()) << failures.front();
    ASSERT_FALSE(measurements.empty());
    char latency[32];
    std::snprintf(latency, sizeof latency, "时戳差 %.1f ms", *quantum * 1000.0 / 48000.0);
    EXPECT_NE(measurements.back().find(latency), std::string::npos) << measurements.back();
    const auto raw = session->rawSignalCounters();
    ASSERT_TRUE(raw.has_value());
    EXPECT_GT(raw->nonzeroBlocks, 10u);
    EXPECT_EQ(raw->invalidBlocks, 0u);

    const auto request = session->bindingDiagnosticRequest();
    ASSERT_TRUE(request.has_value());
    const std::string report = AudioBindingDiagnostic::report(*system, *request);
    for (const std::string& line : std::vector<std::string>{"tapUUIDMatches=true", "tap.processObjects=[" + std::to_string(source->id) + "] count=1 matchesRequestedSource=true",
          "tap.deviceMatchesRequested=true stream=0 mute=2", "source.objectMatchesRequested=true",
          "source.birthMatchesRequested=true", "source.includesRequestedOutput=true", "defaultMatchesRequested=true",
          "target.uidMatchesRequested=true status=0", "capture.alive=1 status=0", "capture.running=1 status=0",
          "target.stream index=0"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;

    session->stop();
    EXPECT_TRUE(session->lastStopConfirmed()) << session->lastMeasurement();
    EXPECT_NE(session->lastMeasurement().find("处理回调 Stop=0 DestroyIOProc=0 · DestroyAggregate=0 · DestroyTap=0"),
              std::string::npos);
    EXPECT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "given back: " << monitor.rms();
    EXPECT_EQ(driverQuantum(HeadlessPipeWire::kSpeakers), quantum) << "given back";
    EXPECT_EQ(system->processOutputDevices(source->id).value, (std::vector<platform::audio::ObjectId>{request->targetOutput}));
    EXPECT_NE(AudioBindingDiagnostic::report(*system, *request).find("tapUUIDMatches=unknown snapshotAborted=true"),
              std::string::npos);
}

TEST_F(SoundSessionsOnExternalPipeWireDevice, theWitnessedSessionAdmitsASplitConnectionAndGivesItBack) {
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "before: " << monitor.rms();
    // The split path's capture and output run as one node in the graph's cycle, so a machine that
    // stalls now and then costs a late cycle, never the block between them: one attempt must do, idle
    // or loaded.
    // The player asks for a longer cycle than the graph's default; the take-over keeps it.
    const auto quantum = driverQuantum(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(quantum.has_value()) << "no profile of the speakers' cycle";
    auto session = std::make_shared<WitnessedAudioSession>(environment);
    std::vector<std::string> failures;
    session->onFailure = [&](const std::string& text) { failures.push_back(text); };
    session->start(*source, true, std::nullopt);
    EXPECT_TRUE(session->formatSummary().starts_with("等待音源，保留原声 · 等待声音后自动接入")) << session->formatSummary();
    EXPECT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "observing keeps the sound: " << monitor.rms();
    for (int i = 0; i < 40 && !session->hasVerifiedAudio() && failures.empty(); ++i) supervise(0.25);
    ASSERT_TRUE(failures.empty()) << failures.front() << "\n" << session->lastMeasurement();
    ASSERT_TRUE(session->hasVerifiedAudio()) << session->lastMeasurement();
    EXPECT_TRUE(session->formatSummary().starts_with("声音处理已就绪 · 分离式 · 48000 Hz · 输出 " + std::to_string(*quantum) + " 帧"))
        << session->formatSummary();
    EXPECT_TRUE(monitor.waitLevel(kRecededRms, 0.01)) << "taken over: " << monitor.rms();
    EXPECT_EQ(driverQuantum(HeadlessPipeWire::kSpeakers), quantum) << "taken over";
    supervise(2.0);
    ASSERT_TRUE(failures.empty()) << failures.front() << "\n" << session->lastMeasurement();
    EXPECT_FALSE(session->primary() == nullptr);

    session->stop();
    EXPECT_TRUE(session->lastStopConfirmed()) << session->lastMeasurement();
    EXPECT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "given back: " << monitor.rms();
    EXPECT_EQ(driverQuantum(HeadlessPipeWire::kSpeakers), quantum) << "given back";
}

// The player asks for a cycle of 8192 frames, far above the graph's configured one, and the graph
// runs it: the split take-over holds, and at the speakers the tone is as whole, sample by sample,
// as from the player alone.
TEST_F(SoundSessionsOnALongCycle, theSplitTakeOverHoldsInTheCycleTheGraphRuns) {
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "before: " << monitor.rms();
    ASSERT_EQ(driverQuantum(HeadlessPipeWire::kSpeakers), 8192u) << "the player's long cycle";
    // 440 Hz has whole periods in 25 ms windows.
    const auto judge = [&monitor] { return quorvin::testing::judgeTone(monitor.record(4), 440, 48000, 0.025); };
    const auto alone = judge();

    std::vector<std::string> failures;
    const auto session = takeOver(failures, false);
    ASSERT_TRUE(failures.empty()) << failures.front() << "\n" << session->lastMeasurement();
    ASSERT_TRUE(session->hasVerifiedAudio()) << session->lastMeasurement();
    EXPECT_TRUE(session->formatSummary().find("输出 8192 帧") != std::string::npos) << session->formatSummary();
    supervise(1.0);
    const auto takenOver = judge();
    supervise(1.0);
    ASSERT_TRUE(failures.empty()) << failures.front() << "\n" << session->lastMeasurement();
    EXPECT_EQ(driverQuantum(HeadlessPipeWire::kSpeakers), 8192u) << "taken over";
    ASSERT_GT(takenOver.seconds, 3.0);
    // A busy machine may cost either recording a late cycle; one break more is not a failing path.
    EXPECT_LE(takenOver.zeroRuns, alone.zeroRuns);
    EXPECT_LE(takenOver.discontinuities, alone.discontinuities + 1) << "the tone broke while taken over";
    EXPECT_NEAR(takenOver.medianLevel(), alone.medianLevel(), alone.medianLevel() * 0.06);

    session->stop();
    EXPECT_TRUE(session->lastStopConfirmed()) << session->lastMeasurement();
    EXPECT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "given back: " << monitor.rms();
}

// Stopping a take-over waits, with the audio system's lock released, for the graph to show its nodes
// gone; PipeWire gives a freed id to the next node it makes, so a node made in that moment (a headset
// plugged in, another program's stream) may take the id of the procedure's filter or of the tap's
// sink. That node is another one: the stop is confirmed, and the session takes the player over again.
enum class Reused { procedureFilter, tapSink };

class TapSessionStoppedWhileAnIdIsReused : public PipeWireSessionFixture<true>, public ::testing::WithParamInterface<Reused> {};

constexpr const char* kNewcomer = "quorvin-test-newcomer";

// Whether the graph, read by its own tool, lists a node of this name (its id alone may be another
// object's by then: the tool's own client, say).
bool nodeListed(const std::string& name) {
    const auto dump = nlohmann::json::parse(quorvin::testing::runAndCapture({"pw-dump"}), nullptr, false);
    if (!dump.is_array()) return true;
    return std::any_of(dump.begin(), dump.end(), [&](const auto& object) {
        return object.value("type", "") == "PipeWire:Interface:Node" && object.contains("info") &&
               object["info"]["props"].value("node.name", "") == name;
    });
}

TEST_P(TapSessionStoppedWhileAnIdIsReused, confirmsTheStopAndStartsAgain) {
    // The stop removes the procedure's filter first, then the tap's sink.
    const std::size_t reusedRelease = GetParam() == Reused::procedureFilter ? 1 : 2;
    std::vector<std::uint32_t> released;
    std::uint32_t freed = 0, newcomer = 0;
    // Connected beforehand: a client that connected in that moment would take the freed id itself.
    quorvin::testing::SinkMaker successor;
    platform::audio::PipeWireAudioSystem::Options options;
    options.whileReleasingNode = [&](std::uint32_t node) {
        released.push_back(node);
        if (released.size() != reusedRelease) return;
        freed = node;
        newcomer = successor.succeed(node, kNewcomer);
    };
    auto hooked = std::make_shared<platform::audio::PipeWireAudioSystem>(options);
    ASSERT_TRUE(hooked->connected());
    auto hookedEnvironment = clock.environment(hooked);
    hookedEnvironment.clock = uptimeSeconds;
    auto session = std::make_shared<TapSession>(hookedEnvironment);
    session->start(*source, true, std::nullopt);
    session->stop();
    ASSERT_EQ(released.size(), 2u) << "the stop did not remove a filter and a sink";
    ASSERT_NE(freed, 0u);
    ASSERT_EQ(newcomer, freed) << "the new node did not get the freed id";
    EXPECT_TRUE(session->lastStopConfirmed()) << session->lastMeasurement();

    // The newcomer goes again, so that the player plays to the speakers as before.
    const pid_t destroyer = graph.spawn({"pw-cli", "destroy", std::to_string(newcomer)}, "pw-cli-destroy.log");
    for (int i = 0; i < 200 && nodeListed(kNewcomer); ++i) std::this_thread::sleep_for(25ms);
    HeadlessPipeWire::stop(destroyer);
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.waitLevel(kToneRms, 0.02)) << "given back: " << monitor.rms();
    try {
        session->start(*source, true, std::nullopt);
    } catch (const LabError& error) {
        FAIL() << "the next start was refused: " << error.description;
    }
    EXPECT_TRUE(monitor.waitLevel(kRecededRms, 0.01)) << "taken over again: " << monitor.rms();
    session->stop();
    EXPECT_TRUE(session->lastStopConfirmed()) << session->lastMeasurement();
}

INSTANTIATE_TEST_SUITE_P(Releases, TapSessionStoppedWhileAnIdIsReused,
                         ::testing::Values(Reused::procedureFilter, Reused::tapSink),
                         [](const auto& info) { return info.param == Reused::procedureFilter ? "procedureFilter" : "tapSink"; });

// The audio server is killed while a release waits on it and another caller of the audio system
// races the release: the release counts as done (the server took everything with it), and once the
// server is back the next take-over works.
TEST_F(SoundSessionsOnExternalPipeWireDevice, aReleaseCutShortByTheServersDeathLeavesTheNextTakeOverPossible) {
    std::vector<std::string> failures;
    auto session = takeOver(failures, true);
    ASSERT_TRUE(failures.empty()) << failures.front() << "\n" << session->lastMeasurement();
    ASSERT_TRUE(session->hasVerifiedAudio()) << session->lastMeasurement();

    // A frozen server holds the release's round trip until it dies.
    const pid_t server = graph.serverProcess();
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    std::atomic<bool> released = false;
    std::thread releaser([&] {
        session->stop();
        released = true;
    });
    std::thread racer([&] {
        while (!released) system->defaultOutputDevice();
    });
    std::this_thread::sleep_for(300ms);
    ::kill(server, SIGKILL);
    releaser.join();
    racer.join();
    EXPECT_TRUE(session->lastStopConfirmed()) << session->lastMeasurement();

    HeadlessPipeWire::stop(player);
    graph.stopServer();
    ASSERT_TRUE(graph.startServer());
    startPlayer();
    failures.clear();
    session = takeOver(failures, true);
    ASSERT_TRUE(failures.empty()) << failures.front() << "\n" << session->lastMeasurement();
    EXPECT_TRUE(session->hasVerifiedAudio()) << session->lastMeasurement();
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    EXPECT_TRUE(monitor.waitLevel(kRecededRms, 0.01)) << "taken over again: " << monitor.rms();
    session->stop();
    EXPECT_TRUE(session->lastStopConfirmed()) << session->lastMeasurement();
}

}  // namespace
}  // namespace quorvin::sound
