#pragma once
// Lets through only the tool decisions the user made about a tool use that can be identified, each
// at most once within a day. Owned and mutated by the controller on the main thread.
#include <cstddef>
#include <map>
#include <string>

#include "app/connections/claude-code/ClaudeToolDecision.h"

namespace quorvin::connections {

struct ClaudeDecisionFilter {
    static constexpr double kMemorySeconds = 86'400.0;
    static constexpr std::size_t kCapacity = 1'024;

    std::map<std::string, double> seen;  // decision key -> when it was let through (seconds since 1970)
    std::size_t count = 0;               // entries of `seen` right after the last decision let through

    // True: let this decision through now. `now` is wall-clock seconds since 1970.
    bool accept(const ClaudeToolDecision& decision, double now);

    // "<UTF-8 byte count of the session id>:<session id><tool use id>", so that session "a" with
    // tool use "bc" and session "ab" with tool use "c" stay apart.
    static std::string decisionKey(const ClaudeToolDecision& decision);
};

}  // namespace quorvin::connections
