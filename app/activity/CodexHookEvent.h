#pragma once
// The names of the hook events an agent session reports. All but `toolDecision` are the agents' own
// hook names; `toolDecision` is ours, built from a Claude Code tool decision that arrives by telemetry.
#include <optional>
#include <string_view>

namespace quorvin::activity {

enum class CodexHookEvent {
    sessionStart,
    userPromptSubmit,
    permissionRequest,
    stop,
    sessionEnd,
    postToolUse,
    postToolUseFailure,
    toolDecision,
    preToolUse,
};

// The wire name ("SessionStart", ..., "VelmoraineToolDecision", "PreToolUse").
std::string_view toRaw(CodexHookEvent event);

// Exact, case-sensitive match of a wire name; nullopt for anything else.
std::optional<CodexHookEvent> codexHookEventFromRaw(std::string_view raw);

}  // namespace quorvin::activity
