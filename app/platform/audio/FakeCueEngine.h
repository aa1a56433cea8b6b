#pragma once
// A deterministic cue engine for tests: it renders nothing by itself, starts or fails as the test
// says, keeps its host time where the test puts it, and records every player call in order.
#include "app/platform/audio/CueEngine.h"

#include <optional>
#include <vector>

namespace quorvin::platform::audio {

class FakeCueEngine final : public CueEngine {
public:
    struct Call {
        enum class Kind { stop, schedule, play } kind;
        std::uint32_t player = 0;
        SharedPCMBuffer buffer;
        CueScheduleOptions options;
    };
    struct Player {
        bool playing = false;
        float volume = 1;
        std::vector<Call> scheduled;  // since the last stop
    };

    explicit FakeCueEngine(std::uint32_t players = 3);

    // --- the test's side ---
    bool startSucceeds = true;
    std::uint64_t now = 0;  // host time in nanoseconds
    int prepares = 0;
    int starts = 0;
    int pauses = 0;
    std::vector<Call> calls;
    const Player& player(std::uint32_t index) const { return m_players.at(index); }
    // The engine loses its output the way a device change does: it stops running and reports it.
    void changeConfiguration(bool keepRunning = false);

    // --- CueEngine ---
    bool prepare() override;
    bool start() override;
    void pause() override;
    bool isRunning() const override { return m_running; }
    std::uint64_t hostTime() const override { return now; }
    void setMainMixerVolume(float volume) override { m_mainVolume = volume; }
    float mainMixerVolume() const override { return m_mainVolume; }
    std::uint32_t playerCount() const override { return std::uint32_t(m_players.size()); }
    void stop(std::uint32_t player) override;
    bool schedule(std::uint32_t player, SharedPCMBuffer buffer, CueScheduleOptions options = {}) override;
    void play(std::uint32_t player) override;
    bool isPlaying(std::uint32_t player) const override;
    void setVolume(std::uint32_t player, float volume) override;
    float volume(std::uint32_t player) const override;
    void setConfigurationChangedHandler(std::function<void()> handler) override { m_handler = std::move(handler); }

private:
    std::vector<Player> m_players;
    bool m_running = false;
    float m_mainVolume = 1;
    std::function<void()> m_handler;
};

}  // namespace quorvin::platform::audio
