#pragma once
// Per terminal surface: which launcher run (connection key) and which terminal application
// registered it, and whether a registration is new, a repeat or a replacement.
#include "app/connections/codex/ManagedCodexRegistration.h"

#include <map>
#include <string>

namespace quorvin::connections {

struct ManagedCodexConnectionRegistry {
    enum class Change { added, unchanged, replaced };

    std::map<std::string, std::string> connectionIDs;         // terminal surface → connection key
    std::map<std::string, std::string> terminalApplications;  // terminal surface → application id

    // ("register" is a C++ keyword.)
    Change registerConnection(const ManagedCodexRegistration& registration);
    // True when it removed the terminal surface's entries (the keys matched).
    bool unregister(const ManagedCodexRegistration& registration);

    // Connection id, else endpoint, else "legacy".
    static std::string registeringKey(const ManagedCodexRegistration& registration);
    // Connection id, else "legacy" (the endpoint is not consulted).
    static std::string unregisteringKey(const ManagedCodexRegistration& registration);
};

}  // namespace quorvin::connections
