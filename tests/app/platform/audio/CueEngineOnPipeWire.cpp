// The cue engine against a real headless PipeWire: what it plays reaches the default output, and a
// change of the default output is reported.

#include "app/platform/audio/PipeWireCueEngine.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace quorvin::platform::audio {
namespace {

using namespace std::chrono_literals;
using quorvin::testing::HeadlessPipeWire;
using quorvin::testing::SinkMonitor;

// A 440 Hz tone at 48 kHz, the same on both channels; one second makes 48000 frames. make() is
// given the room, and `frameLength` is set once the samples are in place.
SharedPCMBuffer sine(double amplitude, double seconds) {
    const auto frames = std::uint32_t(seconds * 48000);
    auto buffer = std::make_shared<PCMBuffer>(PCMBuffer::make(48000, 2, frames));
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float s = float(amplitude * std::sin(2 * M_PI * 440.0 * i / 48000));
        buffer->channel(0)[i] = s;
        buffer->channel(1)[i] = s;
    }
    buffer->frameLength = frames;
    return buffer;
}

TEST(CueEngineOnPipeWire, playsItsPlayersOnTheDefaultOutputAtTheirVolumes) {
    HeadlessPipeWire graph;
    ASSERT_EQ(graph.failure(), "");
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.connected());
    PipeWireCueEngine engine;
    EXPECT_FALSE(engine.isRunning());
    ASSERT_TRUE(engine.start());
    EXPECT_TRUE(engine.isRunning());
    EXPECT_NE(engine.nodeId(), 0u);

    // Looped, so the one-second tone lasts through the level checks below however long they take.
    engine.schedule(2, sine(0.5, 1.0), {true, std::nullopt});
    engine.play(2);
    // A sine of amplitude 0.5 has an RMS of about 0.354. The two volumes below multiply with it:
    // 0.5 × 0.5 × 0.5 leaves amplitude 0.125, an RMS of about 0.088.
    EXPECT_TRUE(monitor.waitLevel(0.5 / std::sqrt(2.0), 0.03)) << "level " << monitor.rms();
    engine.setVolume(2, 0.5f);
    EXPECT_TRUE(monitor.waitLevel(0.25 / std::sqrt(2.0), 0.02)) << "level " << monitor.rms();
    engine.setMainMixerVolume(0.5f);
    EXPECT_TRUE(monitor.waitLevel(0.125 / std::sqrt(2.0), 0.02)) << "level " << monitor.rms();

    engine.stop(2);
    EXPECT_TRUE(monitor.waitLevel(0.0, 0.001)) << "level " << monitor.rms();
    engine.pause();
    EXPECT_FALSE(engine.isRunning());
    ASSERT_TRUE(engine.start()) << "a paused engine starts again";
    // The main volume is still 0.5 from above; back at 1, the next tone is expected at its full
    // 0.4.
    engine.setMainMixerVolume(1.0f);
    engine.setVolume(0, 1.0f);
    const std::uint64_t at = engine.hostTime() + hostTimeForSeconds(0.3);
    engine.schedule(0, sine(0.4, 30.0), {false, at});
    engine.play(0);
    EXPECT_TRUE(monitor.waitLevel(0.4 / std::sqrt(2.0), 0.03)) << "level " << monitor.rms();
    // The level check returns after the tone has reached the monitor, so by then the clock must
    // have passed the scheduled time.
    EXPECT_GE(engine.hostTime(), at) << "a timed cue is not heard before its host time";

    // With nothing to play the stream rests; the next cue wakes it.
    engine.stop(0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(engine.isRunning());
    engine.schedule(1, sine(0.3, 30.0));
    engine.play(1);
    EXPECT_TRUE(monitor.waitLevel(0.3 / std::sqrt(2.0), 0.03)) << "level " << monitor.rms();
}

TEST(CueEngineOnPipeWire, reportsAChangeOfTheDefaultOutput) {
    HeadlessPipeWire graph;
    ASSERT_EQ(graph.failure(), "");
    PipeWireCueEngine engine;
    // Atomic, so the count holds whichever thread calls the handler.
    std::atomic<int> changes{0};
    engine.setConfigurationChangedHandler([&] { changes.fetch_add(1); });
    ASSERT_TRUE(engine.start());
    // Leaves time for a late report caused by starting to show up before the count is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(changes.load(), 0) << "starting is not a change";

    // The session priority of 2000 beats the 1000 of the test speakers, so the session manager
    // should prefer this sink. object.linger keeps the sink in the graph after the pw-cli process
    // that made it has ended.
    const pid_t creator = graph.spawn({"pw-cli", "create-node", "adapter",
                                       "{ factory.name=support.null-audio-sink node.name=quorvin-test-dock "
                                       "media.class=Audio/Sink object.linger=true audio.position=[FL FR] "
                                       "priority.session=2000 }"},
                                      "pw-cli-create.log");
    ASSERT_GT(creator, 0);
    // Polls for up to 400 × 25 ms = 10 s and leaves early at the first report.
    for (int i = 0; i < 400 && changes.load() == 0; ++i) std::this_thread::sleep_for(25ms);
    HeadlessPipeWire::stop(creator);
    EXPECT_GE(changes.load(), 1) << "a new preferred output became the default";
    EXPECT_TRUE(engine.isRunning()) << "the stream follows the default output";
}

}  // namespace
}  // namespace quorvin::platform::audio
