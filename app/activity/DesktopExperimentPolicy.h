#pragma once
// Pure policies over the desktop journal's events: how many desktop sessions work, which turns wait
// for a permission, and whether a real desktop turn was seen in a time window.
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "app/activity/DesktopExperimentEvent.h"
#include "app/activity/DesktopExperimentResult.h"

namespace quorvin::activity {

struct DesktopExperimentPolicy {
    // 4096 or more events are beyond what the policies evaluate.
    static constexpr std::size_t kEventLimit = 4096;
    // A desktop event this far past `now` still counts as attributable (clock skew of the writer).
    static constexpr double kFutureToleranceMs = 1000;

    static constexpr std::string_view kStatusUnavailable = "未知 · 记录不可用或已达实验上限";
    // A format: the number of working sessions takes the place of %lld.
    static constexpr std::string_view kStatusWorkingFormat = "桌面工作中：%lld · 事件推断";
    static constexpr std::string_view kStatusWaitingPermission = "桌面等待授权 · 仅一次提示，不持续水下";
    static constexpr std::string_view kStatusUnattributed = "未知 · 等待新的可归属桌面任务";
    static constexpr std::string_view kStatusNoTurns = "未知 · 等待新的桌面任务";
    static constexpr std::string_view kStatusIdle = "未观察到桌面工作 · C（非全量校准）";

    static DesktopExperimentResult evaluate(const std::vector<DesktopExperimentEvent>& events, bool healthy,
                                            const std::set<std::int32_t>& liveHostPids, double nowMs);

    // True at the first desktop turn event (prompt, stop, interrupt, permission) of a live host with
    // valid ids observed within [sinceMs, nowMs].
    static bool hasAttributableActivity(const std::vector<DesktopExperimentEvent>& events, bool healthy,
                                        const std::set<std::int32_t>& liveHostPids, double sinceMs,
                                        double nowMs);
};

}  // namespace quorvin::activity
