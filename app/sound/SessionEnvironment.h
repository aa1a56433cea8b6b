#pragma once
// What every sound session takes from its surroundings: the audio system, the uptime clock, the
// repeating supervision timers of the main thread and a bounded wait. Tests replace all four.

#include "app/platform/audio/AudioSystem.h"

#include <functional>
#include <memory>

namespace quorvin::sound {

// A running repeating timer; destroying it stops it (also from inside its own tick).
class SessionTimer {
public:
    virtual ~SessionTimer() = default;
};

using TimerFactory = std::function<std::unique_ptr<SessionTimer>(double intervalSeconds, std::function<void()> tick)>;

struct SessionEnvironment {
    std::shared_ptr<platform::audio::AudioSystem> system;
    std::function<double()> clock;            // seconds of uptime
    TimerFactory timers;                      // repeating timers on the main thread
    std::function<void(double seconds)> wait; // a bounded wait on the calling thread

    // The PipeWire audio system, the monotonic clock, Qt timers and a sleep.
    static SessionEnvironment production();
};

inline constexpr double kSupervisionIntervalSeconds = 0.25;

double uptimeSeconds();

}  // namespace quorvin::sound
