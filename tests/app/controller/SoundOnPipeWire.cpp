// The controller's sound on a private headless PipeWire: its cues reach the speakers through the real
// cue engine, and in music mode it takes mpv's sound over, sinks it under water, brings it back and
// gives it back to mpv's own output when sound assistance is switched off.
#include "tests/app/controller/SoundStage.h"

#include "app/platform/audio/PipeWireCueEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvin::testing {
namespace {

using namespace std::chrono_literals;
using controller::AudioController;
using Phase = controller::ExternalAudioConnectionStatus::Phase;

constexpr double kToneAmplitude = 0.5;
const double kToneRms = kToneAmplitude / std::sqrt(2.0);

TEST(SoundOnPipeWire, aCueReachesTheSpeakersThroughTheCueEngine) {
    SoundStage stage;
    ASSERT_EQ(stage.graph.failure(), "");
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.connected());
    AudioController controller(false, true, true, stage.soundDependencies());
    double loudest = 0;
    std::optional<bool> reported;
    controller.playCue(controller::Earcon::completion, [&](bool played) { reported = played; });
    settleUntil(
        [&] {
            loudest = std::max(loudest, monitor.rms());
            return reported.has_value();
        },
        10);
    EXPECT_EQ(reported, true);
    EXPECT_GT(loudest, 0.02) << "the completion cue was heard";
    EXPECT_TRUE(controller.cueEngineError().isEmpty());
}

TEST(SoundOnPipeWire, musicModeTakesMpvOverSinksItUnderWaterAndGivesItBack) {
    SoundStage stage;
    ASSERT_EQ(stage.graph.failure(), "");
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.connected());
    const pid_t mpv = stage.graph.spawn({"mpv", "--no-video", "--no-config", "--ao=pipewire", "--loop-file=inf",
                                         stage.graph.writeTone(440, kToneAmplitude, 30)},
                                        "mpv.log");
    ASSERT_GT(mpv, 0);
    ASSERT_TRUE(monitor.waitLevel(kToneRms, 0.03)) << "mpv plays: " << monitor.rms();

    // The now-playing reading names mpv and its one audio process, as the helper reports it.
    ASSERT_TRUE(stage.followMpv(mpv));
    AudioController controller(true, false, true, stage.soundDependencies());
    controller.setAssistanceEnabled(true);
    ASSERT_TRUE(settleUntil([&] { return controller.externalSource().has_value(); }, 15))
        << controller.automaticSourceStatus().toStdString() << " · " << stage.logText();
    EXPECT_EQ(controller.externalSource()->pid, mpv);
    EXPECT_TRUE(settleAtLevel(monitor, kToneRms, 0.03)) << "taken over at neutral: " << monitor.rms();

    // A permission request sinks the music: -4.5 dB, the 2 kHz low-pass barely touching 440 Hz.
    controller.applySnapshot(sound::AudioSnapshot::underwater);
    const double sunk = kToneRms * std::pow(10.0, -4.5 / 20.0);
    EXPECT_TRUE(settleAtLevel(monitor, sunk, 0.04)) << "under water: " << monitor.rms();
    // The agent works again: the music surfaces.
    controller.applySnapshot(sound::AudioSnapshot::neutral);
    EXPECT_TRUE(settleAtLevel(monitor, kToneRms, 0.03)) << "surfaced: " << monitor.rms();

    controller.setAssistanceEnabled(false);
    ASSERT_TRUE(settleUntil([&] { return !controller.externalSource().has_value(); }, 10));
    EXPECT_EQ(controller.externalConnectionStatus().phase, Phase::idle) << "the release was confirmed";
    EXPECT_FALSE(controller.externalReleaseBlocked());
    EXPECT_TRUE(settleAtLevel(monitor, kToneRms, 0.03)) << "mpv plays on its own output: " << monitor.rms();
    HeadlessPipeWire::stop(mpv);
}

// The audio server restarts in ordinary use (an upgrade restarts the user's service; a misbehaving
// Bluetooth device gets it restarted by hand). Music mode has mpv taken over on the built-in speakers;
// the server goes away, comes back, and a new mpv plays. What the old server held went with it, so
// its release counts as confirmed; the controller connects again by itself and takes the new player
// over within 10 s of the server's return; the cue engine, which had played a cue, is back on the new
// server by itself too.
TEST(SoundOnPipeWire, musicModeTakesANewPlayerOverByItselfAfterTheAudioServerRestarts) {
    SoundStage stage;
    ASSERT_EQ(stage.graph.failure(), "");
    const std::string tone = stage.graph.writeTone(440, kToneAmplitude, 120);
    const auto playMpv = [&] {
        return stage.graph.spawn({"mpv", "--no-video", "--no-config", "--ao=pipewire", "--loop-file=inf", tone}, "mpv.log");
    };
    const pid_t first = playMpv();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(stage.followMpv(first));
    AudioController controller(true, false, true, stage.soundDependencies());
    controller.setAssistanceEnabled(true);
    const auto takenOver = [&](pid_t player) {
        return controller.externalSource() && controller.externalSource()->pid == player && controller.hasVerifiedExternalAudio();
    };
    ASSERT_TRUE(settleUntil([&] { return takenOver(first); }, 15)) << stage.logText();
    const auto playCue = [&] {
        std::optional<bool> reported;
        controller.playCue(controller::Earcon::completion, [&](bool played) { reported = played; });
        settleUntil([&] { return reported.has_value(); }, 10);
        return reported == true;
    };
    const auto cueStreamListed = [] { return runAndCapture({"pw-dump"}).find("\"Quorvin cues\"") != std::string::npos; };
    ASSERT_TRUE(playCue());
    ASSERT_TRUE(cueStreamListed());

    stage.graph.stopServer();
    HeadlessPipeWire::stop(first);
    // The supervision finds the server gone while none is there.
    settleUntil([] { return false; }, 2.0);
    ASSERT_TRUE(stage.graph.startServer());
    const auto back = std::chrono::steady_clock::now();
    const pid_t second = playMpv();
    ASSERT_GT(second, 0);
    ASSERT_TRUE(stage.followMpv(second)) << "the audio system never listed the new player";
    const double left = 10 - std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    EXPECT_TRUE(settleUntil([&] { return takenOver(second); }, left)) << stage.logText();
    EXPECT_FALSE(controller.externalReleaseBlocked()) << stage.logText();
    EXPECT_EQ(stage.logText().find("释放未确认"), std::string::npos) << stage.logText();

    // The cue engine is back on the new server before any cue asks for it.
    EXPECT_TRUE(settleUntil(cueStreamListed, 10)) << "no cue stream of ours on the new server";
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.connected());
    EXPECT_TRUE(settleAtLevel(monitor, kToneRms, 0.03)) << "taken over at neutral: " << monitor.rms();
    EXPECT_TRUE(playCue()) << "a cue on the new server";

    controller.setAssistanceEnabled(false);
    EXPECT_TRUE(settleUntil([&] { return !controller.externalSource().has_value(); }, 10));
    EXPECT_FALSE(controller.externalReleaseBlocked());
    HeadlessPipeWire::stop(second);
}

// Route changes while the take-over observes and while it processes: a headset appears and becomes
// the default output, the user picks the speakers and then the headset again, and the headset goes.
// Each change ends the take-over with a confirmed release (the graph no longer holds anything of ours,
// wherever the session manager then puts mpv), and music mode takes mpv over again by itself on the
// new route.
TEST(SoundOnPipeWire, musicModeComesBackByItselfAfterRouteChangesWhileObservingAndWhileProcessing) {
    constexpr const char* kHeadset = "quorvin-test-headset";
    SoundStage stage(false);  // external speakers: the take-over is admitted through observation
    ASSERT_EQ(stage.graph.failure(), "");
    SinkMonitor speakers(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(speakers.connected());
    // Silence first, so the admission is still observing when the headset comes.
    constexpr double kSilentSeconds = 6;
    const pid_t mpv = stage.graph.spawn({"mpv", "--no-video", "--no-config", "--ao=pipewire", "--loop-file=inf",
                                         stage.graph.writeToneAfterSilence(kSilentSeconds, 440, kToneAmplitude, 120)},
                                        "mpv.log");
    ASSERT_GT(mpv, 0);
    ASSERT_TRUE(stage.followMpv(mpv));
    const auto started = std::chrono::steady_clock::now();

    AudioController controller(true, false, true, stage.soundDependencies());
    controller.setAssistanceEnabled(true);
    ASSERT_TRUE(settleUntil([&] { return controller.externalSource().has_value(); }, 15)) << stage.logText();
    ASSERT_FALSE(controller.hasVerifiedExternalAudio()) << "still observing the silence";
    ASSERT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), kSilentSeconds - 1);

    const auto system = platform::audio::defaultAudioSystem();  // held: the process shares it only while someone does
    const auto isDefault = [&](const std::string& name) {
        const auto device = system->defaultOutputDevice();
        return device.ok() && system->deviceUID(device.value).value == name;
    };
    const auto run = [&](std::vector<std::string> argv) {
        const pid_t pid = stage.graph.spawn(argv, "route-change.log");
        ASSERT_GT(pid, 0);
    };
    const auto choose = [&](const std::string& name) {
        run({"pw-metadata", "0", "default.configured.audio.sink", "{ \"name\": \"" + name + "\" }", "Spa:String:JSON"});
    };
    // The headset appears and, ranked above the speakers, becomes the default output.
    run({"pw-cli", "create-node", "adapter",
         std::string("{ factory.name=support.null-audio-sink node.name=") + kHeadset +
             " media.class=Audio/Sink object.linger=true audio.position=[FL FR] priority.session=2000 }"});
    ASSERT_TRUE(settleUntil([&] { return isDefault(kHeadset); }, 10));
    SinkMonitor headset(kHeadset);
    ASSERT_TRUE(headset.connected());

    struct Step {
        std::string change;
        std::function<void()> make;  // empty for the change made above
        const SinkMonitor* heard;
        const SinkMonitor* silent;
    };
    const std::vector<Step> steps{
        {"the headset appeared while observing", {}, &headset, &speakers},
        {"the speakers were chosen while processing", [&] { choose(HeadlessPipeWire::kSpeakers); }, &speakers, &headset},
        {"the headset was chosen while processing", [&] { choose(kHeadset); }, &headset, &speakers},
        {"the headset went while processing", [&] { run({"pw-cli", "destroy", kHeadset}); }, &speakers, nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        if (step.make) {
            step.make();
            EXPECT_TRUE(settleUntil([&] { return !controller.hasVerifiedExternalAudio(); }, 10));
        }
        EXPECT_TRUE(settleUntil([&] { return controller.hasVerifiedExternalAudio(); }, 40))
            << controller.externalConnectionStatus().detail << "\n" << stage.logText();
        EXPECT_TRUE(settleAtLevel(*step.heard, kToneRms, 0.03)) << "taken over on the new route: " << step.heard->rms();
        if (step.silent) {
            EXPECT_LT(step.silent->rms(), 0.01) << "nothing left on the old route";
        }
        ASSERT_FALSE(controller.externalReleaseBlocked()) << stage.logText();
    }
    EXPECT_EQ(stage.logText().find("未确认"), std::string::npos) << stage.logText();
    controller.setAssistanceEnabled(false);
    ASSERT_TRUE(settleUntil([&] { return !controller.externalSource().has_value(); }, 10));
    EXPECT_EQ(controller.externalConnectionStatus().phase, Phase::idle) << stage.logText();
    EXPECT_TRUE(settleAtLevel(speakers, kToneRms, 0.03)) << "mpv plays on its own output: " << speakers.rms();
    HeadlessPipeWire::stop(mpv);
}

// The only output is a sink made at run time with pw-cli, without driver or session priority: the
// graph runs it from the dummy driver, and our private sink ranks equal to it unless we rank it lower.
// Music mode takes mpv over there and keeps it.
TEST(SoundOnPipeWire, musicModeTakesOverOnASinkMadeAtRunTimeWithoutPriorities) {
    constexpr const char* kSink = "quorvin-test-plain-sink";
    SoundStage stage(false, false);
    ASSERT_EQ(stage.graph.failure(), "");
    const auto system = platform::audio::defaultAudioSystem();  // held: the process shares it only while someone does
    const auto isDefault = [&](const std::string& name) {
        const auto device = system->defaultOutputDevice();
        return device.ok() && system->deviceUID(device.value).value == name;
    };
    ASSERT_GT(stage.graph.spawn({"pw-cli", "create-node", "adapter",
                                 std::string("{ factory.name=support.null-audio-sink node.name=") + kSink +
                                     " media.class=Audio/Sink object.linger=true audio.position=[FL FR] }"},
                                "pw-cli-create.log"),
              0);
    ASSERT_GT(stage.graph.spawn({"pw-cli", "destroy", HeadlessPipeWire::kSpeakers}, "pw-cli-destroy.log"), 0);
    ASSERT_TRUE(settleUntil([&] { return isDefault(kSink); }, 10));
    SinkMonitor monitor(kSink);
    ASSERT_TRUE(monitor.connected());
    const pid_t mpv = stage.graph.spawn({"mpv", "--no-video", "--no-config", "--ao=pipewire", "--loop-file=inf",
                                         stage.graph.writeTone(440, kToneAmplitude, 60)},
                                        "mpv.log");
    ASSERT_GT(mpv, 0);
    ASSERT_TRUE(stage.followMpv(mpv));
    AudioController controller(true, false, true, stage.soundDependencies());
    controller.setAssistanceEnabled(true);
    EXPECT_TRUE(settleUntil([&] { return controller.hasVerifiedExternalAudio(); }, 20))
        << controller.externalConnectionStatus().detail << "\n" << stage.logText();
    EXPECT_TRUE(settleAtLevel(monitor, kToneRms, 0.03)) << "taken over: " << monitor.rms();
    settleUntil([] { return false; }, 3);
    EXPECT_TRUE(controller.hasVerifiedExternalAudio()) << stage.logText();
    EXPECT_EQ(stage.logText().find("运行失败"), std::string::npos) << stage.logText();
    HeadlessPipeWire::stop(mpv);
}

}  // namespace
}  // namespace quorvin::testing
