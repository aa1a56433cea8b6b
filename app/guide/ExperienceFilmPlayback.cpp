/*
 * Steers a film player towards a time its owner keeps requesting. update() stores the folded time
 * and decides whether a seek is due. A seek pauses the player, and its answer arrives in
 * seekFinished(), which seeks again if the request has moved too far meanwhile, or else plays if
 * playing is wanted. A request made before the player is ready is remembered, and the status
 * handler issues its seek later. Callbacks pass two checks: the alive token for destruction and
 * the seek generation for answers overtaken by a newer seek.
 */
#include "app/guide/ExperienceFilmPlayback.h"

#include <cmath>

namespace quorvin::guide {

double foldFilmTime(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    double folded = std::fmod(seconds, kFilmLoopSeconds);
    // fmod keeps the sign of its input, so -0.1 stays -0.1 here and becomes 7.5.
    if (folded < 0) folded += kFilmLoopSeconds;
    // Adding the loop to a tiny negative remainder can round to exactly 7.6, which must count as
    // 0.
    return folded >= kFilmLoopSeconds ? 0 : folded;
}

double filmLoopDistance(double a, double b) {
    const double d = std::abs(foldFilmTime(a) - foldFilmTime(b));
    return std::min(d, kFilmLoopSeconds - d);
}

ExperienceFilmPlayback::ExperienceFilmPlayback(std::unique_ptr<FilmPlayer> player, std::function<double()> uptime)
    : m_player(std::move(player)), m_uptime(std::move(uptime)) {
    std::weak_ptr<bool> alive = m_alive;
    m_player->setStatusHandler([this, alive] {
        if (alive.lock()) statusChanged();
    });
    statusChanged();
}

ExperienceFilmPlayback::~ExperienceFilmPlayback() {
    m_alive.reset();
    m_player->setStatusHandler({});
    m_player->pause();
    m_player->cancelPendingSeeks();
    m_player->removeAllItems();
}

void ExperienceFilmPlayback::statusChanged() {
    if (m_isInvalidated || !m_hasRequest || !m_player->readyToPlay() || m_hasPosition || m_isSeeking) return;
    seekToDesiredTime();
}

void ExperienceFilmPlayback::update(double time, bool playing) {
    if (m_isInvalidated) return;
    const bool wasPlaying = m_wantsToPlay;
    const double previousTime = m_desiredTime;
    m_desiredTime = foldFilmTime(time);
    m_wantsToPlay = playing;
    m_hasRequest = true;
    if (!playing) m_player->pause();
    if (!m_player->readyToPlay()) return;

    // While playing, a moving time is expected and is left to the drift check; while paused, a
    // move of more than 1/120 s needs a seek of its own.
    const bool changed = playing != wasPlaying ||
                         (!playing && filmLoopDistance(previousTime, m_desiredTime) > kFilmPausedReseek);
    if (changed || (!m_hasPosition && !m_isSeeking)) {
        seekToDesiredTime();
        return;
    }
    if (!playing || m_isSeeking) return;
    const double now = m_uptime();
    if (now - m_lastDriftCheck < kFilmDriftCheckSeconds) return;
    m_lastDriftCheck = now;
    const double current = m_player->currentTime();
    // A film at 7.5 with 0.1 requested is 0.2 off and runs on; at 2.0 with 2.4 requested it is 0.4
    // off and is sought.
    if (!std::isfinite(current) || filmLoopDistance(current, m_desiredTime) > kFilmDriftThreshold) seekToDesiredTime();
}

void ExperienceFilmPlayback::seekToDesiredTime() {
    if (m_isInvalidated || !m_player->hasItem()) return;
    const std::uint64_t generation = ++m_seekGeneration;
    const double target = m_desiredTime;
    m_player->pause();
    m_player->cancelPendingSeeks();
    m_isSeeking = true;
    // Restarts the drift interval, so the film gets 0.5 s to settle after a seek.
    m_lastDriftCheck = m_uptime();
    std::weak_ptr<bool> alive = m_alive;
    m_player->seek(target, [this, alive, generation, target](bool finished) {
        if (alive.lock()) seekFinished(generation, target, finished);
    });
}

void ExperienceFilmPlayback::seekFinished(std::uint64_t generation, double target, bool finished) {
    if (m_isInvalidated || generation != m_seekGeneration) return;
    m_isSeeking = false;
    if (!finished) return;   // stays paused until the next update or status report
    m_hasPosition = true;
    const double threshold = m_wantsToPlay ? kFilmDriftThreshold : kFilmPausedReseek;
    // The request may have moved during the seek. Playing, a seek to 1.0 is good enough for 1.2
    // but is repeated for 1.4.
    if (filmLoopDistance(target, m_desiredTime) > threshold) seekToDesiredTime();
    else if (m_wantsToPlay) m_player->play();
}

void ExperienceFilmPlayback::invalidate() {
    if (m_isInvalidated) return;
    m_isInvalidated = true;
    m_wantsToPlay = false;
    ++m_seekGeneration;
    m_isSeeking = false;
    m_player->pause();
    m_player->cancelPendingSeeks();
    m_player->setStatusHandler({});
    m_player->removeAllItems();
}

}  // namespace quorvin::guide
