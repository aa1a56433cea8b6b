#pragma once
// The few top-level members of a Claude Code hook payload that Quorvin needs, read from the JSON
// text as it streams in: nested values (tool input and output, which can be large) are parsed but
// never kept; of the tool input only a digest is.
#include <cstdio>
#include <optional>
#include <string>

namespace quorvin::claude_event_post {

struct HookPayload {
    std::optional<std::string> hookEventName;  // "hook_event_name"
    std::optional<std::string> sessionId;      // "session_id"
    std::optional<std::string> toolUseId;      // "tool_use_id"
    std::optional<std::string> toolName;       // "tool_name"
    // SHA-256 (hex) of "tool_input" in a form that depends only on its JSON value as written (keys in
    // their order, numbers as their text). Claude Code writes the same call's input alike in every
    // event, so equal digests pair a permission request with the announcement of its call.
    std::optional<std::string> toolInputDigest;
};

// Reads one JSON object from `input` to its end. nullopt when the text is not one JSON object.
std::optional<HookPayload> readHookPayload(std::FILE* input);

}  // namespace quorvin::claude_event_post
