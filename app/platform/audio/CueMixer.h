#pragma once
// The mixer behind a cue engine: a fixed number of players, each with a queue of scheduled
// buffers, mixed into one planar stereo output. The main thread schedules, stops, starts and sets
// volumes; the real-time callback renders. The two meet only through a command queue and atomics:
// the callback never allocates, locks or waits, and a buffer the main thread scheduled is kept alive
// on the main thread until the callback reports that it no longer reads it.
//
// A player behaves like a tape deck with a queue: buffers play one after the other once the player
// plays; a buffer given a host time starts when that instant reaches the output (at once when it is
// already past); a looping buffer repeats until the player is stopped; stop empties the queue.
#include "app/platform/audio/PCMBuffer.h"
#include "app/platform/audio/ring/CommandQueue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvin::platform::audio {

struct CueScheduleOptions {
    bool loops = false;
    std::optional<std::uint64_t> atHostTime;  // nanoseconds of CLOCK_MONOTONIC; none: as soon as possible
};

class CueMixer {
public:
    static constexpr std::uint32_t kMaxPlayers = 4;
    static constexpr std::uint32_t kMaxScheduledPerPlayer = 8;

    explicit CueMixer(std::uint32_t players);
    CueMixer(const CueMixer&) = delete;
    CueMixer& operator=(const CueMixer&) = delete;

    // --- main thread ---
    std::uint32_t playerCount() const { return m_playerCount; }
    // False when the player index is wrong, the buffer is empty, the player already holds its
    // maximum of scheduled buffers, or the command queue is full.
    bool schedule(std::uint32_t player, SharedPCMBuffer buffer, CueScheduleOptions options);
    void stop(std::uint32_t player);
    void play(std::uint32_t player);
    bool isPlaying(std::uint32_t player) const;
    void setVolume(std::uint32_t player, float volume);
    float volume(std::uint32_t player) const;
    void setMainVolume(float volume);
    float mainVolume() const;
    // Buffers still held for the real-time side (after dropping the ones it let go of).
    std::size_t retainedBuffers(std::uint32_t player);
    // Nothing can sound: no player plays a scheduled buffer and no command waits (any thread; the
    // answer is as of the last render).
    bool idle() const;

    // --- real-time thread ---
    // Fills `frames` samples of both channels; the first frame reaches the output at
    // `hostTimeOfFirstFrame`. Volume changes glide across the block instead of stepping.
    void render(float* left, float* right, std::uint32_t frames, std::uint64_t hostTimeOfFirstFrame,
                double sampleRate) noexcept;

private:
    enum class CommandKind : std::uint8_t { schedule, stop, play };
    struct Command {
        CommandKind kind = CommandKind::play;
        std::uint32_t player = 0;
        std::uint64_t sequence = 0;
        const PCMBuffer* buffer = nullptr;
        std::uint64_t hostTime = 0;
        bool timed = false;
        bool loops = false;
    };
    struct Voice {
        const PCMBuffer* buffer = nullptr;
        std::uint64_t sequence = 0;
        std::uint64_t hostTime = 0;
        std::uint32_t position = 0;
        bool timed = false;
        bool loops = false;
        bool started = false;
    };
    struct RealtimePlayer {
        Voice voices[kMaxScheduledPerPlayer];
        std::uint32_t head = 0;
        std::uint32_t count = 0;
        bool playing = false;
        float appliedVolume = 1;
    };
    struct Player {
        std::deque<std::pair<std::uint64_t, SharedPCMBuffer>> retained;  // main thread
        bool playing = false;                                            // main thread's view
        std::atomic<float> volume{1};
        std::atomic<std::uint64_t> retiredThrough{0};  // written by the real-time side
        RealtimePlayer realtime;                       // real-time side only
    };

    void collect(Player& player);
    void apply(const Command& command) noexcept;
    void retire(Player& player, std::uint64_t sequence) noexcept;
    void renderPlayer(Player& player, float* left, float* right, std::uint32_t frames, std::uint64_t hostTime,
                      double sampleRate) noexcept;

    std::uint32_t m_playerCount = 0;
    std::unique_ptr<Player[]> m_players;
    std::uint64_t m_sequence = 0;                      // main thread
    std::atomic<float> m_mainVolume{1};
    float m_appliedMainVolume = 1;                     // real-time side
    std::atomic<bool> m_sounding{false};               // written by the real-time side
    sound::CommandQueue<Command, 256> m_commands;
};

}  // namespace quorvin::platform::audio
