#pragma once
// One registration line of the managed Codex launcher: which terminal surface now runs (or no
// longer runs) which app-server endpoint.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvin::connections {

struct ManagedCodexRegistration {
    enum class Action { connect, disconnect };

    Action action = Action::connect;
    std::string terminalSurfaceID;
    std::optional<std::string> endpoint;
    std::optional<std::string> threadID;
    std::optional<std::string> connectionID;
    std::optional<std::string> terminalApplicationID;
    // Capability token of the app server the launcher started; presented to it as a bearer token.
    // A secret: never logged or shown.
    std::optional<std::string> appServerToken;

    friend bool operator==(const ManagedCodexRegistration&, const ManagedCodexRegistration&) = default;
};

std::string_view toRaw(ManagedCodexRegistration::Action action);
std::optional<ManagedCodexRegistration::Action> registrationActionFromRaw(std::string_view raw);

// nullopt when "action" or "terminal_surface_id" is missing or mistyped, the action is unknown, or
// an optional key holds something other than a string or null.
std::optional<ManagedCodexRegistration> registrationFromJson(const nlohmann::json& object);
// "action" and "terminal_surface_id" always, each optional key only when it has a value.
nlohmann::json toJson(const ManagedCodexRegistration& registration);

// Decodes one registration line. The line must also carry the receiver token under "token"
// (compared in constant time); a line without it, or with another one, gives nullopt.
std::optional<ManagedCodexRegistration> decodeRegistration(std::string_view bytes,
                                                           std::string_view receiverToken);

}  // namespace quorvin::connections
