/*
 * Keeps two maps keyed by terminal surface in step: registering sets or clears the application
 * beside the connection key, and unregistering removes both.
 */
#include "app/connections/codex/ManagedCodexConnectionRegistry.h"

namespace quorvin::connections {
namespace {
constexpr const char* kLegacyKey = "legacy";
}

std::string ManagedCodexConnectionRegistry::registeringKey(const ManagedCodexRegistration& registration) {
    if (registration.connectionID) return *registration.connectionID;
    // Without a connection id the endpoint tells runs apart, so the same surface with a new
    // endpoint counts as replaced.
    if (registration.endpoint) return *registration.endpoint;
    return kLegacyKey;
}

std::string ManagedCodexConnectionRegistry::unregisteringKey(const ManagedCodexRegistration& registration) {
    return registration.connectionID.value_or(kLegacyKey);
}

ManagedCodexConnectionRegistry::Change ManagedCodexConnectionRegistry::registerConnection(
    const ManagedCodexRegistration& registration) {
    const std::string key = registeringKey(registration);
    const std::string& surface = registration.terminalSurfaceID;
    const auto previous = connectionIDs.find(surface);
    const bool hadPrevious = previous != connectionIDs.end();
    // A repeat leaves before either map is touched, so an application id that differs from the
    // recorded one is not taken over.
    if (hadPrevious && previous->second == key) return Change::unchanged;
    connectionIDs[surface] = key;
    if (registration.terminalApplicationID) {
        terminalApplications[surface] = *registration.terminalApplicationID;
    } else {
        terminalApplications.erase(surface);
    }
    return hadPrevious ? Change::replaced : Change::added;
}

bool ManagedCodexConnectionRegistry::unregister(const ManagedCodexRegistration& registration) {
    const auto it = connectionIDs.find(registration.terminalSurfaceID);
    // A disconnect must carry the key that holds the surface: after run "a" is replaced by "b", a
    // late disconnect of "a" returns false and the entries of "b" stay.
    if (it == connectionIDs.end() || it->second != unregisteringKey(registration)) return false;
    connectionIDs.erase(it);
    terminalApplications.erase(registration.terminalSurfaceID);
    return true;
}

}  // namespace quorvin::connections
