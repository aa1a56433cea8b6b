/*
 * Builds the JSON timing record of one device by reading each value on its own, so that a failed
 * read costs only its own key. Property helpers report failure by throwing LabError and the direct
 * system calls by a status; both end as an absent key.
 */
#include "app/sound/RouteTiming.h"

#include "app/sound/AudioInspection.h"
#include "app/sound/AudioSystemPropertySource.h"
#include "app/sound/LabError.h"

namespace quorvin::sound {

using namespace platform::audio;

nlohmann::json routeTiming(AudioSystem& system, ObjectId device) {
    nlohmann::json timing = nlohmann::json::object();
    timing["id"] = device;
    const AudioSystemPropertySource properties(system);
    // The right side of the assignment is evaluated first, so a read that throws leaves no null
    // entry behind. Exceptions other than LabError pass through.
    auto attempt = [&](const char* key, auto read) {
        try {
            timing[key] = read();
        } catch (const LabError&) {
        }
    };
    attempt("name", [&] { return readObjectProperty(properties, device, fourCharCode("lnam")); });
    attempt("rate", [&] { return readDoubleProperty(properties, device, fourCharCode("nsrt")); });
    attempt("bufferFrames", [&] { return readUInt32Property(properties, device, fourCharCode("fsiz")); });
    attempt("transport", [&] { return readUInt32Property(properties, device, fourCharCode("tran")); });
    for (const auto& [scope, prefix] : {std::pair{Scope::input, "input"}, std::pair{Scope::output, "output"}}) {
        const std::string name = prefix;
        if (const auto latency = system.deviceLatency(device, scope); latency.ok()) timing[name + "LatencyFrames"] = latency.value;
        if (const auto safety = system.safetyOffset(device, scope); safety.ok()) timing[name + "SafetyFrames"] = safety.value;
        // The temporary key string lives until the whole call ends, which is long enough for
        // attempt() to use it.
        attempt((name + "Rate").c_str(), [&] { return singleStreamFormat(system, device, scope).sampleRate; });
    }
    return timing;
}

}  // namespace quorvin::sound
