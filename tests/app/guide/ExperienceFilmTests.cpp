/*
 * Drives ExperienceFilmPlayback with a fake player and a clock the test moves, and checks when it
 * seeks, plays and pauses. The playback owns the player, while the Log is shared with the test, so
 * it can still be read after invalidate(). A seek stays open until its stored callback runs, so
 * tests alternate update() with land(), or keep a callback and run it late.
 */
#include "app/guide/ExperienceFilmPlayback.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

using namespace quorvin::guide;

namespace {

// A player whose seeks complete when the test says so and whose clock the test moves.
struct FakeFilm final : FilmPlayer {
    // seeks and pending grow together, one entry each per seek() call, and entries stay after
    // completion, so the last of one belongs to the last of the other.
    struct Log {
        bool ready = false;
        bool hasItem = true;
        double time = 0;
        bool playing = false;
        std::vector<double> seeks;
        std::vector<std::function<void(bool)>> pending;
        std::function<void()> status;
        int plays = 0;
    };
    explicit FakeFilm(std::shared_ptr<Log> log) : log(std::move(log)) {}
    bool hasItem() const override { return log->hasItem; }
    bool readyToPlay() const override { return log->ready; }
    double currentTime() const override { return log->time; }
    void play() override {
        log->playing = true;
        ++log->plays;
    }
    void pause() override { log->playing = false; }
    void seek(double seconds, std::function<void(bool)> done) override {
        log->seeks.push_back(seconds);
        log->pending.push_back(std::move(done));
    }
    // Does nothing, so the callback of a cancelled seek can still be run and the playback has to
    // ignore it by itself.
    void cancelPendingSeeks() override {}
    void removeAllItems() override { log->hasItem = false; }
    void setStatusHandler(std::function<void()> handler) override { log->status = std::move(handler); }
    std::shared_ptr<Log> log;
};

struct Film {
    std::shared_ptr<FakeFilm::Log> log = std::make_shared<FakeFilm::Log>();
    double now = 100;
    // log must be declared above playback, whose initializer copies it. The clock captures this,
    // so a Film must stay where it was built.
    ExperienceFilmPlayback playback{std::make_unique<FakeFilm>(log), [this] { return now; }};

    Film() { log->ready = true; }
    // Completes the latest seek (the player then stands where it was asked to).
    void land(bool finished = true) {
        ASSERT_FALSE(log->pending.empty());
        // Runs a copy, because a callback that starts another seek grows pending and may move its
        // elements.
        auto done = log->pending.back();
        log->time = log->seeks.back();
        done(finished);
    }
};

}  // namespace

TEST(ExperienceFilm, timesFoldOntoTheLoop) {
    EXPECT_DOUBLE_EQ(foldFilmTime(7.6), 0);
    EXPECT_DOUBLE_EQ(foldFilmTime(15.2), 0);
    EXPECT_DOUBLE_EQ(foldFilmTime(0), 0);
    EXPECT_NEAR(foldFilmTime(-0.5), 7.1, 1e-9);
    EXPECT_DOUBLE_EQ(foldFilmTime(std::numeric_limits<double>::quiet_NaN()), 0);
    // Measured the short way across the seam: 0.05 s up to 7.6 and 0.05 s after it, not 7.5 s
    // back.
    EXPECT_NEAR(filmLoopDistance(7.55, 0.05), 0.1, 1e-9);
    EXPECT_NEAR(filmLoopDistance(7.5, 0.1), 0.2, 1e-9);

    Film film;
    film.playback.update(15.2, false);
    ASSERT_EQ(film.log->seeks.size(), 1u);
    EXPECT_NEAR(film.log->seeks[0], 0, 1e-9);
    film.land();
    film.playback.update(-0.5, false);
    EXPECT_NEAR(film.log->seeks.back(), 7.1, 1e-9);
}

TEST(ExperienceFilm, aPausedFilmFollowsTheRequestedTimeBeyondAHundredTwentiethOfASecond) {
    Film film;
    film.playback.update(2.0, false);
    film.land();
    film.playback.update(2.0 + 1.0 / 200, false);
    EXPECT_EQ(film.log->seeks.size(), 1u);
    // 2.015 is 0.015 s from where the film stands and 0.01 s from the last request, both above
    // 1/120 (about 0.0083); the 0.005 s step before was below it.
    film.playback.update(2.0 + 1.0 / 200 + 1.0 / 100, false);
    EXPECT_EQ(film.log->seeks.size(), 2u);
}

TEST(ExperienceFilm, aPlayingFilmIsPulledBackOnlyBeyondTheDriftAndAtMostEveryHalfSecond) {
    Film film;
    film.playback.update(1.0, true);
    film.land();
    EXPECT_TRUE(film.log->playing);
    EXPECT_EQ(film.log->seeks.size(), 1u);

    film.now += 0.6;
    film.log->time = 1.3;
    film.playback.update(1.6, true);   // 0.3 s behind
    EXPECT_EQ(film.log->seeks.size(), 1u);

    film.now += 0.2;
    film.log->time = 1.4;
    film.playback.update(1.8, true);   // 0.4 s behind, but checked 0.2 s ago
    EXPECT_EQ(film.log->seeks.size(), 1u);

    // Now 0.6 s after the last check that was due, the same 0.4 s lag is corrected.
    film.now += 0.4;
    film.playback.update(1.8, true);
    ASSERT_EQ(film.log->seeks.size(), 2u);
    EXPECT_NEAR(film.log->seeks.back(), 1.8, 1e-9);

    // Near the seam 7.55 and 0.05 are 0.1 s apart: no pull.
    film.land();
    // A full second passes, so the half-second limit cannot be what holds the seek back.
    film.now += 1;
    film.log->time = 7.55;
    film.playback.update(7.6 + 0.05, true);
    EXPECT_EQ(film.log->seeks.size(), 2u);
}

TEST(ExperienceFilm, switchingPlayStateSeeksAndAnUnreadyPlayerOnlyRecords) {
    Film film;
    film.log->ready = false;
    film.playback.update(3.0, true);
    EXPECT_TRUE(film.log->seeks.empty());
    film.log->ready = true;
    // The status handler alone must start the recorded request, without another update().
    film.log->status();
    ASSERT_EQ(film.log->seeks.size(), 1u);
    film.land();
    EXPECT_EQ(film.log->plays, 1);

    film.playback.update(3.2, false);   // paused at once, then sought to the time asked for
    EXPECT_FALSE(film.log->playing);
    EXPECT_NEAR(film.log->seeks.back(), 3.2, 1e-9);
    film.land();
    EXPECT_EQ(film.log->plays, 1);
}

TEST(ExperienceFilm, onlyTheLatestSeekActsAndNothingActsAfterInvalidate) {
    Film film;
    film.playback.update(1.0, false);
    auto first = film.log->pending.back();
    film.playback.update(2.0, false);
    first(true);   // superseded
    EXPECT_TRUE(film.playback.seeking());
    film.land();
    EXPECT_FALSE(film.playback.seeking());

    film.playback.update(4.0, true);
    auto late = film.log->pending.back();
    film.playback.invalidate();
    EXPECT_FALSE(film.log->hasItem);
    late(true);
    film.playback.update(5.0, true);
    EXPECT_FALSE(film.log->playing);
    // The three seeks went to 1.0, 2.0 and 4.0; the update to 5.0 after invalidate() adds none.
    EXPECT_EQ(film.log->seeks.size(), 3u);
}
