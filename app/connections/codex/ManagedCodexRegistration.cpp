/*
 * Turns one launcher line into a registration record and back. decodeRegistration parses the
 * bytes, checks the receiver token and only then hands the object to registrationFromJson, which
 * checks the types of the fields it reads and gives no partial record. toJson writes the same
 * field names but not the receiver token, so its output needs one added before decodeRegistration
 * accepts it. Failures come back as nullopt, without a reason.
 */
#include "app/connections/codex/ManagedCodexRegistration.h"
#include "app/support/JsonNesting.h"

#include <openssl/crypto.h>

namespace quorvin::connections {
namespace {

constexpr std::string_view kActionKey = "action";
constexpr std::string_view kTerminalSurfaceKey = "terminal_surface_id";
constexpr std::string_view kEndpointKey = "endpoint";
constexpr std::string_view kThreadKey = "thread_id";
constexpr std::string_view kConnectionKey = "connection_id";
constexpr std::string_view kTerminalApplicationKey = "terminal_application_id";
constexpr std::string_view kAppServerTokenKey = "app_server_token";
constexpr std::string_view kReceiverTokenKey = "token";

// Absent and null both give an absent value; any other non-string fails the whole record.
bool readOptionalString(const nlohmann::json& object, std::string_view key,
                        std::optional<std::string>& into) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
    // Only the contents are compared in constant time; a length mismatch returns at once, and
    // CRYPTO_memcmp takes one length for both sides. The empty case makes an unset receiver token
    // match nothing, not even an empty token in the line.
    if (a.size() != b.size() || a.empty()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string_view toRaw(ManagedCodexRegistration::Action action) {
    return action == ManagedCodexRegistration::Action::connect ? "connect" : "disconnect";
}

std::optional<ManagedCodexRegistration::Action> registrationActionFromRaw(std::string_view raw) {
    if (raw == "connect") return ManagedCodexRegistration::Action::connect;
    if (raw == "disconnect") return ManagedCodexRegistration::Action::disconnect;
    return std::nullopt;
}

std::optional<ManagedCodexRegistration> registrationFromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto action = object.find(kActionKey);
    const auto surface = object.find(kTerminalSurfaceKey);
    if (action == object.end() || !action->is_string()) return std::nullopt;
    if (surface == object.end() || !surface->is_string()) return std::nullopt;
    const auto parsedAction = registrationActionFromRaw(action->get_ref<const std::string&>());
    if (!parsedAction) return std::nullopt;
    ManagedCodexRegistration registration;
    registration.action = *parsedAction;
    registration.terminalSurfaceID = surface->get<std::string>();
    // The first mistyped key ends the reading, and the half-filled record is dropped with the
    // return.
    if (!readOptionalString(object, kEndpointKey, registration.endpoint) ||
        !readOptionalString(object, kThreadKey, registration.threadID) ||
        !readOptionalString(object, kConnectionKey, registration.connectionID) ||
        !readOptionalString(object, kTerminalApplicationKey, registration.terminalApplicationID) ||
        !readOptionalString(object, kAppServerTokenKey, registration.appServerToken)) {
        return std::nullopt;
    }
    return registration;
}

nlohmann::json toJson(const ManagedCodexRegistration& registration) {
    nlohmann::json object = nlohmann::json::object();
    object[kActionKey] = toRaw(registration.action);
    object[kTerminalSurfaceKey] = registration.terminalSurfaceID;
    // An absent value leaves its key out instead of writing null; registrationFromJson reads both
    // as absent, so the record survives the round trip.
    const auto put = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) object[key] = *value;
    };
    put(kEndpointKey, registration.endpoint);
    put(kThreadKey, registration.threadID);
    put(kConnectionKey, registration.connectionID);
    put(kTerminalApplicationKey, registration.terminalApplicationID);
    put(kAppServerTokenKey, registration.appServerToken);
    return object;
}

std::optional<ManagedCodexRegistration> decodeRegistration(std::string_view bytes,
                                                           std::string_view receiverToken) {
    const auto object = support::parseBoundedJson<nlohmann::json>(bytes);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    const auto token = object.find(kReceiverTokenKey);
    if (token == object.end() || !token->is_string()) return std::nullopt;
    // The token is checked before the other fields: a line with the wrong one is turned away
    // whatever else it holds, with the same nullopt as a broken line.
    if (!equalInConstantTime(token->get_ref<const std::string&>(), receiverToken)) return std::nullopt;
    return registrationFromJson(object);
}

}  // namespace quorvin::connections
