#pragma once
// The state of a Codex thread as the application folds the app server's status object.
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace quorvin::connections {

enum class AppServerThreadStatus { idle, active, waitingOnApproval, waitingOnUserInput, unknown };

// Busy: active, waiting on approval, waiting on user input.
bool isBusy(AppServerThreadStatus status);

// nullopt without an object or a string "type"; "idle" and "active" (with its flags, approval
// winning) map exactly; any other type is unknown.
std::optional<AppServerThreadStatus> threadStatusFromStatusObject(const nlohmann::json* statusObject);

std::string_view toRaw(AppServerThreadStatus status);

}  // namespace quorvin::connections
