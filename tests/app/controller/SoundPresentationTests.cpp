/*
 * Checks the timing of the sound presentation without real audio and without waiting. A Stage
 * joins one presentation to a fake cue engine, a fake clock and short silent-length buffers, and
 * time moves when a test advances that clock. Parameter frames come back through a callback and
 * are stamped with the fake time, while player calls are read from the fake engine's record. A
 * typical test acts, advances to just before a deadline, then just past it, and compares both
 * sides. Each test builds its own Stages, so no state passes between tests.
 */
#include "app/controller/SoundPresentation.h"
#include "app/platform/audio/FakeCueEngine.h"
#include "tests/app/controller/FakeSoundClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace quorvin::controller {
namespace {

using platform::audio::FakeCueEngine;
using platform::audio::PCMBuffer;
using Kind = FakeCueEngine::Call::Kind;
using testing::FakeSoundClock;

// The defaults match the 48 kHz stereo format that event cues require; a test passes another rate
// to get a refusal. 480 frames at 48 kHz last 10 ms, so the delays of up to three seconds measured
// below come from the presentation's own schedule and not from the length of a sound.
SharedPCMBuffer sound(double rate = 48000, std::uint32_t channels = 2) {
    auto buffer = std::make_shared<PCMBuffer>(PCMBuffer::make(rate, channels, 480));
    buffer->frameLength = 480;
    return buffer;
}

// One parameter set as the callback delivered it, with the fake clock's time at that moment. Tests
// use the time to prove when a movement began or ended.
struct Frame {
    double time;
    SnapshotParameters parameters;
};

// The presentation on a fake engine and clock, with every bundled sound present unless removed, and
// a record of what reached the hooks.
struct Stage {
    // The member initialisers have already made the clock when this body runs, so it can be handed
    // to the presentation. The callbacks capture this, so a Stage has to stay where it was built.
    // Passing live as false gives the private controller on which previews work; passing
    // assistance as false starts with the sound switched off.
    explicit Stage(bool live = true, bool assistance = true) {
        for (const char* name : {"completion-cue", "question-cue", "error-cue", "water-entry", "water-exit", "water-rise",
                                 "underwater-ambience"})
            sounds[name] = sound();
        auto fake = std::make_unique<FakeCueEngine>();
        // Taken before the move below, because the presentation owns the engine afterwards. The
        // pointer is valid as long as the presentation lives.
        engine = fake.get();
        presentation = std::make_unique<SoundPresentation>(
            std::move(fake), clock,
            [this](std::string_view name, std::string_view) {
                // The map is read at each request, so a test can erase or replace a cue's sound
                // after construction and the next cue meets the change. A missing name gives a
                // null buffer.
                const auto it = sounds.find(std::string(name));
                return it == sounds.end() ? nullptr : it->second;
            },
            live, assistance);
        presentation->presentationParametersDidChange = [this](const SnapshotParameters& p) {
            frames.push_back({clock->now(), p});
        };
        // Counts each call whatever its argument, so a test can tell that a stop did not happen as
        // well as that it happened once.
        presentation->hooks.stopExternalSession = [this](bool) {
            ++externalStops;
            return true;
        };
        presentation->hooks.setAutomaticSourceEnabled = [this](bool on) { following.push_back(on); };
        presentation->attachCueNodes();
        presentation->observeCueEngineConfiguration();
        presentation->preloadWaterSounds();
    }

    SoundPresentation& operator*() { return *presentation; }
    SoundPresentation* operator->() { return presentation.get(); }
    void advance(double seconds) { clock->advance(seconds); }
    // Needs at least one recorded frame: back() on an empty vector is undefined. Tests that expect
    // no movement check frames.empty() instead.
    const SnapshotParameters& last() const { return frames.back().parameters; }
    // Both ends are included. The 1e-9 margin keeps a frame that falls on a boundary from being
    // lost to floating-point rounding in the summed clock steps.
    std::vector<Frame> framesBetween(double from, double to) const {
        std::vector<Frame> out;
        for (const auto& f : frames)
            if (f.time >= from - 1e-9 && f.time <= to + 1e-9) out.push_back(f);
        return out;
    }
    // The player calls recorded since `mark` for one player.
    std::vector<Kind> callsOf(std::uint32_t player, std::size_t mark = 0) const {
        // The mark is an earlier value of engine->calls.size(). Taking it just before an action
        // leaves out the calls made by the setup, and the order of the remaining calls is kept.
        std::vector<Kind> out;
        for (std::size_t i = mark; i < engine->calls.size(); ++i)
            if (engine->calls[i].player == player) out.push_back(engine->calls[i].kind);
        return out;
    }

    std::shared_ptr<FakeSoundClock> clock = std::make_shared<FakeSoundClock>();
    std::map<std::string, SharedPCMBuffer> sounds;
    // Not owned; it points into the presentation below.
    FakeCueEngine* engine = nullptr;
    std::unique_ptr<SoundPresentation> presentation;
    std::vector<Frame> frames;
    std::vector<bool> following;
    int externalStops = 0;
};

// The earcon player is shared: event cues, the permission sound and the water-exit sound all go
// through it, so a stop there cuts whichever is running. The rise and the ambience have players of
// their own and can sound beside it.
constexpr auto kEarcon = SoundPresentation::kEarconPlayer;
constexpr auto kRise = SoundPresentation::kWaterRisePlayer;
constexpr auto kAmbience = SoundPresentation::kWaterAmbiencePlayer;

// ------------------------------------------------------------------ snapshots and transitions

TEST(SoundPresentation, ignoresSnapshotsAndCuesWhileAssistanceIsOff) {
    Stage stage(true, false);
    stage->applySnapshot(AudioSnapshot::cognitiveSpace);
    std::optional<bool> reported;
    // A refused cue still answers its callback, with false, so a caller waiting for the report is
    // not left hanging. The permission cue after it has no callback, which must be accepted too.
    stage->playCue(Earcon::completion, [&](bool played) { reported = played; });
    stage->playCue(Earcon::permission);
    stage.advance(3);
    EXPECT_EQ(stage->selectedSnapshot(), AudioSnapshot::neutral);
    EXPECT_TRUE(stage.frames.empty());
    EXPECT_EQ(reported, false);
    EXPECT_TRUE(stage.engine->calls.empty());
    EXPECT_EQ(stage.engine->starts, 0);
}

TEST(SoundPresentation, movesToTheSnapshotsTargetAndPublishesItOnlyAtTheEnd) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::cognitiveSpace);
    EXPECT_EQ(stage->selectedSnapshot(), AudioSnapshot::cognitiveSpace) << "published before any frame";
    stage.advance(1.0);
    EXPECT_EQ(stage->renderedParameters(), kNeutralTarget);
    // Halfway through the 2 s transition the eased gain is near half of the -4.5 dB target, about
    // -2.25 dB, which lies inside the two bounds. The rendered parameters are still neutral here
    // because they change when the transition completes.
    const float midway = stage.last().gainDB;
    EXPECT_LT(midway, -1.5f);
    EXPECT_GT(midway, -3.0f);
    stage.advance(1.1);
    EXPECT_EQ(stage.last(), kBackgroundTarget);
    EXPECT_EQ(stage->renderedParameters(), kBackgroundTarget);
    const auto frames = stage.framesBetween(0, 2.1);
    // 2.0 / 0.016 is 125 frames; the margin of 3 allows for the extra frames at the start and the
    // end.
    EXPECT_NEAR(double(frames.size()), 2.0 / 0.016, 3) << "one frame every 16 ms";
}

TEST(SoundPresentation, aChangeMidTransitionRestartsFromTheLastFrameWithTheNewPairsLength) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::cognitiveSpace);
    stage.advance(1.0);
    const SnapshotParameters reached = stage.last();
    stage->applySnapshot(AudioSnapshot::neutral);
    stage.advance(0.001);
    // The first frame of the new transition has zero progress and so repeats the reached values
    // exactly. Starting from the old target or from neutral would make an audible jump.
    EXPECT_EQ(stage.last(), reached) << "the new transition starts where the old one stopped";
    // 1.901 s after the change the 2 s are not over; the 0.2 s added below go past them. A length
    // shortened to the distance still to cover would already have arrived here.
    stage.advance(1.9);
    EXPECT_NE(stage.last(), kNeutralTarget) << "neutral from cognitiveSpace takes the full 2 s";
    EXPECT_EQ(stage->renderedParameters(), kNeutralTarget) << "nothing published by the cancelled transition";
    stage.advance(0.2);
    EXPECT_EQ(stage.last(), kNeutralTarget);
}

TEST(SoundPresentation, sinksAfterTheEntryDelayAndLeavingEarlyGivesNoFrameIntoTheWater) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::underwater);
    EXPECT_TRUE(stage->isSubmerged());
    stage.advance(0.3);
    EXPECT_TRUE(stage.frames.empty()) << "no frame before 0.58 s";
    // Leaving at 0.3 s comes before the 0.58 s entry delay ends, so the pending descent has to be
    // cancelled. The surfacing then starts at 0.3 + 0.72 = 1.02 s, and as nothing had moved it
    // runs from neutral to neutral.
    stage->applySnapshot(AudioSnapshot::neutral);
    EXPECT_FALSE(stage->isSubmerged());
    stage.advance(0.71);
    EXPECT_TRUE(stage.frames.empty()) << "the leaving transition waits 0.72 s";
    stage.advance(0.5);
    ASSERT_FALSE(stage.frames.empty());
    EXPECT_GE(stage.frames.front().time, 0.3 + 0.72 - 1e-9);
    for (const auto& frame : stage.frames) EXPECT_EQ(frame.parameters, kNeutralTarget) << "never moved into the water";

    // Cognitive space and underwater have the same target parameters. The descent still produces
    // frames after its delay, here from 2.1 + 0.58 = 2.68 s, but their values do not change.
    Stage sinking;
    sinking->applySnapshot(AudioSnapshot::cognitiveSpace);
    sinking.advance(2.1);
    sinking->applySnapshot(AudioSnapshot::underwater);
    sinking.advance(0.7);
    const auto frames = sinking.framesBetween(2.1 + 0.58, 2.1 + 0.7);
    ASSERT_FALSE(frames.empty());
    for (const auto& frame : frames) EXPECT_EQ(frame.parameters, kBackgroundTarget) << "equal sets: every frame the same";
    EXPECT_EQ(sinking->renderedParameters(), kBackgroundTarget);
}

TEST(SoundPresentation, surfacingEasesCubicallyOverAQuarterSecondAfterTheExitDelay) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::underwater);
    stage.advance(1.0);
    stage->applySnapshot(AudioSnapshot::neutral);
    stage.advance(0.72 + 0.14);
    // Halfway through 0.28 s, cubic easing has moved 1/8 of the way (smoothstep would be 1/2).
    const float gain = stage.last().gainDB;
    // The expected gain is -4.5 × 0.875 = -3.94 dB. Smoothstep would give -2.25 dB, far outside
    // the 0.35 dB margin, so the check tells the two curves apart while allowing for the 16 ms
    // frame grid.
    EXPECT_NEAR(gain, -4.5f * (1 - 0.125f), 0.35f);
    stage.advance(0.2);
    EXPECT_EQ(stage->renderedParameters(), kNeutralTarget);
}

// ------------------------------------------------------------------ assistance switch, preview

TEST(SoundPresentation, switchingOffFadesToNeutralThenGivesTheSoundBackAndOnAgainCancelsThat) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::cognitiveSpace);
    stage.advance(2.1);
    stage.engine->start();
    stage->setAssistanceEnabled(false);
    EXPECT_EQ(stage->selectedSnapshot(), AudioSnapshot::neutral);
    // Following the automatic source ends at once, while the external session is stopped only
    // after the fade. The order keeps the music from jumping when it is given back.
    EXPECT_EQ(stage.following, std::vector<bool>{false});
    stage.advance(0.2);
    stage->setAssistanceEnabled(true);
    // Runs well past the 0.35 s deadline of the first switch-off. A stop that was still pending
    // would fire in this stretch and show in the counters.
    stage.advance(1.0);
    EXPECT_EQ(stage.externalStops, 0) << "switched on within 0.35 s: the stop never happens";
    EXPECT_EQ(stage.engine->pauses, 0);
    EXPECT_EQ(stage.following, (std::vector<bool>{false, true}));

    stage->setAssistanceEnabled(false);
    // The second switch-off is checked at 0.34 s and at 0.39 s, on either side of the 0.35 s
    // deadline.
    stage.advance(0.34);
    EXPECT_EQ(stage.externalStops, 0);
    stage.advance(0.05);
    EXPECT_EQ(stage.last(), kNeutralTarget);
    EXPECT_EQ(stage->renderedParameters(), kNeutralTarget);
    EXPECT_EQ(stage.externalStops, 1);
    EXPECT_EQ(stage.engine->pauses, 1);
}

TEST(SoundPresentation, previewShowsThePresetAtOnceOnlyOnThePrivateController) {
    // The live controller ignores a preview entirely: the snapshot stays, no frame is sent and
    // nothing is stopped.
    Stage live(true);
    live->previewSnapshot(AudioSnapshot::underwater);
    live.advance(1);
    EXPECT_EQ(live->selectedSnapshot(), AudioSnapshot::neutral);
    EXPECT_TRUE(live.frames.empty());
    EXPECT_EQ(live.externalStops, 0);

    Stage guide(false);
    guide->previewSnapshot(AudioSnapshot::cognitiveSpace);
    EXPECT_EQ(guide->selectedSnapshot(), AudioSnapshot::cognitiveSpace);
    // The clock has not been advanced, so this single frame was sent inside the call, without a
    // transition.
    ASSERT_EQ(guide.frames.size(), 1u);
    EXPECT_EQ(guide.last(), kBackgroundTarget);
    EXPECT_EQ(guide->renderedParameters(), kBackgroundTarget);
    EXPECT_EQ(guide.externalStops, 1) << "everything was stopped first";
    EXPECT_EQ(guide.engine->pauses, 1);
}

// ------------------------------------------------------------------ event cues

TEST(SoundPresentation, anEventCueDucksToItsSnapshotsDuckAndRestores) {
    // A duck lowers the gain by 8 dB from the snapshot's own level: 0 - 8 = -8 for neutral and
    // -4.5 - 8 = -12.5 for cognitive space.
    struct Case {
        AudioSnapshot snapshot;
        SnapshotParameters duck;
        SnapshotParameters restored;
    };
    for (const Case c : {Case{AudioSnapshot::neutral, {-8, 0, 0, 11500, 0}, kNeutralTarget},
                         Case{AudioSnapshot::cognitiveSpace, {-12.5f, 0, 0, 2000, 1}, kBackgroundTarget}}) {
        SCOPED_TRACE(std::string(sound::toRaw(c.snapshot)));
        Stage stage;
        stage->applySnapshot(c.snapshot);
        // Lets the 2 s transition finish, so the duck starts from the settled snapshot.
        stage.advance(2.5);
        std::vector<bool> reports;
        stage->playCue(Earcon::completion, [&](bool played) { reports.push_back(played); });
        const double start = stage.clock->now();
        stage.advance(0.3);
        EXPECT_EQ(stage.last(), c.duck);
        EXPECT_EQ(stage.callsOf(kEarcon), (std::vector<Kind>{Kind::stop, Kind::schedule, Kind::play}));
        // This stops 2.733 s after the cue began. The 0.8 s restore runs from 2.233 s to 3.033 s,
        // so the report must still be outstanding; it comes when the music is back, not when the
        // earcon has started.
        stage.advance(1.983 + 0.8 - 0.3 - 0.05);
        EXPECT_TRUE(reports.empty()) << "still restoring";
        stage.clock->advanceTo(start + 3.033 + 0.02);
        EXPECT_EQ(stage.last(), c.restored);
        EXPECT_EQ(stage->renderedParameters(), c.restored);
        EXPECT_EQ(reports, std::vector<bool>{true});
    }
}

TEST(SoundPresentation, aSecondCueOneSecondInReplacesTheFirstWhichNeverRestoresOrReports) {
    Stage stage;
    std::vector<std::string> reports;
    stage->playCue(Earcon::completion, [&](bool played) { reports.push_back(played ? "first true" : "first false"); });
    stage.advance(1.0);
    const SnapshotParameters duck{-8, 0, 0, 11500, 0};
    EXPECT_EQ(stage.last(), duck);
    // Marks the record after the first earcon's calls, so the stop, schedule and play found below
    // belong to the second cue.
    const auto mark = stage.engine->calls.size();
    stage->playCue(Earcon::question, [&](bool played) { reports.push_back(played ? "second true" : "second false"); });
    stage.advance(0.3);
    EXPECT_EQ(stage.last(), duck) << "the second ducks from the first's duck";
    EXPECT_EQ(stage.callsOf(kEarcon, mark), (std::vector<Kind>{Kind::stop, Kind::schedule, Kind::play}))
        << "its earcon cuts the first one's";
    const auto before = stage.frames.size();
    // The clock reaches 4.08 s, past the second cue's end at 1.0 + 3.033 s. The first cue's
    // callback is dropped without a call, not answered with false.
    stage.advance(1.98 + 0.8);
    EXPECT_EQ(reports, std::vector<std::string>{"second true"});
    for (std::size_t i = before; i < stage.frames.size(); ++i)
        EXPECT_LE(stage.frames[i].time, 1.0 + 3.03 + 0.02) << "only the second restores";
    EXPECT_EQ(stage.last(), kNeutralTarget);
}

TEST(SoundPresentation, thePermissionEarconCutsARunningEarconWithoutDuckingAndTheCueStillRestores) {
    Stage stage;
    bool restored = false;
    stage->playCue(Earcon::error, [&](bool played) { restored = played; });
    stage.advance(0.5);
    const auto framesBefore = stage.frames.size();
    const auto mark = stage.engine->calls.size();
    stage->playCue(Earcon::permission);
    EXPECT_EQ(stage.callsOf(kEarcon, mark), (std::vector<Kind>{Kind::stop, Kind::schedule, Kind::play}));
    // The permission sound is the water-entry buffer. Finding it at the front also shows that the
    // stop removed the error cue's buffer from the player.
    EXPECT_EQ(stage.engine->player(kEarcon).scheduled.front().buffer, stage.sounds["water-entry"]);
    EXPECT_EQ(stage.frames.size(), framesBefore) << "no duck of its own";
    // Takes the clock to 3.5 s, past the error cue's end at 3.033 s. The replaced earcon does not
    // cancel the cue's schedule, so the restore and the true report still come.
    stage.advance(3.0);
    EXPECT_TRUE(restored);
    EXPECT_EQ(stage.last(), kNeutralTarget);
}

TEST(SoundPresentation, aCueThatCannotPlayReportsFalseAndNeverLeavesTheMusicDucked) {
    {
        Stage stage;
        stage.sounds.erase("error-cue");
        std::optional<bool> reported;
        stage->playCue(Earcon::error, [&](bool played) { reported = played; });
        // Checked without advancing the clock: the sound is looked up before any duck, so a
        // refused cue leaves the music untouched.
        EXPECT_EQ(reported, false) << "a missing sound is refused at once";
        EXPECT_TRUE(stage.frames.empty());
    }
    {
        Stage stage;
        stage.sounds["question-cue"] = sound(44100);
        std::optional<bool> reported;
        stage->playCue(Earcon::question, [&](bool played) { reported = played; });
        EXPECT_EQ(reported, false) << "a buffer that is not 48 kHz stereo is refused";
    }
    {
        Stage stage;
        stage->applySnapshot(AudioSnapshot::cognitiveSpace);
        stage.advance(2.5);
        // Here the sound is present but the engine will not start, which is found after the duck
        // has begun. The error is set by 0.3 s, and the false report follows within 1.3 s, without
        // the wait of a full cue.
        stage.engine->startSucceeds = false;
        std::optional<bool> reported;
        stage->playCue(Earcon::completion, [&](bool played) { reported = played; });
        stage.advance(0.3);
        EXPECT_EQ(stage->cueEngineError(), std::optional<std::string>(kCueEngineStartFailure));
        stage.advance(1.0);
        EXPECT_EQ(reported, false);
        EXPECT_EQ(stage.last(), kBackgroundTarget) << "the duck was taken back";
        EXPECT_FALSE(stage->eventCueRunning());
        EXPECT_TRUE(stage.callsOf(kEarcon).empty());
    }
}

TEST(SoundPresentation, theRestoreFollowsASnapshotChangeDuringTheCue) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::cognitiveSpace);
    stage.advance(2.5);
    std::optional<bool> reported;
    stage->playCue(Earcon::completion, [&](bool played) { reported = played; });
    stage.advance(1.0);
    // The new snapshot is selected at once, but the running cue keeps control of the parameters.
    // The duck stays at the old snapshot's level, and the restore, which ends 3.033 s after the
    // cue began, goes to the new target.
    stage->applySnapshot(AudioSnapshot::neutral);
    EXPECT_EQ(stage->selectedSnapshot(), AudioSnapshot::neutral);
    stage.advance(0.5);
    EXPECT_EQ(stage.last(), (SnapshotParameters{-12.5f, 0, 0, 2000, 1})) << "no transition of its own meanwhile";
    stage.advance(2.0);
    EXPECT_EQ(stage.last(), kNeutralTarget);
    EXPECT_EQ(reported, true);
}

// ------------------------------------------------------------------ underwater presentation

TEST(SoundPresentation, theAmbienceFadesInAfterTheEntryAndLeavingEarlyOnlySurfaces) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::underwater);
    // The looping buffer is prepared on entry and playback begins about 0.7 s later, so leaving
    // before then needs no more than a stop.
    EXPECT_EQ(stage.callsOf(kAmbience), (std::vector<Kind>{Kind::stop, Kind::schedule})) << "scheduled, not started";
    EXPECT_TRUE(stage.engine->player(kAmbience).scheduled.front().options.loops);
    stage.advance(0.69);
    EXPECT_FALSE(stage.engine->isPlaying(kAmbience));
    stage.advance(0.02);
    EXPECT_TRUE(stage.engine->isPlaying(kAmbience));
    stage.advance(0.65);
    EXPECT_FLOAT_EQ(stage.engine->volume(kAmbience), 0.5f);

    Stage early;
    early->applySnapshot(AudioSnapshot::underwater);
    early.advance(0.4);
    // Setting the engine's time by hand gives the scheduled host times a known base. Both sounds
    // are placed relative to the moment of leaving, the rise 30'000'000 after the exit sound.
    const std::uint64_t hostTime = early.engine->now = 7'000'000'000ull;
    early->applySnapshot(AudioSnapshot::neutral);
    early.advance(2.0);
    EXPECT_EQ(early.callsOf(kAmbience), (std::vector<Kind>{Kind::stop, Kind::schedule, Kind::stop}))
        << "the ambience never plays, the cut only stops it";
    EXPECT_EQ(early.engine->volume(kAmbience), 0.0f);
    const auto& earcon = early.engine->player(kEarcon).scheduled;
    const auto& rise = early.engine->player(kRise).scheduled;
    ASSERT_EQ(earcon.size(), 1u);
    ASSERT_EQ(rise.size(), 1u);
    EXPECT_EQ(earcon[0].buffer, early.sounds["water-exit"]);
    EXPECT_EQ(earcon[0].options.atHostTime, hostTime + 543'000'000ull);
    EXPECT_EQ(rise[0].options.atHostTime, hostTime + 573'000'000ull);
    EXPECT_TRUE(early.engine->isPlaying(kEarcon));
    EXPECT_TRUE(early.engine->isPlaying(kRise));
}

TEST(SoundPresentation, leavingSwellsTheAmbienceAndCutsIt) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::underwater);
    stage.advance(2.0);
    stage->applySnapshot(AudioSnapshot::cognitiveSpace);
    stage.advance(0.85);
    // The ambience does not fade straight out on leaving: it swells from 0.5 to 0.75 first and is
    // then cut to silence.
    EXPECT_NEAR(stage.engine->volume(kAmbience), 0.75f, 1e-4);
    EXPECT_TRUE(stage.engine->isPlaying(kAmbience));
    stage.advance(0.2);  // the swell's last frame lands on the 16 ms grid, the cut follows it
    EXPECT_EQ(stage.engine->volume(kAmbience), 0.0f);
    EXPECT_FALSE(stage.engine->isPlaying(kAmbience));
}

TEST(SoundPresentation, aConfigurationChangeWhileSubmergedResumesTheAmbienceAtHalfOrMoreWithoutAFade) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::underwater);
    stage.advance(0.9);  // the fade-in is under way, below 0.5
    ASSERT_LT(stage.engine->volume(kAmbience), 0.5f);
    stage.engine->changeConfiguration();
    EXPECT_FALSE(stage.engine->isRunning());
    stage.advance(0.49);
    EXPECT_FALSE(stage.engine->isRunning()) << "the recovery waits half a second";
    // The second change arrives 0.49 s after the first and restarts the wait. The next 0.49 s pass
    // the first change's deadline, so an engine still stopped there proves that the earlier
    // recovery was cancelled.
    stage.engine->changeConfiguration();  // a burst: one recovery, after the last
    stage.advance(0.49);
    EXPECT_FALSE(stage.engine->isRunning());
    const auto mark = stage.engine->calls.size();
    stage.advance(0.02);
    EXPECT_TRUE(stage.engine->isRunning());
    // The player has to be scheduled again before it plays. The volume goes straight to at least
    // 0.5, although the interrupted fade had not reached it.
    EXPECT_EQ(stage.callsOf(kAmbience, mark), (std::vector<Kind>{Kind::stop, Kind::schedule, Kind::play}));
    EXPECT_GE(stage.engine->volume(kAmbience), 0.5f);
    const float resumed = stage.engine->volume(kAmbience);
    stage.advance(1.0);
    EXPECT_EQ(stage.engine->volume(kAmbience), resumed) << "no fade after a recovery";

    Stage dry;
    dry->applySnapshot(AudioSnapshot::cognitiveSpace);
    dry.engine->changeConfiguration();
    const auto dryMark = dry.engine->calls.size();
    dry.advance(1.0);
    EXPECT_TRUE(dry.callsOf(kAmbience, dryMark).empty()) << "not under water: nothing to resume";

    Stage off(true, false);
    off.engine->changeConfiguration();
    off.advance(1.0);
    EXPECT_EQ(off.engine->starts, 0) << "assistance off: no recovery";
}

TEST(SoundPresentation, stoppingEverythingWhileSubmergedSilencesTheWaterWithoutSurfacing) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::underwater);
    stage.advance(2.0);
    const auto mark = stage.engine->calls.size();
    // Stopping is not the same as leaving the water: the submerged state ends and the players
    // stop, but no exit or rise sound is scheduled. The selected snapshot is kept, so it can say
    // underwater while isSubmerged() is false.
    stage->stopAllSound();
    stage.advance(2.0);
    EXPECT_FALSE(stage->isSubmerged());
    EXPECT_FALSE(stage.engine->isPlaying(kAmbience));
    EXPECT_FALSE(stage.engine->isPlaying(kRise));
    for (std::uint32_t player : {kEarcon, kRise, kAmbience})
        for (const auto kind : stage.callsOf(player, mark)) EXPECT_EQ(kind, Kind::stop) << "no surfacing sounds";
    EXPECT_EQ(stage->selectedSnapshot(), AudioSnapshot::underwater) << "the snapshot keeps its value";
}

TEST(SoundPresentation, aCueDuringWhichTheSnapshotLeavesTheWaterSurfacesAtItsEndWithoutReporting) {
    Stage stage;
    stage->applySnapshot(AudioSnapshot::underwater);
    stage.advance(2.0);
    std::optional<bool> reported;
    stage->playCue(Earcon::completion, [&](bool played) { reported = played; });
    stage.advance(1.0);
    stage->applySnapshot(AudioSnapshot::cognitiveSpace);
    EXPECT_TRUE(stage->isSubmerged()) << "the cue leaves the water at its end";
    // The clock is now 2.3 s into the cue, just past 2.233 s where the restore begins. Surfacing
    // takes the place of that restore, and the cue's callback is then not called at all.
    stage.advance(1.3);
    EXPECT_FALSE(stage->isSubmerged());
    EXPECT_EQ(stage.engine->player(kRise).scheduled.size(), 1u) << "surfacing sounds";
    stage.advance(2.0);
    EXPECT_EQ(reported, std::nullopt);
    EXPECT_EQ(stage.last(), kBackgroundTarget);
}

}  // namespace
}  // namespace quorvin::controller
