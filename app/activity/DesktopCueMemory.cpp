/*
 * Reduces a list of events to one yes or no: each event that passes the origin, kind, id and age
 * checks becomes a text key, and a key not yet held counts as new.
 */
#include "app/activity/DesktopCueMemory.h"

#include <algorithm>
#include <cmath>

#include "app/activity/DesktopExperimentPolicy.h"
#include "app/activity/EventIds.h"

namespace quorvin::activity {

bool DesktopCueMemory::consume(const std::vector<DesktopExperimentEvent>& events, bool healthy,
                               double nowMs) {
    // Neither the keys nor the primed flag change here.
    if (!healthy || events.size() >= DesktopExperimentPolicy::kEventLimit) return false;
    // Read before the loop, so the first healthy call stores its keys and still answers false.
    const bool wasPrimed = m_primed;
    bool result = false;
    const bool watchesStop = m_event == "Stop";
    for (const auto& event : events) {
        if (event.origin != kDesktopCandidateOrigin || event.event != m_event || !event.hostPid ||
            !event.session || !event.turn) {
            continue;
        }
        const std::string& third = event.call ? *event.call : *event.turn;
        if (!isValidHookId(*event.session) || !isValidHookId(*event.turn) || !isValidHookId(third)) continue;
        if (!std::isfinite(event.observedAt) || event.observedAt > nowMs ||
            !(nowMs - event.observedAt < kFreshnessMs)) {
            continue;
        }
        // A question in turn t with call c ends in "t:c", while a Stop ends in "t:t" whatever call
        // it carries.
        std::string key = std::to_string(*event.hostPid) + ":" + *event.session + ":" + *event.turn + ":" +
                          ((watchesStop || !event.call) ? *event.turn : *event.call);
        if (m_seen.contains(key)) continue;
        if (m_seen.size() >= kMaximumKeys) {
            // The key with the earliest observedAt makes room, as it leaves the freshness window
            // first.
            const auto oldest =
                std::min_element(m_seen.begin(), m_seen.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            m_seen.erase(oldest);
        }
        m_seen.emplace(std::move(key), event.observedAt);
        if (wasPrimed) result = true;
    }
    m_primed = true;
    return result;
}

}  // namespace quorvin::activity
