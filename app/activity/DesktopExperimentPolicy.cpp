/*
 * Folds the events in one pass into a table of turns, the latest end mark of each session and the
 * time of the newest event that could not be attributed. A second pass finds the latest prompt of
 * each session, and a third keeps the turns that began at that prompt, have not stopped and
 * started strictly after both marks. Those turns count as waiting when a permission was requested
 * and as working otherwise, and the status text follows from the outcome. Input order does not
 * matter, because each fold is a minimum, a maximum or a flag. The window check at the end judges
 * single events and uses none of these tables.
 */
#include "app/activity/DesktopExperimentPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/activity/EventIds.h"

namespace quorvin::activity {
namespace {

// The host process and the session id; keys view the events' own texts, which outlive the tables.
using SessionKey = std::pair<std::int32_t, std::string_view>;
using TurnKey = std::pair<SessionKey, std::string_view>;

struct Turn {
    std::optional<double> start{};  // earliest "UserPromptSubmit"
    // Set by "Stop" and "Interrupt" alike and never cleared, so a later prompt with the same turn
    // id does not revive the turn.
    bool stopped = false;
    bool permission = false;
};

bool isTurnEvent(const std::string& name) {
    return name == "UserPromptSubmit" || name == "Stop" || name == "Interrupt" || name == "PermissionRequest";
}

// "<hostPID>:<session>:<turn>", as the waiting set names a turn.
std::string waitingKey(const TurnKey& key) {
    return std::to_string(key.first.first) + ":" + std::string(key.first.second) + ":" + std::string(key.second);
}

}  // namespace

DesktopExperimentResult DesktopExperimentPolicy::evaluate(const std::vector<DesktopExperimentEvent>& events,
                                                          bool healthy,
                                                          const std::set<std::int32_t>& liveHostPids,
                                                          double nowMs) {
    // A list of exactly 4096 events is already refused; 4095 is the longest one evaluated.
    if (!healthy || events.size() >= kEventLimit) return {0, {}, std::string(kStatusUnavailable)};

    std::map<TurnKey, Turn> turns;
    std::map<SessionKey, double> ends;
    std::optional<double> unattributedAt;
    for (const auto& event : events) {
        if (event.origin == kOtherCodexOrigin) continue;
        // The dereferences of hostPid and session further down rely on this test. With nowMs at
        // 10000, an event at 11000 is still attributable and one at 11001 is not.
        const bool attributable = event.origin == kDesktopCandidateOrigin && event.hostPid && event.session &&
                                  isValidHookId(*event.session) && std::isfinite(event.observedAt) &&
                                  event.observedAt >= 0 && event.observedAt <= nowMs + kFutureToleranceMs;
        if (!attributable) {
            // A time ahead of the clock is capped at nowMs and a non-finite one counts as nowMs,
            // so a bad stamp cannot block turns that start later. Negative times end up as 0.
            const double at = std::isfinite(event.observedAt) ? std::min(event.observedAt, nowMs) : nowMs;
            unattributedAt = std::max(unattributedAt.value_or(0), at);
            continue;
        }
        // Tested after attribution, so well-formed events of a host that is gone neither form
        // turns nor raise the unattributed mark.
        if (!liveHostPids.contains(*event.hostPid)) continue;
        const SessionKey session{*event.hostPid, *event.session};
        if (event.event == "QuestionAsked" || event.event == "SessionStart") continue;
        // An event with a missing or malformed turn id or an unknown name acts like a session end:
        // the session needs a later prompt before it counts again.
        if (event.event == "SessionEnd" || !event.turn || !isValidHookId(*event.turn) ||
            !isTurnEvent(event.event)) {
            auto [entry, inserted] = ends.try_emplace(session, 0.0);
            entry->second = std::max(entry->second, event.observedAt);
            continue;
        }
        auto [entry, inserted] = turns.try_emplace(TurnKey{session, *event.turn});
        Turn& turn = entry->second;
        if (event.event == "UserPromptSubmit") {
            turn.start =
                std::min(turn.start.value_or(std::numeric_limits<double>::infinity()), event.observedAt);
        } else if (event.event == "PermissionRequest") {
            turn.permission = true;
        } else {
            turn.stopped = true;
        }
    }

    std::map<SessionKey, double> latestStarts;
    for (const auto& [key, turn] : turns) {
        if (!turn.start) continue;
        // Turns known only from a stop or a permission request have no start and cannot become the
        // latest.
        auto [entry, inserted] = latestStarts.try_emplace(key.first, *turn.start);
        entry->second = std::max(entry->second, *turn.start);
    }

    DesktopExperimentResult result;
    std::set<SessionKey> workingSessions;
    for (const auto& [key, turn] : turns) {
        // A stopped latest turn does not hand its place to an older one: with A open since 100 and
        // B started at 200 and stopped, the session is idle. Exact comparison works because the
        // maximum is a copy of one of the starts.
        if (!turn.start || turn.stopped || *turn.start != latestStarts[key.first]) continue;
        const auto end = ends.find(key.first);
        if (end != ends.end() && !(*turn.start > end->second)) continue;
        // This mark belongs to no session, so it holds back turns of every session that did not
        // start after it.
        if (unattributedAt && !(*turn.start > *unattributedAt)) continue;
        if (turn.permission) {
            result.waiting.insert(waitingKey(key));
        } else {
            // A set, so two turns of one session that share the latest start count once; waiting
            // is kept per turn instead.
            workingSessions.insert(key.first);
        }
    }
    result.working = static_cast<int>(workingSessions.size());
    if (result.working > 0) {
        result.status = std::string(kStatusWorkingFormat);
        // The format must contain %lld: without it, find gives npos and replace throws.
        result.status.replace(result.status.find("%lld"), 4, std::to_string(result.working));
    } else if (!result.waiting.empty()) {
        result.status = kStatusWaitingPermission;
    } else if (unattributedAt) {
        result.status = kStatusUnattributed;
    } else if (turns.empty()) {
        result.status = kStatusNoTurns;
    } else {
        result.status = kStatusIdle;
    }
    return result;
}

bool DesktopExperimentPolicy::hasAttributableActivity(const std::vector<DesktopExperimentEvent>& events,
                                                      bool healthy,
                                                      const std::set<std::int32_t>& liveHostPids,
                                                      double sinceMs, double nowMs) {
    // There is no tolerance for future events here, unlike in evaluate, and both ends of the
    // window are inclusive. A NaN observedAt fails the comparisons and never matches.
    if (!healthy || !std::isfinite(sinceMs) || !std::isfinite(nowMs) || sinceMs < 0 || sinceMs > nowMs ||
        events.empty() || events.size() >= kEventLimit) {
        return false;
    }
    return std::any_of(events.begin(), events.end(), [&](const DesktopExperimentEvent& event) {
        return event.origin == kDesktopCandidateOrigin && event.hostPid && *event.hostPid > 0 &&
               liveHostPids.contains(*event.hostPid) && isTurnEvent(event.event) && event.session &&
               isValidHookId(*event.session) && event.turn && isValidHookId(*event.turn) &&
               sinceMs <= event.observedAt && event.observedAt <= nowMs;
    });
}

}  // namespace quorvin::activity
