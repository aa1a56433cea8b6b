#pragma once
// One audio-producing process that a sound session may take over: its process object in the audio
// system, its pid, the name shown to the user, its application identity and the start of this run
// of the process. (pid, startTime) tells one run of a process from a later one under the same pid.

#include "app/platform/audio/AudioTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvin::sound {

struct Source {
    platform::audio::ObjectId id = 0;
    std::int32_t pid = 0;
    std::string name;                              // display name + " · PID " + pid
    std::optional<std::string> bundleIdentifier;   // application identity; "" when unreadable
    std::optional<std::uint64_t> startTime;        // microseconds since 1970
    friend bool operator==(const Source&, const Source&) = default;
};

}  // namespace quorvin::sound
