/*
 * Converts workflow states to and from their wire names through one constant table, so both
 * directions always agree.
 */
#include "app/activity/WorkflowState.h"

#include "app/activity/RawNameTable.h"

namespace quorvin::activity {
namespace {

// A new case needs a row and a larger count; without its row toRaw returns an empty view.
constexpr RawNameTable<WorkflowState, 6> kNames{{{
    {WorkflowState::unknown, "unknown"},
    {WorkflowState::awaitingHumanInput, "awaitingHumanInput"},
    {WorkflowState::aiWorking, "aiWorking"},
    {WorkflowState::needsPermission, "needsPermission"},
    {WorkflowState::needsAnswer, "needsAnswer"},
    {WorkflowState::handoffToHuman, "handoffToHuman"},
}}};

}  // namespace

std::string_view toRaw(WorkflowState value) {
    return kNames.name(value);
}

std::optional<WorkflowState> workflowStateFromRaw(std::string_view raw) {
    return kNames.value(raw);
}

}  // namespace quorvin::activity
