#pragma once
// What NowPlayingScout reports: the now-playing reading and the audio-producing processes, and
// their one-line JSON form.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvin::scout {

// The now-playing client as the system reports it.
struct OwnerReading {
    bool available = false;                         // the session bus answered
    std::string bundleIdentifier;                   // the client's application identity, "" when none
    std::optional<bool> playing;                    // null when the bus could not be asked
    std::string parentApplicationBundleIdentifier;  // the application that owns the client when it differs
};

// One process that has an audio output stream.
struct AudioProcessRecord {
    std::uint32_t id = 0;  // the PipeWire node id of its (first running) output stream
    pid_t pid = 0;
    std::string bundleIdentifier;
    std::optional<std::uint64_t> startTime;  // microseconds since 1970
    std::string ownerBundleIdentifier;
    bool runningOutput = false;
};

nlohmann::json toJson(const OwnerReading& reading);
nlohmann::json toJson(const std::vector<AudioProcessRecord>& processes);

// Compact JSON text; invalid UTF-8 in names from the system is replaced rather than thrown on.
std::string compactJsonText(const nlohmann::json& value);

// Longest JSON text (without its newline) that a reply or reading may have.
constexpr std::size_t kMaximumReplyBytes = 65'534;

}  // namespace quorvin::scout
