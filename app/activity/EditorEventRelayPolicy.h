#pragma once
// Folds the Cursor hook records of one host process into one turn state per conversation. Pure:
// no files, no clock; the caller passes the journal's health flag and the time.
#include <vector>

#include "app/activity/CursorTurnState.h"
#include "app/activity/EditorEventRelayRecord.h"

namespace quorvin::activity {

struct EditorEventRelayPolicy {
    static constexpr std::size_t kMaximumRecords = 4096;

    // At most one state per session, sorted by session. Empty when the reading is unhealthy, `nowMs`
    // is not finite, there are more than 4096 records, or any single record is malformed.
    static std::vector<CursorTurnState> turnStates(const std::vector<EditorEventRelayRecord>& records,
                                                   bool healthy, double nowMs);
    // The same over records held elsewhere (one host's share of a larger list), without copies.
    static std::vector<CursorTurnState> turnStates(const std::vector<const EditorEventRelayRecord*>& records,
                                                   bool healthy, double nowMs);
};

}  // namespace quorvin::activity
