#pragma once
// One record that the editor hook helper writes per Cursor hook call, as the Cursor journal reads it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::activity {

struct EditorEventRelayRecord {
    std::int64_t schema = 1;  // "schema": record format version; the policy accepts only 1
    std::string event{};      // "event": "beforeSubmitPrompt", "stop", "sessionEnd" ("sessionStart")
    std::optional<std::string> session{};   // "session": conversation id, 24 lower-case hex characters
    std::optional<std::string> turn{};      // "turn": generation id; absent for "sessionEnd"
    std::optional<std::string> status{};    // "status": for "stop", "completed", "error" or "aborted"
    double observedAt = 0;                  // "observedAt": milliseconds since 1970
    std::optional<std::int32_t> hostPid{};  // "hostPID": process id of the Cursor host

    friend bool operator==(const EditorEventRelayRecord&, const EditorEventRelayRecord&) = default;
};

// "schema" (a 64-bit integer), "event" (a string) and "observedAt" (a number) are required; the
// optional keys may be missing or null. A wrong type, a fractional schema or a "hostPID" outside the
// 32-bit range gives nullopt. Never throws.
std::optional<EditorEventRelayRecord> editorEventRelayRecordFromJson(const nlohmann::json& object);
std::optional<EditorEventRelayRecord> editorEventRelayRecordFromJsonText(std::string_view text);

// Required keys always, optional keys only when present.
nlohmann::json toJson(const EditorEventRelayRecord& record);

}  // namespace quorvin::activity
