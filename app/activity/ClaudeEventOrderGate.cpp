/*
 * Filters events through two maps of times, one keyed by event id and one by session id, and
 * converts both to and from JSON. An event passes an age check, then a duplicate check, then a
 * comparison with its session's last boundary; an admitted boundary event moves that boundary.
 * After an insert, a map above its cap loses its smallest time.
 */
#include "app/activity/ClaudeEventOrderGate.h"

#include <algorithm>

#include "app/activity/JsonFields.h"

namespace quorvin::activity {
namespace {

// Drops the entry with the smallest time once the map holds more than `limit` entries.
void trimOldest(ClaudeEventOrderGate::Times& times, std::size_t limit) {
    // At most one entry goes per call, matching the single insert that precedes each call in
    // admit().
    if (times.size() <= limit) return;
    const auto oldest = std::min_element(times.begin(), times.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    times.erase(oldest);
}

std::optional<ClaudeEventOrderGate::Times> timesFromJson(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return std::nullopt;
    ClaudeEventOrderGate::Times times;
    for (const auto& [name, value] : found->items()) {
        if (!value.is_number() || !json::isValidUtf8(name)) return std::nullopt;
        times.emplace(name, value.get<double>());
    }
    return times;
}

}  // namespace

bool ClaudeEventOrderGate::isBoundaryEvent(CodexHookEvent event) {
    return event == CodexHookEvent::sessionStart || event == CodexHookEvent::userPromptSubmit ||
           event == CodexHookEvent::stop || event == CodexHookEvent::sessionEnd;
}

bool ClaudeEventOrderGate::admit(const CodexEventEnvelope& envelope, double nowSeconds) {
    if (!envelope.eventId || !envelope.observedAt) return true;
    const double observedAt = *envelope.observedAt;
    const double age = nowSeconds - observedAt;
    // The negated range also rejects a NaN age. With now at 100000, an observed time of 100005
    // gives age -5 and passes, while 13600 gives 86400, the excluded end, and fails.
    if (!(age >= -kFutureToleranceSeconds && age < kMaximumAgeSeconds)) return false;
    if (m_seen.contains(*envelope.eventId)) return false;
    // Recorded before the boundary check, so an event rejected there still counts as seen.
    m_seen[*envelope.eventId] = observedAt;
    trimOldest(m_seen, kMaximumSeenIds);

    const auto boundary = m_boundaries.find(envelope.sessionId);
    // Equal times pass, so an event stamped the same as the boundary is not lost.
    if (observedAt < (boundary == m_boundaries.end() ? 0.0 : boundary->second)) return false;
    if (!isBoundaryEvent(envelope.hookEventName)) return true;
    m_boundaries[envelope.sessionId] = observedAt;
    trimOldest(m_boundaries, kMaximumBoundaries);
    return true;
}

std::optional<ClaudeEventOrderGate> orderGateFromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto boundaries = timesFromJson(object, "boundaries");
    auto seen = timesFromJson(object, "seen");
    if (!boundaries || !seen) return std::nullopt;
    return ClaudeEventOrderGate(std::move(*seen), std::move(*boundaries));
}

nlohmann::json toJson(const ClaudeEventOrderGate& gate) {
    return nlohmann::json{{"boundaries", gate.boundaries()}, {"seen", gate.seen()}};
}

}  // namespace quorvin::activity
