#pragma once
// One hook event of an agent session, as the Claude Code hook script posts it to the loopback
// receiver and as the event spool stores it. The JSON form is a wire format shared with those peers.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/activity/AgentKind.h"
#include "app/activity/CodexHookEvent.h"

namespace quorvin::activity {

struct CodexEventEnvelope {
    CodexHookEvent hookEventName = CodexHookEvent::sessionStart;  // "hook_event_name", required
    std::string sessionId{};                                      // "session_id", required
    std::optional<std::string> turnId{};                          // "turn_id"
    // "terminal_surface_id": an opaque id the terminal navigation reads as a Ghostty terminal UUID,
    // a cmux identity or a tty path. The receiver replaces it from a request header.
    std::optional<std::string> terminalSurfaceId{};
    AgentKind agentKind = AgentKind::codex;              // never read from or written to JSON
    std::optional<std::string> toolUseId{};              // "tool_use_id"
    std::optional<std::string> eventId{};                // "event_id", for de-duplication
    std::optional<double> observedAt{};                  // "observed_at", seconds since 1970
    std::optional<std::string> toolName{};               // "tool_name", e.g. "AskUserQuestion"
    std::optional<std::string> terminalApplicationId{};  // "terminal_application_id"
    // "tool_input_digest": a digest of the tool call's input, so a permission request that Claude
    // Code sends without a tool-use id can be paired with the announcement of the same call.
    std::optional<std::string> toolInputDigest{};

    friend bool operator==(const CodexEventEnvelope&, const CodexEventEnvelope&) = default;
};

// Decodes one envelope. nullopt when "hook_event_name" is missing or not exactly one of the known
// names, when "session_id" is missing or not a string, or when an optional key holds a value of the
// wrong type. Absent and null optional keys both decode as absent; unknown keys are ignored. The
// agent kind is always `codex`: the caller sets it, nothing in the JSON can. Never throws.
std::optional<CodexEventEnvelope> envelopeFromJson(const nlohmann::json& object);

// The same from JSON text (one object); nullopt on a syntax error or invalid UTF-8.
std::optional<CodexEventEnvelope> envelopeFromJsonText(std::string_view text);

// Writes the two required keys always and each optional key only when present (never as null);
// never writes the agent kind.
nlohmann::json toJson(const CodexEventEnvelope& envelope);

}  // namespace quorvin::activity
