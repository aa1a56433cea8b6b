#pragma once
// Which agent delivered a hook event or owns a session.
#include <optional>
#include <string_view>

namespace quorvin::activity {

enum class AgentKind { codex, claudeCode };

std::string_view toRaw(AgentKind kind);                           // "codex", "claudeCode"
std::optional<AgentKind> agentKindFromRaw(std::string_view raw);  // exact match only

}  // namespace quorvin::activity
