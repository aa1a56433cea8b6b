/*
 * Reads how a turn ended from its id and status, testing presence and type first because get_ref
 * and get throw on a wrong type.
 */
#include "app/connections/codex/AppServerTurnOutcome.h"

namespace quorvin::connections {

std::optional<AppServerTurnOutcome> AppServerTurnOutcome::fromTurn(const nlohmann::json& turn) {
    if (!turn.is_object()) return std::nullopt;
    const auto id = turn.find("id");
    const auto status = turn.find("status");
    if (id == turn.end() || !id->is_string() || status == turn.end() || !status->is_string()) return std::nullopt;
    const auto& raw = status->get_ref<const std::string&>();
    if (raw == "completed") return AppServerTurnOutcome{Kind::completed, id->get<std::string>()};
    if (raw == "failed") return AppServerTurnOutcome{Kind::failed, id->get<std::string>()};
    // Turns still in progress or interrupted have no outcome either.
    return std::nullopt;
}

}  // namespace quorvin::connections
