/*
 * Converts agent kinds to and from their text names; the two functions must stay inverse, so
 * change both together.
 */
#include "app/activity/AgentKind.h"

namespace quorvin::activity {

std::string_view toRaw(AgentKind kind) {
    return kind == AgentKind::claudeCode ? "claudeCode" : "codex";
}

std::optional<AgentKind> agentKindFromRaw(std::string_view raw) {
    if (raw == "codex") return AgentKind::codex;
    if (raw == "claudeCode") return AgentKind::claudeCode;
    return std::nullopt;
}

}  // namespace quorvin::activity
