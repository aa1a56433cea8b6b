#pragma once
// What a running connection is bound to: the source process object with its pid and start time,
// the tap and the identifier it was created with, the output device (and its UID at connection
// time) and the device that captures the tap.

#include "app/platform/audio/AudioTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvin::sound {

struct AudioBindingDiagnosticRequest {
    platform::audio::ObjectId sourceObject = 0;
    std::int32_t sourcePID = 0;
    std::optional<std::uint64_t> sourceStartTime;
    platform::audio::ObjectId tap = 0;
    std::string tapUUID;
    platform::audio::ObjectId targetOutput = 0;
    std::string targetUID;
    platform::audio::ObjectId captureDevice = 0;
    friend bool operator==(const AudioBindingDiagnosticRequest&, const AudioBindingDiagnosticRequest&) = default;
};

}  // namespace quorvin::sound
