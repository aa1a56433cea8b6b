/*
 * Translates hook event envelopes between JSON and the struct. Decoding first requires a known
 * event name and a session id, then reads the optional fields in one chain. Encoding uses the same
 * key constants, so a new field must be added in both directions to survive a round trip.
 */
#include "app/activity/CodexEventEnvelope.h"

#include "app/activity/JsonFields.h"

namespace quorvin::activity {

namespace {
// Both directions share these keys, so a change here also stops the decoder from recognising data
// written under the old name.
constexpr const char* kHookEventName = "hook_event_name";
constexpr const char* kSessionId = "session_id";
constexpr const char* kTurnId = "turn_id";
constexpr const char* kTerminalSurfaceId = "terminal_surface_id";
constexpr const char* kToolUseId = "tool_use_id";
constexpr const char* kEventId = "event_id";
constexpr const char* kObservedAt = "observed_at";
constexpr const char* kToolName = "tool_name";
constexpr const char* kTerminalApplicationId = "terminal_application_id";
constexpr const char* kToolInputDigest = "tool_input_digest";
}  // namespace

std::optional<CodexEventEnvelope> envelopeFromJson(const nlohmann::json& object) {
    const auto eventName = json::requiredString(object, kHookEventName);
    if (!eventName) return std::nullopt;
    // An unknown event name rejects the envelope instead of falling back to a default event.
    const auto event = codexHookEventFromRaw(*eventName);
    if (!event) return std::nullopt;
    auto sessionId = json::requiredString(object, kSessionId);
    if (!sessionId) return std::nullopt;

    CodexEventEnvelope envelope;
    envelope.hookEventName = *event;
    envelope.sessionId = std::move(*sessionId);
    // No agent kind is read from the JSON, so every decoded envelope starts as codex; a caller
    // handling another agent has to set the kind afterwards.
    envelope.agentKind = AgentKind::codex;
    // The chain stops at the first read that fails. Fields filled before that are discarded with
    // the local envelope, so a caller never receives a half-read one.
    const bool ok = json::readOptionalString(object, kTurnId, envelope.turnId) &&
                    json::readOptionalString(object, kTerminalSurfaceId, envelope.terminalSurfaceId) &&
                    json::readOptionalString(object, kToolUseId, envelope.toolUseId) &&
                    json::readOptionalString(object, kEventId, envelope.eventId) &&
                    json::readOptionalNumber(object, kObservedAt, envelope.observedAt) &&
                    json::readOptionalString(object, kToolName, envelope.toolName) &&
                    json::readOptionalString(object, kTerminalApplicationId, envelope.terminalApplicationId) &&
                    json::readOptionalString(object, kToolInputDigest, envelope.toolInputDigest);
    if (!ok) return std::nullopt;
    return envelope;
}

std::optional<CodexEventEnvelope> envelopeFromJsonText(std::string_view text) {
    return json::decodeText(text, envelopeFromJson);
}

// Leaves out agentKind, so a claudeCode envelope written here comes back from envelopeFromJson()
// as codex unless the kind is kept elsewhere.
nlohmann::json toJson(const CodexEventEnvelope& envelope) {
    nlohmann::json object = nlohmann::json::object();
    object[kHookEventName] = std::string(toRaw(envelope.hookEventName));
    object[kSessionId] = envelope.sessionId;
    json::writeOptional(object, kTurnId, envelope.turnId);
    json::writeOptional(object, kTerminalSurfaceId, envelope.terminalSurfaceId);
    json::writeOptional(object, kToolUseId, envelope.toolUseId);
    json::writeOptional(object, kEventId, envelope.eventId);
    json::writeOptional(object, kObservedAt, envelope.observedAt);
    json::writeOptional(object, kToolName, envelope.toolName);
    json::writeOptional(object, kTerminalApplicationId, envelope.terminalApplicationId);
    json::writeOptional(object, kToolInputDigest, envelope.toolInputDigest);
    return object;
}

}  // namespace quorvin::activity
