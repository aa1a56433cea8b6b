#pragma once
// The timing of one device as the diagnostics show it: its id, name, nominal rate, buffer size,
// transport, and per scope (input, output) its latency, safety offset and single-stream rate. A key
// is left out when its read fails; the builder never fails.

#include "app/platform/audio/AudioSystem.h"

#include <nlohmann/json.hpp>

namespace quorvin::sound {

nlohmann::json routeTiming(platform::audio::AudioSystem& system, platform::audio::ObjectId device);

}  // namespace quorvin::sound
