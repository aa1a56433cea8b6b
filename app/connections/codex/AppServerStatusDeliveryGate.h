#pragma once
// Keeps the observer from reporting the same status of the same thread twice in a row for a
// terminal surface.
#include "app/connections/codex/AppServerThreadStatus.h"

#include <map>
#include <string>

namespace quorvin::connections {

struct AppServerStatusDeliveryGate {
    struct DeliveredStatus {
        std::string threadID;
        AppServerThreadStatus status = AppServerThreadStatus::unknown;
        friend bool operator==(const DeliveredStatus&, const DeliveredStatus&) = default;
    };

    std::map<std::string, DeliveredStatus> deliveredByTerminalID;

    // False (and nothing changes) when (thread, status) is the terminal's last delivered pair;
    // otherwise records it and answers true.
    bool shouldDeliver(const std::string& terminalID, const std::string& threadID, AppServerThreadStatus status) {
        DeliveredStatus candidate{threadID, status};
        const auto it = deliveredByTerminalID.find(terminalID);
        if (it != deliveredByTerminalID.end() && it->second == candidate) return false;
        deliveredByTerminalID[terminalID] = std::move(candidate);
        return true;
    }
    void remove(const std::string& terminalID) { deliveredByTerminalID.erase(terminalID); }
};

}  // namespace quorvin::connections
