/*
 * Stop, schedule and play calls with a valid index go into one shared log and change only that
 * player's state; a player keeps playing until it is stopped. Whether the engine runs is tracked
 * apart, so pausing it leaves the players' flags alone.
 */
#include "app/platform/audio/FakeCueEngine.h"

#include <algorithm>

namespace quorvin::platform::audio {

FakeCueEngine::FakeCueEngine(std::uint32_t players) : m_players(players) {}

void FakeCueEngine::changeConfiguration(bool keepRunning) {
    // Cleared before the handler runs, so a handler that asks isRunning already sees the loss.
    if (!keepRunning) m_running = false;
    if (m_handler) m_handler();
}

bool FakeCueEngine::prepare() {
    ++prepares;
    return startSucceeds;
}

bool FakeCueEngine::start() {
    ++starts;
    // A failing start also ends a run already in progress.
    m_running = startSucceeds;
    return m_running;
}

void FakeCueEngine::pause() {
    ++pauses;
    m_running = false;
}

void FakeCueEngine::stop(std::uint32_t index) {
    if (index >= m_players.size()) return;
    calls.push_back({Call::Kind::stop, index, nullptr, {}});
    m_players[index].playing = false;
    // Only this list is emptied; the log still holds the earlier schedules.
    m_players[index].scheduled.clear();
}

bool FakeCueEngine::schedule(std::uint32_t index, SharedPCMBuffer buffer, CueScheduleOptions options) {
    if (index >= m_players.size() || !buffer) return false;
    calls.push_back({Call::Kind::schedule, index, buffer, options});
    m_players[index].scheduled.push_back(calls.back());
    return true;
}

void FakeCueEngine::play(std::uint32_t index) {
    if (index >= m_players.size()) return;
    calls.push_back({Call::Kind::play, index, nullptr, {}});
    m_players[index].playing = true;
}

bool FakeCueEngine::isPlaying(std::uint32_t index) const { return index < m_players.size() && m_players[index].playing; }

void FakeCueEngine::setVolume(std::uint32_t index, float volume) {
    // Not logged in calls; 1.5 is stored as 1.
    if (index < m_players.size()) m_players[index].volume = std::clamp(volume, 0.0f, 1.0f);
}

float FakeCueEngine::volume(std::uint32_t index) const {
    return index < m_players.size() ? m_players[index].volume : 0.0f;
}

}  // namespace quorvin::platform::audio
