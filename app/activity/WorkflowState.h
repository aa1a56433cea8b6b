#pragma once
// The workflow state of one agent session: is the AI working, or does it wait for the human?
#include <optional>
#include <string_view>

namespace quorvin::activity {

enum class WorkflowState {
    unknown,             // a restored session went stale, or the controller expired it
    awaitingHumanInput,  // started, or a permission request left nothing pending
    aiWorking,           // a prompt was submitted or a tool ran or was decided
    needsPermission,     // the agent waits for the user to allow a tool call
    needsAnswer,         // the agent asked the user a question
    handoffToHuman,      // the turn is over and the work is back with the user
};

std::string_view toRaw(WorkflowState state);  // the case name
std::optional<WorkflowState> workflowStateFromRaw(std::string_view raw);

}  // namespace quorvin::activity
