#pragma once
// Whether any AI agent is working right now: the evidence the controller publishes and the
// application delegate hands to the keep-awake controller.
#include <optional>
#include <vector>

#include "app/activity/CursorTurnState.h"
#include "app/activity/DesktopExperimentResult.h"
#include "app/activity/WorkflowState.h"

namespace quorvin::controller {

struct AIWorkSleepEvidence {
    bool hasWorkingAgent = false;

    // True when a session works, the desktop client has a turn in progress, or a Cursor turn works.
    static AIWorkSleepEvidence from(const std::vector<activity::WorkflowState>& sessionStates,
                                    const std::optional<activity::DesktopExperimentResult>& desktopActivity,
                                    const std::vector<activity::CursorTurnState>& cursorTurns);

    friend bool operator==(const AIWorkSleepEvidence&, const AIWorkSleepEvidence&) = default;
};

}  // namespace quorvin::controller
