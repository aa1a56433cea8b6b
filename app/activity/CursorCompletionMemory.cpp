/*
 * Filters each pass's turns down to finishes less than five seconds old whose key is new, and
 * holds a key just until its finish is too old to pass anyway.
 */
#include "app/activity/CursorCompletionMemory.h"

#include <cmath>

namespace quorvin::activity {

std::vector<CursorTurnState> CursorCompletionMemory::newlyFinishedTurns(
    const std::vector<CursorTurnState>& states, bool healthy, double nowMs) {
    // The remembered keys survive this; only the next healthy pass is silenced.
    if (!std::isfinite(nowMs) || !healthy) {
        m_primed = false;
        return {};
    }
    std::erase_if(m_seen, [nowMs](const auto& entry) { return !(entry.second > nowMs); });

    std::vector<CursorTurnState> announced;
    for (const auto& state : states) {
        const bool finished = state.phase == CursorTurnPhase::completed ||
                              state.phase == CursorTurnPhase::failed ||
                              state.phase == CursorTurnPhase::cancelled;
        // With nowMs 10000, a finish at 5001 passes and one at 5000 does not.
        if (!finished || !std::isfinite(state.changedAt) || state.changedAt > nowMs ||
            !(nowMs - state.changedAt < kAnnounceWindowMs)) {
            continue;
        }
        std::string key = state.session + ":" + state.turn;
        // At 4096 keys a new finish is skipped unrecorded, so a later pass may still take it.
        if (m_seen.contains(key) || m_seen.size() >= kMaximumKeys) continue;
        m_seen.emplace(std::move(key), state.changedAt + kAnnounceWindowMs);
        if (m_primed && state.phase != CursorTurnPhase::cancelled) announced.push_back(state);
    }
    m_primed = true;
    return announced;
}

}  // namespace quorvin::activity
