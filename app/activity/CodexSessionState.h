#pragma once
// The session registry's record of one agent session; its JSON form is part of the Claude Code
// session ledger file.
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "app/activity/AgentKind.h"
#include "app/activity/WorkflowState.h"

namespace quorvin::activity {

struct CodexSessionState {
    std::string sessionId{};                               // "sessionID", required
    std::optional<std::string> terminalSurfaceId{};        // "terminalSurfaceID"
    WorkflowState workflowState = WorkflowState::unknown;  // "workflowState", required
    AgentKind agentKind = AgentKind::codex;                // "agentKind", required
    // Claude Code tool-use ids waiting for a permission decision. Absent and empty differ.
    std::optional<std::set<std::string>> pendingClaudeTools{};
    // Claude Code tool-use ids of questions waiting for an answer. Absent and empty differ.
    std::optional<std::set<std::string>> pendingQuestions{};
    std::optional<std::string> terminalApplicationId{};  // "terminalApplicationID"

    friend bool operator==(const CodexSessionState&, const CodexSessionState&) = default;
};

// nullopt when a required key is missing or any key holds the wrong type (a set must be an array of
// strings). Absent and null optional keys decode as absent. Never throws.
std::optional<CodexSessionState> sessionStateFromJson(const nlohmann::json& object);

// Optional fields are written only when present; sets as arrays of strings.
nlohmann::json toJson(const CodexSessionState& state);

}  // namespace quorvin::activity
