/*
 * Screens a tool decision by its wording, its source and its tool use id before `seen` is touched,
 * so one refused on those grounds leaves the map as it was. What passes is then checked against
 * the remembered keys, after expired ones are dropped, and recorded with the time the caller gave.
 */
#include "app/connections/claude-code/ClaudeDecisionFilter.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvin::connections {
namespace {

constexpr std::array<std::string_view, 2> kAcceptedDecisions{"accept", "reject"};
constexpr std::array<std::string_view, 4> kAcceptedSources{"user_temporary", "user_permanent", "user_reject",
                                                           "user_abort"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

std::string ClaudeDecisionFilter::decisionKey(const ClaudeToolDecision& decision) {
    return std::to_string(decision.sessionId.size()) + ":" + decision.sessionId + decision.toolUseId.value_or("");
}

bool ClaudeDecisionFilter::accept(const ClaudeToolDecision& decision, double now) {
    if (!contains(kAcceptedDecisions, decision.decision)) return false;
    if (!decision.source || !contains(kAcceptedSources, *decision.source)) return false;
    if (!decision.toolUseId || decision.toolUseId->empty()) return false;

    // Forget what is a day old, and anything stamped in the future (the clock went back).
    std::erase_if(seen, [now](const auto& entry) {
        const double age = now - entry.second;
        return age < 0 || age >= kMemorySeconds;
    });
    const std::string key = decisionKey(decision);
    if (seen.contains(key)) return false;
    // A full map gives up the entry with the smallest timestamp, found by a scan of the whole map,
    // so the size stays at most 1,024. The duplicate check comes first, so a repeat pushes nothing
    // out.
    if (seen.size() >= kCapacity) {
        const auto oldest = std::min_element(seen.begin(), seen.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
        seen.erase(oldest);
    }
    seen.emplace(key, now);
    count = seen.size();
    return true;
}

}  // namespace quorvin::connections
