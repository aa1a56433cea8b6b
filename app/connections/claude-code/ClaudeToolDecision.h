#pragma once
// A decision about one Claude Code tool use, as Claude Code reports it in its OpenTelemetry log
// export ("tool_decision" records), and the extraction of those decisions from one OTLP/HTTP JSON
// logs request body.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::connections {

struct ClaudeToolDecision {
    std::string sessionId;                 // "session.id", else "session_id"
    std::string decision;                  // "decision"
    std::optional<std::string> source;     // "source"
    std::optional<std::string> toolUseId;  // "tool_use_id"

    friend bool operator==(const ClaudeToolDecision&, const ClaudeToolDecision&) = default;
};

// Every tool decision of the body, in document order. Only string-valued attributes count; a
// record's own attributes override its resource's. Never throws: a body that is not JSON or not a
// logs document yields no decisions.
std::vector<ClaudeToolDecision> decisions(std::string_view requestBody);

}  // namespace quorvin::connections
