#include "app/activity/DesktopExperimentPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "app/activity/EventIds.h"

namespace quorvin::activity {
namespace {

struct Turn {
    std::string session;            // "<hostPID>:<session>"
    std::optional<double> start{};  // earliest "UserPromptSubmit"
    bool stopped = false;
    bool permission = false;
};

bool isTurnEvent(const std::string& name) {
    return name == "UserPromptSubmit" || name == "Stop" || name == "Interrupt" || name == "PermissionRequest";
}

std::string sessionKey(std::int32_t hostPid, const std::string& session) {
    return std::to_string(hostPid) + ":" + session;
}

}  // namespace

DesktopExperimentResult DesktopExperimentPolicy::evaluate(const std::vector<DesktopExperimentEvent>& events,
                                                          bool healthy,
                                                          const std::set<std::int32_t>& liveHostPids,
                                                          double nowMs) {
    if (!healthy || events.size() >= kEventLimit) return {0, {}, std::string(kStatusUnavailable)};

    std::map<std::string, Turn> turns;   // turn key → turn
    std::map<std::string, double> ends;  // session key → end
    std::optional<double> unattributedAt;
    for (const auto& event : events) {
        if (event.origin == kOtherCodexOrigin) continue;
        const bool attributable = event.origin == kDesktopCandidateOrigin && event.hostPid && event.session &&
                                  isValidHookId(*event.session) && std::isfinite(event.observedAt) &&
                                  event.observedAt >= 0 && event.observedAt <= nowMs + kFutureToleranceMs;
        if (!attributable) {
            const double at = std::isfinite(event.observedAt) ? std::min(event.observedAt, nowMs) : nowMs;
            unattributedAt = std::max(unattributedAt.value_or(0), at);
            continue;
        }
        if (!liveHostPids.contains(*event.hostPid)) continue;
        const std::string session = sessionKey(*event.hostPid, *event.session);
        if (event.event == "QuestionAsked" || event.event == "SessionStart") continue;
        if (event.event == "SessionEnd" || !event.turn || !isValidHookId(*event.turn) ||
            !isTurnEvent(event.event)) {
            auto [entry, inserted] = ends.try_emplace(session, 0.0);
            entry->second = std::max(entry->second, event.observedAt);
            continue;
        }
        auto [entry, inserted] = turns.try_emplace(session + ":" + *event.turn, Turn{session});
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

    std::map<std::string, double> latestStarts;
    for (const auto& [key, turn] : turns) {
        if (!turn.start) continue;
        auto [entry, inserted] = latestStarts.try_emplace(turn.session, *turn.start);
        entry->second = std::max(entry->second, *turn.start);
    }

    DesktopExperimentResult result;
    std::set<std::string> workingSessions;
    for (const auto& [key, turn] : turns) {
        if (!turn.start || turn.stopped || *turn.start != latestStarts[turn.session]) continue;
        const auto end = ends.find(turn.session);
        if (end != ends.end() && !(*turn.start > end->second)) continue;
        if (unattributedAt && !(*turn.start > *unattributedAt)) continue;
        if (turn.permission) {
            result.waiting.insert(key);
        } else {
            workingSessions.insert(turn.session);
        }
    }
    result.working = static_cast<int>(workingSessions.size());
    if (result.working > 0) {
        result.status = std::string(kStatusWorkingPrefix) + std::to_string(result.working) +
                        std::string(kStatusWorkingSuffix);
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
