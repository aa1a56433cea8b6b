/*
 * Maps hook events to their wire names and back through one table, so the two directions cannot
 * drift apart.
 */
#include "app/activity/CodexHookEvent.h"

#include "app/activity/RawNameTable.h"

namespace quorvin::activity {
namespace {

// The row count is part of the type, so a new enumerator needs both a row here and a larger count.
constexpr RawNameTable<CodexHookEvent, 9> kNames{{{
    {CodexHookEvent::sessionStart, "SessionStart"},
    {CodexHookEvent::userPromptSubmit, "UserPromptSubmit"},
    {CodexHookEvent::permissionRequest, "PermissionRequest"},
    {CodexHookEvent::stop, "Stop"},
    {CodexHookEvent::sessionEnd, "SessionEnd"},
    {CodexHookEvent::postToolUse, "PostToolUse"},
    {CodexHookEvent::postToolUseFailure, "PostToolUseFailure"},
    {CodexHookEvent::toolDecision, "VelmoraineToolDecision"},
    {CodexHookEvent::preToolUse, "PreToolUse"},
}}};

}  // namespace

std::string_view toRaw(CodexHookEvent value) {
    return kNames.name(value);
}

std::optional<CodexHookEvent> codexHookEventFromRaw(std::string_view raw) {
    return kNames.value(raw);
}

}  // namespace quorvin::activity
