#pragma once
// Plays the onboarding film in step with the demo's film clock. Its owner passes the requested time
// and whether the film plays on every update; the playback folds the time onto the 7.6 s loop,
// seeks exactly to it, and while playing lets the film run on its own, pulling it back only when it
// drifts more than 0.35 s (checked at most every 0.5 s). Only the latest seek's completion acts, and
// nothing acts once the playback is invalidated.
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvin::guide {

inline constexpr double kFilmLoopSeconds = 7.6;
inline constexpr double kFilmPausedReseek = 1.0 / 120;
inline constexpr double kFilmDriftCheckSeconds = 0.5;
inline constexpr double kFilmDriftThreshold = 0.35;

// A time folded onto the loop: 0 <= t < 7.6; a non-finite time counts as 0.
double foldFilmTime(double seconds);
// The shorter way round the loop between two times: 7.5 and 0.1 are 0.2 apart.
double filmLoopDistance(double a, double b);

// The player the playback drives (pre-decoded frames in the application, a fake in tests).
class FilmPlayer {
public:
    virtual ~FilmPlayer() = default;
    virtual bool hasItem() const = 0;          // the film could be loaded
    virtual bool readyToPlay() const = 0;
    virtual double currentTime() const = 0;    // seconds; may be non-finite
    virtual void play() = 0;
    virtual void pause() = 0;
    // Exact seek; `done(finished)` later on the main thread, unless cancelled first.
    virtual void seek(double seconds, std::function<void(bool finished)> done) = 0;
    virtual void cancelPendingSeeks() = 0;
    virtual void removeAllItems() = 0;
    // Called on the main thread whenever readyToPlay() may have changed.
    virtual void setStatusHandler(std::function<void()> handler) = 0;
};

class ExperienceFilmPlayback {
public:
    ExperienceFilmPlayback(std::unique_ptr<FilmPlayer> player, std::function<double()> uptime);
    ~ExperienceFilmPlayback();

    void update(double time, bool playing);
    void seekToDesiredTime();
    void invalidate();

    FilmPlayer& player() { return *m_player; }
    bool invalidated() const { return m_isInvalidated; }
    bool hasPosition() const { return m_hasPosition; }
    bool seeking() const { return m_isSeeking; }
    double desiredTime() const { return m_desiredTime; }

private:
    void statusChanged();
    void seekFinished(std::uint64_t generation, double target, bool finished);

    std::unique_ptr<FilmPlayer> m_player;
    std::function<double()> m_uptime;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_isSeeking = false;
    bool m_isInvalidated = false;
    double m_desiredTime = 0;
    bool m_wantsToPlay = false;
    bool m_hasRequest = false;
    bool m_hasPosition = false;
    std::uint64_t m_seekGeneration = 0;
    double m_lastDriftCheck = 0;
};

}  // namespace quorvin::guide
