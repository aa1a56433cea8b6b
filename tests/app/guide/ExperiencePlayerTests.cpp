/*
 * Runs ExperiencePlayer in a Rig where time, background work and sound move only when the test
 * says so, and checks its state, error texts and timing. runWork() runs queued jobs, advance()
 * moves the clock and the timers, render() makes frames count as played, and the stored deliveries
 * answer narration loads. An audible test starts the music, runs the work, then renders and
 * advances; a silent player has its song ready straight after startMusic(). After a delivery
 * another runWork() is needed, because the cache write comes before the narration is handed over.
 */
#include "app/guide/ExperiencePlayer.h"
#include "app/guide/FakeExperienceEngine.h"
#include "app/guide/NarrationCache.h"
#include "tests/app/guide/GuideFakes.h"

#include <QCoreApplication>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <sndfile.h>

using namespace quorvin::guide;
using namespace quorvin::guide::testing;
using quorvin::handoff::MediaMode;
using quorvin::sound::AudioSnapshot;
using quorvin::sound::SnapshotParameters;
namespace fs = std::filesystem;

namespace {

// A short stereo tone file standing in for the bundled song.
std::string writeToneFile(const std::string& path, double seconds, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // Two interleaved floats per frame: 0.5 s at 44100 Hz gives 22050 frames and 44100 samples.
    std::vector<float> samples(std::size_t(seconds * rate) * 2);
    for (std::size_t i = 0; i < samples.size() / 2; ++i) {
        samples[2 * i] = samples[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / rate));
    }
    // sf_writef_float counts frames, not samples, hence the division by the two channels.
    sf_writef_float(file, samples.data(), sf_count_t(samples.size() / 2));
    sf_close(file);
    return path;
}

using quorvin::platform::audio::PCMBuffer;

// A constant signal, since the tests look at its length only: 4800 frames at 48000 Hz come back as
// 0.1 s and 9600 as 0.2 s, which tells deliveries apart.
SharedPCMBuffer narration(std::uint32_t frames, double rate = 48000) {
    auto buffer = PCMBuffer::make(rate, 2, frames);
    std::fill(buffer.samples.begin(), buffer.samples.end(), 0.25f);
    buffer.frameLength = frames;
    return std::make_shared<const PCMBuffer>(std::move(buffer));
}

// One player with every seam faked: clock and timers, background work, engine, preview controller,
// bundle resources and (when asked) a narration loader whose deliveries the test controls.
struct Rig {
    struct Options {
        bool audible = false;
        bool withLoader = false;
        bool muted = false;
        std::string language = "zh-Hans";
    };

    std::shared_ptr<GuideTime> time = std::make_shared<GuideTime>();
    std::shared_ptr<EffectsLog> effects = std::make_shared<EffectsLog>();
    // Owned by the player, so it is valid only while the player lives.
    FakeExperienceEngine* engine = nullptr;
    std::string folder;
    int songLookups = 0;
    bool songMissing = false;
    int loaderCalls = 0;
    // One entry per loader call, in call order. Entries stay after use, so a test can answer an
    // old load a second time.
    std::vector<ExperiencePlayer::NarrationDelivery> deliveries;
    std::unique_ptr<ExperiencePlayer> player;

    explicit Rig(Options options) {
        // mkdtemp replaces the X characters in place, so the name has to be a writable array.
        char pattern[] = "/tmp/quorvin-guide-player-XXXXXX";
        folder = mkdtemp(pattern);
        writeToneFile(folder + "/" + ExperiencePlayer::songResourceName(), 0.5, 44100);
        // The file name depends on the language, so this must be the same language that goes into
        // d.language below.
        writeToneFile(folder + "/" + ExperiencePlayer::narrationResourceName(options.language), 0.25, 48000);
        auto fakeEngine = std::make_unique<FakeExperienceEngine>();
        // Taken before the unique_ptr moves into the dependencies, after which fakeEngine is
        // empty.
        engine = fakeEngine.get();
        ExperiencePlayer::Dependencies d;
        d.audible = options.audible;
        d.muted = options.muted;
        d.narrationCacheDirectory = folder + "/cache";
        if (options.withLoader) {
            // Stores the callback without calling it, so a load stays open until the test delivers
            // a buffer, or null for a failure.
            d.narrationLoader = [this](ExperiencePlayer::NarrationDelivery deliver) {
                ++loaderCalls;
                deliveries.push_back(std::move(deliver));
            };
        }
        d.clock = [time = time] { return time->now; };
        d.scheduler = std::make_unique<FakeScheduler>(time);
        d.engine = std::move(fakeEngine);
        d.effects = std::make_unique<FakeEffects>(effects);
        d.language = options.language;
        d.systemVersion = "Test OS 1";
        d.resource = [this](const std::string& name) -> std::optional<std::string> {
            if (name == ExperiencePlayer::songResourceName()) {
                // Counted before the missing check, so a failed lookup counts as well.
                ++songLookups;
                if (songMissing) return std::nullopt;
            }
            return folder + "/" + name;
        };
        player = std::make_unique<ExperiencePlayer>(std::move(d));
    }
    ~Rig() {
        // The player goes before the folder and the other members, because its dependencies
        // capture this and its files lie in the folder.
        player.reset();
        fs::remove_all(folder);
    }
    std::string cacheFile() const {
        // The directory and the system version must match those given to the player in the
        // constructor, or the tests would look at a different file.
        return narrationCacheFile(folder + "/cache", "Test OS 1", kInjectedNarrationSourceID);
    }
    void policy(MediaMode mode, bool music, bool narrationWanted, bool workVisible = false) {
        // Each call sends a complete policy, so leaving out workVisible sets it back to false.
        player->applyDemoPolicy({mode, music, narrationWanted, false, workVisible});
    }
};

TEST(ExperiencePlayer, aSilentPlayerRunsOnItsClockWithTheNominalLengths) {
    for (const auto& [language, nominal] : {std::pair{"zh-Hans", 99.08}, std::pair{"en", 78.44}}) {
        Rig rig({.language = language});
        auto& p = *rig.player;
        // The nominal length for the language is there before anything is started or loaded.
        EXPECT_EQ(p.narrationDuration(), nominal);
        p.startMusic();
        EXPECT_TRUE(p.prepared());
        EXPECT_TRUE(p.playing());
        EXPECT_TRUE(p.guideReady());
        EXPECT_EQ(p.duration(), 186.6);
        rig.time->advance(190.0);
        // The song loops: 190.0 s is 3.4 s past the end of a 186.6 s song, so elapsed() starts
        // over instead of stopping at the end.
        EXPECT_NEAR(p.elapsed(), 190.0 - 186.6, 0.06);
        EXPECT_EQ(rig.engine->starts, 0);   // no sound without audio
    }
}

TEST(ExperiencePlayer, twoStartsWhileTheSongLoadsMakeOneLoad) {
    Rig rig({.audible = true});
    auto& p = *rig.player;
    p.startMusic();
    p.startMusic();
    EXPECT_TRUE(p.preparing());
    EXPECT_FALSE(p.prepared());
    // runWork() returns how many jobs it ran; a single one shows that the second start joined the
    // load already queued.
    EXPECT_EQ(rig.time->runWork(), 1);
    EXPECT_EQ(rig.songLookups, 1);
    EXPECT_TRUE(p.prepared());
    EXPECT_TRUE(p.playing());
    EXPECT_FALSE(p.preparing());
    EXPECT_NEAR(p.duration(), 0.5, 1e-4);   // resampled from 44.1 kHz, length kept
    EXPECT_EQ(rig.engine->starts, 1);
    EXPECT_FALSE(p.guideReady());           // not before the song has really rendered
    // 480 frames at 48 kHz are 0.01 s. The clock then moves 0.05 s so that the player notices
    // them, yet elapsed() reads 0.01: an audible player takes its position from rendered frames,
    // not from the clock.
    rig.engine->render(480);
    rig.time->advance(0.05);
    EXPECT_TRUE(p.guideReady());
    EXPECT_NEAR(p.elapsed(), 0.01, 1e-9);

    p.startMusic();   // prepared: only the policy again
    EXPECT_EQ(rig.time->runWork(), 0);
    EXPECT_EQ(rig.songLookups, 1);
}

TEST(ExperiencePlayer, loadFailuresPublishTheirTexts) {
    {
        Rig rig({.audible = true});
        rig.songMissing = true;
        rig.player->startMusic();
        rig.time->runWork();
        EXPECT_EQ(rig.player->error(), std::string(ExperiencePlayer::kSongMissingText));
        EXPECT_FALSE(rig.player->prepared());
        rig.songMissing = false;   // the retry is another start
        rig.player->startMusic();
        // The old error goes as soon as the new start is made, before its load has run.
        EXPECT_FALSE(rig.player->error());
        rig.time->runWork();
        EXPECT_TRUE(rig.player->playing());
    }
    {
        Rig rig({.audible = true});
        // Here the song loads but the engine refuses to start. The player must then drop back to
        // unprepared and stop the engine, so that a later start begins afresh.
        rig.engine->startSucceeds = false;
        rig.player->startMusic();
        rig.time->runWork();
        EXPECT_EQ(rig.player->error(), std::string(ExperiencePlayer::kOutputUnavailableText));
        EXPECT_FALSE(rig.player->prepared());
        EXPECT_FALSE(rig.player->playing());
        EXPECT_GE(rig.engine->stops, 1);
        rig.time->advance(1);
        EXPECT_FALSE(rig.player->guideReady());
    }
}

// Without a device in the audio graph the output takes the song and never plays a frame of it; the
// guide would show "正在准备" for good. A song that plays without sounding for a few seconds counts
// as an output that cannot start; a paused song waits for nothing.
TEST(ExperiencePlayer, aSongThatNeverSoundsReportsTheOutputWithinSeconds) {
    const auto outputUnavailable = std::optional<std::string>(ExperiencePlayer::kOutputUnavailableText);
    {
        Rig rig({.audible = true});
        auto& p = *rig.player;
        p.startMusic();
        rig.time->runWork();
        ASSERT_TRUE(p.playing());
        // Stops 0.1 s short of the limit; the next step ends 0.1 s beyond it, so the error has to
        // appear between the two.
        rig.time->advance(ExperiencePlayer::kFirstRenderSeconds - 0.1);
        EXPECT_FALSE(p.error());
        rig.time->advance(0.2);
        EXPECT_EQ(p.error(), outputUnavailable);
        EXPECT_FALSE(p.playing());
        EXPECT_FALSE(p.prepared());
        EXPECT_FALSE(p.preparing());
        EXPECT_GE(rig.engine->stops, 1);

        // The retry is another start; an output that plays is kept however long it runs.
        p.startMusic();
        rig.time->runWork();
        EXPECT_FALSE(p.error());
        rig.time->advance(ExperiencePlayer::kFirstRenderSeconds - 0.5);
        // The first frames come 0.5 s before the retry's limit. Nothing more is rendered in the 10
        // s after that, so one render is enough to end the wait for good.
        rig.engine->render(480);
        rig.time->advance(10);
        EXPECT_TRUE(p.guideReady());
        EXPECT_FALSE(p.error());
    }
    {
        Rig rig({.audible = true});
        auto& p = *rig.player;
        p.startMusic();
        rig.time->runWork();
        rig.policy(MediaMode::video, false, false);  // the song pauses at once
        rig.time->advance(10);
        EXPECT_FALSE(p.error());
        rig.policy(MediaMode::music, true, false);
        ASSERT_TRUE(p.playing());
        // The 10 s spent paused raised no error, but once the song plays again without sounding,
        // the limit applies as it does after a start.
        rig.time->advance(ExperiencePlayer::kFirstRenderSeconds + 0.1);
        EXPECT_EQ(p.error(), outputUnavailable);
    }
}

TEST(ExperiencePlayer, podcastTurnsTheSongDownWithinTheRampAndBackUp) {
    Rig rig({});
    auto& p = *rig.player;
    p.startMusic();
    rig.policy(MediaMode::podcast, true, true);
    EXPECT_TRUE(p.narrationPlaying());
    // Halfway through the 0.4 s ramp the gain must lie strictly between its two ends, which rules
    // out a jump.
    rig.time->advance(0.2);
    EXPECT_GT(p.musicBackgroundGain(), 0.12f);
    EXPECT_LT(p.musicBackgroundGain(), 1.0f);
    rig.time->advance(0.22);   // the ramp ends at the first pass after 0.4 s
    EXPECT_FLOAT_EQ(p.musicBackgroundGain(), 0.12f);
    // Volume 0 belongs to the song and volume 1 to the narration; the ramp may touch the first
    // only.
    EXPECT_FLOAT_EQ(rig.engine->volumes[0], 0.12f);
    EXPECT_FLOAT_EQ(rig.engine->volumes[1], 1.0f);   // the narration keeps its level

    rig.policy(MediaMode::music, true, false);
    EXPECT_FALSE(p.narrationPlaying());
    rig.time->advance(0.42);
    EXPECT_FLOAT_EQ(p.musicBackgroundGain(), 1.0f);
}

TEST(ExperiencePlayer, theNarrationSoundsOnlyWhileTheSongPlays) {
    Rig rig({});
    auto& p = *rig.player;
    rig.policy(MediaMode::podcast, true, true);   // before any start: no narration load
    EXPECT_FALSE(p.narrationPrepared());
    p.startMusic();
    // The policy given before the start was remembered, so no second one is needed for the
    // narration to begin.
    EXPECT_TRUE(p.narrationPlaying());
    // The narration is still wanted here; it falls silent because the song is paused.
    rig.policy(MediaMode::podcast, false, true);
    EXPECT_FALSE(p.playing());
    EXPECT_FALSE(p.narrationPlaying());
}

TEST(ExperiencePlayer, aFailedNarrationWaitsForTheNextStart) {
    Rig rig({.withLoader = true});
    auto& p = *rig.player;
    rig.policy(MediaMode::podcast, true, true);
    p.startMusic();
    rig.time->runWork();   // cache miss: the loader is asked
    ASSERT_EQ(rig.loaderCalls, 1);
    EXPECT_TRUE(p.preparing());
    EXPECT_FALSE(p.guideReady());
    // A null buffer means the load failed. It must not leave a cache file behind, which a later
    // start would read.
    rig.deliveries.back()(nullptr);
    EXPECT_EQ(p.error(), std::string(ExperiencePlayer::kNarrationFailedText));
    EXPECT_FALSE(fs::exists(rig.cacheFile()));

    // The failure is shown only while the narration is wanted: music mode hides it, and going back
    // to podcast brings it up again without a new load.
    rig.policy(MediaMode::music, true, false);
    EXPECT_FALSE(p.error());
    rig.policy(MediaMode::podcast, true, true);
    EXPECT_EQ(p.error(), std::string(ExperiencePlayer::kNarrationFailedText));
    // Even a direct request does not ask the loader again after a failure; startMusic() is what
    // clears it and allows another try.
    p.prepareNarration();
    rig.time->runWork();
    EXPECT_EQ(rig.loaderCalls, 1);

    p.startMusic();
    EXPECT_FALSE(p.error());
    rig.time->runWork();
    EXPECT_EQ(rig.loaderCalls, 2);
    rig.deliveries.back()(narration(4800));
    rig.time->runWork();   // the cache write, then the delivery
    EXPECT_TRUE(p.narrationPrepared());
    EXPECT_NEAR(p.narrationDuration(), 0.1, 1e-9);
    EXPECT_TRUE(p.narrationPlaying());
    EXPECT_TRUE(p.guideReady());
}

TEST(ExperiencePlayer, aNarrationThatNeverComesTimesOutAfterTwentySeconds) {
    Rig rig({.withLoader = true});
    rig.policy(MediaMode::podcast, true, true);
    rig.player->startMusic();
    rig.time->runWork();
    rig.time->advance(19.9);
    EXPECT_FALSE(rig.player->error());
    // 20.1 s in total, just past the limit of twenty.
    rig.time->advance(0.2);
    EXPECT_EQ(rig.player->error(), std::string(ExperiencePlayer::kNarrationTimeoutText));
    rig.deliveries.back()(narration(100));   // too late: the load was abandoned
    rig.time->runWork();
    EXPECT_FALSE(rig.player->narrationPrepared());
}

TEST(ExperiencePlayer, staleNarrationLoadsAreIgnored) {
    Rig rig({.withLoader = true});
    auto& p = *rig.player;
    rig.policy(MediaMode::podcast, true, true);
    p.startMusic();
    rig.time->runWork();
    p.stop();
    // The load was given up before its buffer came, so not even the cache write is queued. A
    // buffer that arrives before stop() is still written, as a later test shows.
    rig.deliveries.at(0)(narration(100));
    EXPECT_EQ(rig.time->runWork(), 0);   // nothing written, nothing delivered
    EXPECT_FALSE(p.narrationPrepared());

    rig.policy(MediaMode::podcast, true, true);
    p.startMusic();
    rig.time->runWork();
    ASSERT_EQ(rig.deliveries.size(), 2u);
    // A new load is open at this point, so the player has to tell which load a delivery belongs
    // to, not merely whether it is waiting for one.
    rig.deliveries.at(0)(narration(100));   // the older load once more
    rig.time->runWork();
    EXPECT_FALSE(p.narrationPrepared());
    rig.deliveries.at(1)(narration(9600));
    rig.time->runWork();
    EXPECT_TRUE(p.narrationPrepared());
    EXPECT_NEAR(p.narrationDuration(), 0.2, 1e-9);
}

TEST(ExperiencePlayer, theNarrationCacheIsReadBackAndAnEmptyFileIsReplaced) {
    Rig rig({.withLoader = true});
    // The file exists but holds no audio. It has to count as a miss, or the narration would be
    // prepared with nothing to play.
    writeNarrationCache(PCMBuffer::make(48000, 2, 0), rig.cacheFile());   // zero frames
    rig.policy(MediaMode::podcast, true, true);
    rig.player->startMusic();
    rig.time->runWork();
    ASSERT_EQ(rig.loaderCalls, 1);
    rig.deliveries.back()(narration(4800));
    rig.time->runWork();
    ASSERT_TRUE(readCachedNarration(rig.cacheFile()));

    // stop() lets go of the prepared narration, so the next start has to fetch it again and finds
    // the file written above.
    rig.player->stop();
    rig.policy(MediaMode::podcast, true, true);
    rig.player->startMusic();
    rig.time->runWork();
    EXPECT_EQ(rig.loaderCalls, 1);   // from the cache
    EXPECT_TRUE(rig.player->narrationPrepared());
    EXPECT_NEAR(rig.player->narrationDuration(), 0.1, 1e-9);
}

TEST(ExperiencePlayer, anAbandonedLoadStillWritesTheCacheButDeliversNothing) {
    Rig rig({.withLoader = true});
    rig.policy(MediaMode::podcast, true, true);
    rig.player->startMusic();
    rig.time->runWork();
    // The order matters: the buffer arrives first and its write is queued, then stop() abandons
    // the load. The job still saves the audio for a later start, but must not hand it to the
    // stopped player.
    rig.deliveries.back()(narration(4800));   // the write is queued
    rig.player->stop();
    rig.time->runWork();
    EXPECT_TRUE(readCachedNarration(rig.cacheFile()));
    EXPECT_FALSE(rig.player->narrationPrepared());
    EXPECT_FALSE(rig.player->narrationPlaying());
}

TEST(ExperiencePlayer, theLeavingFadeFreezesTheContentAndStopResetsToNeutral) {
    Rig rig({});
    auto& p = *rig.player;
    EXPECT_FALSE(p.beginExitFade());   // nothing plays: no fade, nothing changes
    EXPECT_FALSE(p.exitFadeStarted());
    p.startMusic();
    rig.policy(MediaMode::music, true, false, /*workVisible=*/true);
    EXPECT_EQ(p.snapshot(), AudioSnapshot::cognitiveSpace);
    // Gives the song parameters that differ from neutral, so that the checks below can tell frozen
    // values from reset ones.
    rig.effects->parametersDidChange({-4.5f, 0, 0, 2000, 1});
    EXPECT_TRUE(p.beginExitFade());
    // A repeated call also returns true while the fade runs, and the pending fade is still 38400
    // frames, which is 0.8 s at 48 kHz.
    EXPECT_TRUE(p.beginExitFade());
    EXPECT_EQ(p.musicPresentation().depth().pendingFadeFrames(), 38400);
    rig.policy(MediaMode::podcast, true, true);   // ignored while leaving
    // Neutral parameters arriving during the fade must not be applied: the cutoff stays at 2000
    // until stop().
    rig.effects->parametersDidChange({});
    EXPECT_EQ(p.mode(), MediaMode::music);
    EXPECT_EQ(p.musicPresentation().appliedParameters().lowPassCutoffHz, 2000);

    p.stop();
    EXPECT_EQ(p.mode(), MediaMode::music);
    EXPECT_EQ(p.snapshot(), AudioSnapshot::neutral);
    EXPECT_EQ(p.musicPresentation().appliedParameters(), SnapshotParameters{});
    EXPECT_EQ(p.narrationPresentation().appliedParameters(), SnapshotParameters{});
    EXPECT_FALSE(p.musicPresentation().depth().pendingFadeFrames());
    // stop() also sends the preview controller back to neutral, not just the player's own state.
    EXPECT_EQ(rig.effects->previewed.back(), AudioSnapshot::neutral);
    EXPECT_FLOAT_EQ(p.musicBackgroundGain(), 1.0f);
    EXPECT_FALSE(p.playing());
    EXPECT_FALSE(p.exitFadeStarted());
}

TEST(ExperiencePlayer, aMutedPlayerRunsAtZeroOutput) {
    Rig rig({.audible = true, .muted = true});
    EXPECT_EQ(rig.engine->outputVolume, 0);
    EXPECT_EQ(rig.player->cueOutputGain(), 0);
    // Exactly one volume was sent to the cues, and it was 0, so they are never at full level
    // before the mute takes hold.
    EXPECT_EQ(rig.effects->cueOutputVolumes, std::vector<float>{0});
}

// --- cues ---

TEST(GuideCue, aSilentCompletionCueEndsAfterItsLengthAndItsProgressLingers) {
    Rig rig({});
    auto& p = *rig.player;
    const double start = rig.time->now;
    p.playGuideCue(false);
    EXPECT_EQ(p.guideCuePhase(), ExperiencePlayer::GuideCuePhase::completion);
    EXPECT_EQ(p.guideCueProgress(), (GuideCueProgress{false, start, 3.033, std::nullopt}));
    rig.time->advance(3.0);
    EXPECT_EQ(p.guideCuePhase(), ExperiencePlayer::GuideCuePhase::completion);
    rig.time->advance(0.1);
    EXPECT_EQ(p.guideCuePhase(), ExperiencePlayer::GuideCuePhase::idle);
    ASSERT_TRUE(p.guideCueProgress());
    // The finish is stamped with the moment the cue was due, start + 3.033, although the test's
    // clock already stands at start + 3.1.
    EXPECT_DOUBLE_EQ(*p.guideCueProgress()->finishedAt, start + 3.033);
    rig.time->advance(0.3);
    p.playGuideCue(false);   // a new cue within the linger keeps its own progress
    const auto fresh = p.guideCueProgress();
    // Now 0.667 s after the first cue finished. The clearing of its progress, still outstanding
    // when the second cue began, must not wipe the new one.
    rig.time->advance(0.3);
    EXPECT_EQ(p.guideCueProgress(), fresh);
    // Cancelling removes the progress at once, without the linger that follows a normal end.
    p.cancelGuideCue();
    EXPECT_FALSE(p.guideCueProgress());
}

TEST(GuideCue, cancellingRestoresTheLatestSnapshotTheDemoAskedFor) {
    Rig rig({.audible = true});
    auto& p = *rig.player;
    p.playGuideCue(false);
    rig.policy(MediaMode::music, true, false, /*workVisible=*/true);   // the snapshot moves during the cue
    p.playGuideCue(false);   // cancels the first: restores cognitive space, the new baseline
    EXPECT_EQ(rig.effects->previewed.back(), AudioSnapshot::cognitiveSpace);
    // Completions are stored in the order the cues were played, so entry 0 belongs to the
    // cancelled one. Acting on it would end the second cue early.
    rig.effects->cueCompletions.at(0)(true);   // the older cue's completion is ignored
    EXPECT_EQ(p.guideCuePhase(), ExperiencePlayer::GuideCuePhase::completion);
    // false reports that the cue failed: the player goes idle, publishes the error and keeps the
    // snapshot the demo last asked for.
    rig.effects->cueCompletions.at(1)(false);
    EXPECT_EQ(p.guideCuePhase(), ExperiencePlayer::GuideCuePhase::idle);
    EXPECT_EQ(p.error(), std::string(ExperiencePlayer::kCueFailedText));
    EXPECT_EQ(p.snapshot(), AudioSnapshot::cognitiveSpace);
}

}  // namespace
