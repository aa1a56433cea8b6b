#pragma once
// The controller's inner parts that tests reach past its interface: the journals' fields, which
// feed the decision in the application, and the file worker.
#include <map>
#include <string>
#include <vector>

#include "app/controller/AudioController.h"
#include "app/controller/SerialWorker.h"

namespace quorvin::controller {

struct ControllerInternals {
    // Stands in for the Cursor journal.
    static void setCursor(AudioController& controller, bool connected, std::vector<activity::CursorTurnState> turns,
                          std::map<std::string, std::string> handoffs = {}) {
        controller.m_cursorIntegrationEnabled = connected;
        controller.m_cursorStates = std::move(turns);
        controller.m_cursorHandoffs = std::move(handoffs);
    }
    static SerialWorker& fileWorker(AudioController& controller) { return *controller.m_ledgerQueue; }
};

}  // namespace quorvin::controller
