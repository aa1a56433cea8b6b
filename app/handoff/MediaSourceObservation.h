#pragma once
// One reading of the now-playing helper: who owns the system's now-playing slot and which audio
// processes exist. Decoded from the helper's JSON line; the owner is what every check compares.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::handoff {

struct MediaSourceObservation {
    struct AudioProcess {
        std::uint32_t id = 0;                    // the audio system's object id of the process
        std::int32_t pid = 0;
        std::string bundleIdentifier;            // "" when none
        std::string ownerBundleIdentifier;       // responsible application, "" when none
        bool runningOutput = false;
        std::optional<std::uint64_t> startTime;  // microseconds since 1970
        friend bool operator==(const AudioProcess&, const AudioProcess&) = default;
    };

    bool available = false;
    std::string bundleIdentifier;                   // the now-playing client, "" when none
    std::string parentApplicationBundleIdentifier;  // its parent application, "" when none
    std::optional<std::vector<AudioProcess>> sources;

    // The parent application when known, else the client itself ("" when neither is known).
    const std::string& owner() const;

    friend bool operator==(const MediaSourceObservation&, const MediaSourceObservation&) = default;
};

// Decoders return nullopt on a missing required key, a wrong type or an out-of-range number.
// Unknown keys (such as "playing") are ignored; "sources"/"startTime" may be absent or null.
std::optional<MediaSourceObservation::AudioProcess> audioProcessFromJson(const nlohmann::json& object);
std::optional<MediaSourceObservation> mediaSourceObservationFromJson(const nlohmann::json& object);
// Parses one line of helper output; malformed JSON or invalid UTF-8 gives nullopt.
std::optional<MediaSourceObservation> mediaSourceObservationFromJsonText(std::string_view text);

// Absent optional fields are omitted.
nlohmann::json toJson(const MediaSourceObservation::AudioProcess& process);
nlohmann::json toJson(const MediaSourceObservation& observation);

}  // namespace quorvin::handoff
