/*
 * Converts session records to and from JSON. Reading is strict: one missing required key, unknown
 * name or wrongly typed optional value rejects the whole record, so a caller does not receive a
 * half-filled one. Both directions use the same key constants, which keeps what is written
 * readable again.
 */
#include "app/activity/CodexSessionState.h"

#include "app/activity/JsonFields.h"

namespace quorvin::activity {

namespace {
// These spellings are the stored format; changing one makes records written before unreadable or
// silently drops an optional field.
constexpr const char* kSessionId = "sessionID";
constexpr const char* kTerminalSurfaceId = "terminalSurfaceID";
constexpr const char* kWorkflowState = "workflowState";
constexpr const char* kAgentKind = "agentKind";
constexpr const char* kPendingClaudeTools = "pendingClaudeTools";
constexpr const char* kPendingQuestions = "pendingQuestions";
constexpr const char* kTerminalApplicationId = "terminalApplicationID";

// An optional set of strings: absent or null is absent; anything but an array of strings fails.
bool readOptionalStringSet(const nlohmann::json& object, const char* key,
                           std::optional<std::set<std::string>>& out) {
    // Cleared first, so an absent key or a failure leaves no earlier value behind.
    out.reset();
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_array()) return false;
    // Filled apart from the output, which is set only once all elements have passed. An empty
    // array gives a present, empty set, which is not the same as an absent one; repeated strings
    // collapse into one.
    std::set<std::string> values;
    for (const auto& element : *found) {
        if (!element.is_string()) return false;
        const auto& text = element.get_ref<const std::string&>();
        if (!json::isValidUtf8(text)) return false;
        values.insert(text);
    }
    out = std::move(values);
    return true;
}
}  // namespace

std::optional<CodexSessionState> sessionStateFromJson(const nlohmann::json& object) {
    auto sessionId = json::requiredString(object, kSessionId);
    if (!sessionId) return std::nullopt;
    const auto stateName = json::requiredString(object, kWorkflowState);
    // A missing key and an unknown name both end up empty here, so a single check covers them.
    const auto state = stateName ? workflowStateFromRaw(*stateName) : std::nullopt;
    if (!state) return std::nullopt;
    const auto kindName = json::requiredString(object, kAgentKind);
    const auto kind = kindName ? agentKindFromRaw(*kindName) : std::nullopt;
    if (!kind) return std::nullopt;

    CodexSessionState record;
    record.sessionId = std::move(*sessionId);
    record.workflowState = *state;
    record.agentKind = *kind;
    // The chain stops at the first field that fails, and the partly filled record is then
    // discarded.
    const bool ok = json::readOptionalString(object, kTerminalSurfaceId, record.terminalSurfaceId) &&
                    readOptionalStringSet(object, kPendingClaudeTools, record.pendingClaudeTools) &&
                    readOptionalStringSet(object, kPendingQuestions, record.pendingQuestions) &&
                    json::readOptionalString(object, kTerminalApplicationId, record.terminalApplicationId);
    if (!ok) return std::nullopt;
    return record;
}

nlohmann::json toJson(const CodexSessionState& state) {
    nlohmann::json object = nlohmann::json::object();
    object[kSessionId] = state.sessionId;
    json::writeOptional(object, kTerminalSurfaceId, state.terminalSurfaceId);
    object[kWorkflowState] = std::string(toRaw(state.workflowState));
    object[kAgentKind] = std::string(toRaw(state.agentKind));
    json::writeOptional(object, kPendingClaudeTools, state.pendingClaudeTools);
    json::writeOptional(object, kPendingQuestions, state.pendingQuestions);
    json::writeOptional(object, kTerminalApplicationId, state.terminalApplicationId);
    return object;
}

}  // namespace quorvin::activity
