#pragma once
// Decides which finished Cursor turns are new enough to announce, once each. The first healthy pass
// after creation (or after an unhealthy one) only learns, so a restart replays no cues.
#include <string>
#include <unordered_map>
#include <vector>

#include "app/activity/CursorTurnState.h"

namespace quorvin::activity {

class CursorCompletionMemory {
public:
    static constexpr double kAnnounceWindowMs = 5000;
    static constexpr std::size_t kMaximumKeys = 4096;

    // The completed and failed turns of this pass to announce, in input order. Cancelled turns are
    // remembered but never announced.
    std::vector<CursorTurnState> newlyFinishedTurns(const std::vector<CursorTurnState>& states, bool healthy,
                                                    double nowMs);

    bool primed() const { return m_primed; }
    std::size_t rememberedCount() const { return m_seen.size(); }

private:
    bool m_primed = false;
    std::unordered_map<std::string, double> m_seen;  // "session:turn" → expiry in milliseconds
};

}  // namespace quorvin::activity
