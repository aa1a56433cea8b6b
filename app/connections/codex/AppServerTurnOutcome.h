#pragma once
// How a finished turn ended, as read from a turn object.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvin::connections {

struct AppServerTurnOutcome {
    enum class Kind { completed, failed };
    Kind kind = Kind::completed;
    std::string turnID;

    // nullopt unless "id" and "status" are strings and the status is "completed" or "failed".
    static std::optional<AppServerTurnOutcome> fromTurn(const nlohmann::json& turn);

    friend bool operator==(const AppServerTurnOutcome&, const AppServerTurnOutcome&) = default;
};

}  // namespace quorvin::connections
