/*
 * Maps the four status strings of a turn to an enum by exact, case-sensitive comparison; other
 * text gives nullopt, so callers must allow for a state they cannot name.
 */
#pragma once
// The status string of a turn object.
#include <optional>
#include <string_view>

namespace quorvin::connections {

enum class AppServerTurnStatus { inProgress, completed, failed, interrupted };

inline std::optional<AppServerTurnStatus> turnStatusFromRaw(std::string_view raw) {
    if (raw == "inProgress") return AppServerTurnStatus::inProgress;
    if (raw == "completed") return AppServerTurnStatus::completed;
    if (raw == "failed") return AppServerTurnStatus::failed;
    if (raw == "interrupted") return AppServerTurnStatus::interrupted;
    return std::nullopt;
}

}  // namespace quorvin::connections
