/*
 * Sorts the records into turns per session and the latest end of each session, then reduces each
 * session to the state of the turn with the latest prompt. A single malformed record empties the
 * whole result instead of being skipped, so no state is drawn from a partly understood journal.
 * Ties for the latest prompt, a session end at or after it, and contradictory stops all give the
 * phase unknown. The tables hold views and pointers into the caller's records, which must stay
 * alive and unchanged during the call.
 */
#include "app/activity/EditorEventRelayPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/activity/EventIds.h"

namespace quorvin::activity {
namespace {

struct Turn {
    std::optional<double> start;                       // earliest "beforeSubmitPrompt"
    std::vector<const EditorEventRelayRecord*> stops;  // in input order
};

// session → turn id → turn; both levels sorted, which gives the required orders for free. The keys
// view the records' own texts, which outlive the table.
using TurnTable = std::map<std::string_view, std::map<std::string_view, Turn>>;

// Any text not listed gives unknown, including the "unknown" that stands in for an absent status.
CursorTurnPhase phaseOfStatus(const std::string& status) {
    if (status == "completed") return CursorTurnPhase::completed;
    if (status == "error") return CursorTurnPhase::failed;
    if (status == "aborted") return CursorTurnPhase::cancelled;
    return CursorTurnPhase::unknown;
}

// Looks only at the turns that share the latest prompt time; an older turn without a stop has no
// influence. Gives nullopt when no turn of the session has a prompt.
std::optional<CursorTurnState> stateOfSession(std::string_view session,
                                              const std::map<std::string_view, Turn>& turns,
                                              std::optional<double> end) {
    double latestStart = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (const auto& [id, turn] : turns) {
        if (turn.start) {
            latestStart = std::max(latestStart, *turn.start);
            any = true;
        }
    }
    if (!any) return std::nullopt;

    const std::string_view* candidateId = nullptr;
    const Turn* candidate = nullptr;
    int candidates = 0;
    for (const auto& [id, turn] : turns) {
        if (turn.start && *turn.start == latestStart) {
            if (candidates++ == 0) {
                candidateId = &id;
                candidate = &turn;
            }
        }
    }
    // At least one turn matched, since latestStart was copied from one of them, so candidateId is
    // set. On a tie it is the first id in sorted order, and the early returns below report the
    // prompt's own time.
    CursorTurnState state{std::string(session), std::string(*candidateId), CursorTurnPhase::unknown, latestStart};
    if (candidates > 1) return state;
    if (end && latestStart <= *end) return state;  // the session ended at or after the turn began
    if (candidate->stops.empty()) {
        state.phase = CursorTurnPhase::working;
        return state;
    }
    double firstStop = std::numeric_limits<double>::infinity();
    bool sameStatus = true;
    bool allAfterStart = true;
    // An absent status is compared as "unknown", so it agrees with another absent one but
    // contradicts "completed".
    const std::string firstStatus = candidate->stops.front()->status.value_or("unknown");
    for (const auto* stop : candidate->stops) {
        firstStop = std::min(firstStop, stop->observedAt);
        if (stop->status.value_or("unknown") != firstStatus) sameStatus = false;
        if (stop->observedAt < latestStart) allAfterStart = false;
    }
    // The earliest stop dates the change even when the phase stays unknown. For a prompt at 500,
    // "completed" stops at 900 and 950 give completed at 900; if the second said "error", the
    // result would be unknown at 900.
    state.changedAt = firstStop;
    if (sameStatus && allAfterStart) state.phase = phaseOfStatus(firstStatus);
    return state;
}

}  // namespace

std::vector<CursorTurnState> EditorEventRelayPolicy::turnStates(
    const std::vector<EditorEventRelayRecord>& records, bool healthy, double nowMs) {
    std::vector<const EditorEventRelayRecord*> pointers;
    pointers.reserve(records.size());
    // Only addresses are collected, and they stay valid because the vector is not changed before
    // the call returns.
    for (const auto& record : records) pointers.push_back(&record);
    return turnStates(pointers, healthy, nowMs);
}

std::vector<CursorTurnState> EditorEventRelayPolicy::turnStates(
    const std::vector<const EditorEventRelayRecord*>& records, bool healthy, double nowMs) {
    // Exactly 4096 records are still accepted. The pointers themselves are not checked and must
    // not be null.
    if (!std::isfinite(nowMs) || !healthy || records.size() > kMaximumRecords) return {};

    TurnTable turns;
    std::map<std::string_view, double> ends;
    for (const auto* pointer : records) {
        const auto& record = *pointer;
        if (record.schema != 1 || !record.session) return {};
        if (!isValidHookId(*record.session)) return {};
        // No clock tolerance here: one record stamped later than nowMs empties the result.
        if (!std::isfinite(record.observedAt) || record.observedAt < 0 || record.observedAt > nowMs)
            return {};
        if (record.event == "sessionStart") continue;
        if (record.event == "sessionEnd") {
            // Accepted times are 0 or more, so -1 loses to the first real end.
            auto [entry, inserted] = ends.try_emplace(*record.session, -1.0);
            entry->second = std::max(entry->second, record.observedAt);
            continue;
        }
        // Checked after the session events, which may come without a turn id.
        if (!record.turn || !isValidHookId(*record.turn)) return {};
        if (record.event != "beforeSubmitPrompt" && record.event != "stop") return {};
        // A stop may arrive before its prompt, or without one; the turn is created either way and
        // gets its start if a prompt follows.
        Turn& turn = turns[*record.session][*record.turn];
        if (record.event == "beforeSubmitPrompt") {
            // Infinity is the neutral start of the minimum: prompts at 500 and 300 for the same
            // turn leave 300.
            turn.start =
                std::min(turn.start.value_or(std::numeric_limits<double>::infinity()), record.observedAt);
        } else {
            turn.stops.push_back(&record);
        }
    }

    std::vector<CursorTurnState> states;
    for (const auto& [session, sessionTurns] : turns) {
        const auto end = ends.find(session);
        auto state = stateOfSession(session, sessionTurns,
                                    end == ends.end() ? std::nullopt : std::optional<double>(end->second));
        // Sessions that have only stops produce nothing here, and those with only start or end
        // records never entered the table.
        if (state) states.push_back(std::move(*state));
    }
    return states;
}

}  // namespace quorvin::activity
