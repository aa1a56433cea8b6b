#pragma once
// The output engine that plays the application's own sounds (cues, water sounds, the guide's music):
// one playback stream at 48 kHz stereo float on the default output, mixing a fixed number of players.
// Every call is made from the main thread. Host times are nanoseconds of CLOCK_MONOTONIC.
//
// PipeWireCueEngine is the real implementation, FakeCueEngine the deterministic one for tests.
#include "app/platform/audio/CueMixer.h"
#include "app/platform/audio/PCMBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvin::platform::audio {

inline constexpr double kCueEngineSampleRate = 48000;
inline constexpr std::uint32_t kCueEngineChannels = 2;

class CueEngine {
public:
    virtual ~CueEngine() = default;

    // Connects and sets the stream up without playing; false when that cannot be done.
    virtual bool prepare() = 0;
    // Prepares when needed and runs the stream; false when it cannot run.
    virtual bool start() = 0;
    // Stops pulling samples; the players keep their queues and resume with the next start.
    virtual void pause() = 0;
    virtual bool isRunning() const = 0;

    virtual std::uint64_t hostTime() const = 0;

    virtual void setMainMixerVolume(float volume) = 0;
    virtual float mainMixerVolume() const = 0;

    virtual std::uint32_t playerCount() const = 0;
    virtual void stop(std::uint32_t player) = 0;
    virtual bool schedule(std::uint32_t player, SharedPCMBuffer buffer, CueScheduleOptions options = {}) = 0;
    virtual void play(std::uint32_t player) = 0;
    virtual bool isPlaying(std::uint32_t player) const = 0;
    virtual void setVolume(std::uint32_t player, float volume) = 0;
    virtual float volume(std::uint32_t player) const = 0;

    // Called when the output configuration changes (the default output device changed, or the
    // stream lost its device). It runs on the engine's own thread: the receiver hops to its thread.
    virtual void setConfigurationChangedHandler(std::function<void()> handler) = 0;
};

// Nanoseconds of a length in seconds, for host-time arithmetic.
constexpr std::uint64_t hostTimeForSeconds(double seconds) { return std::uint64_t(seconds * 1e9 + 0.5); }

// CLOCK_MONOTONIC now, in nanoseconds.
std::uint64_t monotonicHostTime() noexcept;

}  // namespace quorvin::platform::audio
