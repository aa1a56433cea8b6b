#pragma once
// Whether any agent is working right now: the one fact the keep-awake controller needs. The central
// controller builds it from the agent sessions, the desktop activity and the Cursor turns.
#include "app/activity/CursorTurnState.h"
#include "app/activity/DesktopExperimentResult.h"
#include "app/activity/WorkflowState.h"

#include <optional>
#include <vector>

namespace quorvin::activity {

struct AIWorkSleepEvidence {
    bool hasWorkingAgent = false;

    static AIWorkSleepEvidence from(const std::vector<WorkflowState>& sessionStates,
                                    const std::optional<DesktopExperimentResult>& desktopActivity,
                                    const std::vector<CursorTurnState>& cursorTurns);

    friend bool operator==(const AIWorkSleepEvidence&, const AIWorkSleepEvidence&) = default;
};

}  // namespace quorvin::activity
