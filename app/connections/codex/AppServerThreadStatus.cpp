/*
 * Folds the server's status object, with its type and list of flags, into one of five states, and
 * offers a busy test and a text form for them. The type is checked first, and the flags matter
 * only for an active thread. The waiting states count as busy, because they are forms of an active
 * thread.
 */
#include "app/connections/codex/AppServerThreadStatus.h"

#include <algorithm>

namespace quorvin::connections {

bool isBusy(AppServerThreadStatus status) {
    return status == AppServerThreadStatus::active || status == AppServerThreadStatus::waitingOnApproval ||
           status == AppServerThreadStatus::waitingOnUserInput;
}

std::optional<AppServerThreadStatus> threadStatusFromStatusObject(const nlohmann::json* statusObject) {
    // A null pointer is allowed, so callers can hand over the result of a failed member lookup
    // unchecked.
    if (!statusObject || !statusObject->is_object()) return std::nullopt;
    const auto type = statusObject->find("type");
    if (type == statusObject->end() || !type->is_string()) return std::nullopt;
    const auto& raw = type->get_ref<const std::string&>();
    if (raw == "idle") return AppServerThreadStatus::idle;
    if (raw != "active") return AppServerThreadStatus::unknown;

    const auto flags = statusObject->find("activeFlags");
    // One flag that is not a string makes the whole list unreadable, and the thread then counts as
    // plainly active. The check must precede the search below, where get_ref would throw on a
    // wrong type.
    const bool flagsReadable = flags != statusObject->end() && flags->is_array() &&
                               std::all_of(flags->begin(), flags->end(), [](const auto& f) { return f.is_string(); });
    const auto has = [&](std::string_view flag) {
        return flagsReadable && std::any_of(flags->begin(), flags->end(), [&](const auto& f) {
                   return f.template get_ref<const std::string&>() == flag;
               });
    };
    if (has("waitingOnApproval")) return AppServerThreadStatus::waitingOnApproval;
    if (has("waitingOnUserInput")) return AppServerThreadStatus::waitingOnUserInput;
    return AppServerThreadStatus::active;
}

std::string_view toRaw(AppServerThreadStatus status) {
    switch (status) {
    case AppServerThreadStatus::idle: return "idle";
    case AppServerThreadStatus::active: return "active";
    case AppServerThreadStatus::waitingOnApproval: return "waitingOnApproval";
    case AppServerThreadStatus::waitingOnUserInput: return "waitingOnUserInput";
    case AppServerThreadStatus::unknown: return "unknown";
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return "unknown";
}

}  // namespace quorvin::connections
