// The guide player on a private headless PipeWire: its own playback stream reaches the speakers,
// and in podcast mode the song falls to its background gain under the narration.
#include "app/guide/ExperienceEngine.h"
#include "app/guide/ExperiencePlayer.h"
#include "tests/app/guide/GuideFakes.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"
#include "tests/common/BuildTree.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

using namespace quorvin::guide;
using namespace quorvin::guide::testing;
using quorvin::handoff::MediaMode;
using quorvin::testing::HeadlessPipeWire;
using quorvin::testing::SinkMonitor;

namespace {

class ExperiencePlayerOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(graph.failure(), ""); }

    // A real player on the real engine; only time, background work and the preview controller are
    // driven by the test.
    std::unique_ptr<ExperiencePlayer> makePlayer(std::function<std::optional<std::string>(const std::string&)> resource) {
        ExperiencePlayer::Dependencies d;
        d.audible = true;
        d.clock = [time = time] { return time->now; };
        d.scheduler = std::make_unique<FakeScheduler>(time);
        d.engine = makePipeWireExperienceEngine();
        d.effects = std::make_unique<FakeEffects>(std::make_shared<EffectsLog>());
        d.language = "en";
        d.systemVersion = "Test";
        d.resource = std::move(resource);
        return std::make_unique<ExperiencePlayer>(std::move(d));
    }

    HeadlessPipeWire graph;
    std::shared_ptr<GuideTime> time = std::make_shared<GuideTime>();
};

TEST_F(ExperiencePlayerOnPipeWire, theSampleSongReachesTheSpeakers) {
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.connected());
    auto player = makePlayer([](const std::string& name) -> std::optional<std::string> {
        return (quorvin::testing::sourceRoot() / "resources/guide" / name).string();
    });
    player->startMusic();
    time->runWork();
    ASSERT_TRUE(player->playing()) << player->errorText().toStdString();
    bool heard = false;
    for (int i = 0; i < 100 && !heard; ++i) {
        monitor.waitWindows(1, 2.0);
        heard = monitor.rms() > 0.01;
    }
    EXPECT_TRUE(heard) << "level " << monitor.rms();
    time->advance(0.05);
    EXPECT_TRUE(player->guideReady());
    EXPECT_GT(player->elapsed(), 0);

    player->stop();
    EXPECT_TRUE(monitor.waitLevel(0, 0.001)) << "after stop: " << monitor.rms();
}

// The audio server restarts while the sample plays (an upgrade restarts the user's service): the
// engine connects to the new server by itself and the sample is heard again.
TEST_F(ExperiencePlayerOnPipeWire, theSampleSongIsHeardAgainAfterTheAudioServerRestarts) {
    const auto song = graph.writeTone(440, 0.5, 60);
    auto player = makePlayer([&](const std::string&) -> std::optional<std::string> { return song; });
    player->startMusic();
    time->runWork();
    ASSERT_TRUE(player->playing()) << player->errorText().toStdString();
    // Heard within ten seconds.
    const auto heard = [] {
        SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            monitor.waitWindows(1, 0.5);
            if (monitor.rms() > 0.1) return true;
        }
        return false;
    };
    ASSERT_TRUE(heard());

    graph.stopServer();
    ASSERT_TRUE(graph.startServer());
    EXPECT_TRUE(heard()) << "the sample did not come back on the new server";
    player->stop();
}

TEST_F(ExperiencePlayerOnPipeWire, inPodcastModeTheSongFallsUnderTheNarration) {
    constexpr double kSongAmplitude = 0.5, kNarrationAmplitude = 0.2;
    const auto song = graph.writeTone(440, kSongAmplitude, 2.0);
    const auto narration = graph.writeTone(660, kNarrationAmplitude, 2.0);
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    auto player = makePlayer([&](const std::string& name) -> std::optional<std::string> {
        return name == ExperiencePlayer::songResourceName() ? song : narration;
    });
    player->startMusic();
    time->runWork();
    ASSERT_TRUE(player->playing()) << player->errorText().toStdString();
    const double songRms = kSongAmplitude / std::sqrt(2.0);
    EXPECT_TRUE(monitor.waitLevel(songRms, 0.02)) << "song alone: " << monitor.rms();

    player->applyDemoPolicy({MediaMode::podcast, true, true, false, false});
    time->runWork();   // the narration decodes
    time->advance(0.5);   // the 0.4 s ramp runs on the player's timeline
    ASSERT_TRUE(player->narrationPlaying());
    EXPECT_FLOAT_EQ(player->musicBackgroundGain(), ExperiencePlayer::kPodcastSongGain);
    // Two tones of different pitch: their powers add.
    const double underNarration = std::sqrt(std::pow(kSongAmplitude * ExperiencePlayer::kPodcastSongGain, 2) +
                                            std::pow(kNarrationAmplitude, 2)) / std::sqrt(2.0);
    EXPECT_TRUE(monitor.waitLevel(underNarration, 0.01)) << "under the narration: " << monitor.rms();

    player->applyDemoPolicy({MediaMode::music, true, false, false, false});
    time->advance(0.5);
    EXPECT_TRUE(monitor.waitLevel(songRms, 0.02)) << "back to music: " << monitor.rms();
}

// The graph's only output goes away (as a headset is unplugged) before the guide starts: the
// player's stream has nothing to play to and never renders. The guide learns within seconds that
// the output is unavailable instead of preparing for good.
TEST_F(ExperiencePlayerOnPipeWire, withoutAnOutputDeviceThePlayerReportsTheOutputWithinSeconds) {
    const auto speakersListed = [] {
        std::string nodes;
        if (FILE* list = ::popen("pw-cli ls Node 2>/dev/null", "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, list)) > 0;) nodes.append(chunk, n);
            ::pclose(list);
        }
        return nodes.find(HeadlessPipeWire::kSpeakers) != std::string::npos;
    };
    ASSERT_TRUE(speakersListed());
    ASSERT_EQ(std::system((std::string("pw-cli destroy ") + HeadlessPipeWire::kSpeakers + " >/dev/null 2>&1").c_str()), 0);
    for (int i = 0; i < 100 && speakersListed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(speakersListed());

    auto player = makePlayer([](const std::string& name) -> std::optional<std::string> {
        return (quorvin::testing::sourceRoot() / "resources/guide" / name).string();
    });
    player->startMusic();
    time->runWork();
    ASSERT_TRUE(player->playing()) << player->errorText().toStdString();
    // The player's clock follows the real one, so the real stream has the whole wait to render.
    for (int i = 0; i < 100 && !player->error(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        time->advance(0.05);
    }
    EXPECT_EQ(player->error(), std::optional<std::string>(ExperiencePlayer::kOutputUnavailableText));
    EXPECT_FALSE(player->guideReady());
    EXPECT_FALSE(player->playing());
}

}  // namespace
