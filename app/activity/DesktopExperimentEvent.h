#pragma once
// One hook event of the Codex desktop client, as its plugin's hook helper writes it into an event
// file (the desktop journal also synthesises gap records in the same format).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvin::activity {

// Origins the helper assigns; every other value is treated like the gap records' "unknown".
inline constexpr std::string_view kDesktopCandidateOrigin = "desktop_candidate";
inline constexpr std::string_view kOtherCodexOrigin = "other_codex";
inline constexpr std::string_view kUnknownOrigin = "unknown";
inline constexpr std::string_view kJournalGapEvent = "JournalGap";

struct DesktopExperimentEvent {
    std::string origin{};  // "origin": "desktop_candidate", "other_codex", ...
    std::string event{};   // "event": "SessionStart", "UserPromptSubmit", "PermissionRequest",
                           // "Stop", "Interrupt", "SessionEnd", "QuestionAsked", "JournalGap"
    std::optional<std::string> session{};   // "session": 24 lower-case hex characters
    std::optional<std::string> turn{};      // "turn": 24 lower-case hex characters
    std::optional<std::int32_t> hostPid{};  // "hostPID": the desktop client process that ran the hook
    double observedAt = 0;                  // "observedAt": milliseconds since 1970
    std::optional<std::string> call{};      // "call": the question's tool call id
    std::optional<std::string> reason{};    // "reason": the writer's free text, carried, never read

    friend bool operator==(const DesktopExperimentEvent&, const DesktopExperimentEvent&) = default;
};

// A record telling the policies that history may be missing, observed at `nowMs`.
DesktopExperimentEvent journalGapRecord(double nowMs);

// "origin", "event" (strings) and "observedAt" (a number) are required; the optional keys may be
// missing or null; a wrong type or a "hostPID" outside the 32-bit range gives nullopt. Never throws.
std::optional<DesktopExperimentEvent> desktopExperimentEventFromJson(const nlohmann::json& object);
std::optional<DesktopExperimentEvent> desktopExperimentEventFromJsonText(std::string_view text);

// Required keys always, optional keys only when present.
nlohmann::json toJson(const DesktopExperimentEvent& event);

}  // namespace quorvin::activity
