/*
 * Folds three activity sources into one flag that is true as soon as one of them reports work.
 */
#include "app/activity/AIWorkSleepEvidence.h"

#include <algorithm>

namespace quorvin::activity {

AIWorkSleepEvidence AIWorkSleepEvidence::from(const std::vector<WorkflowState>& sessionStates,
                                              const std::optional<DesktopExperimentResult>& desktopActivity,
                                              const std::vector<CursorTurnState>& cursorTurns) {
    // An empty list yields false, so having no sessions adds nothing to the result.
    const bool sessionWorks = std::any_of(sessionStates.begin(), sessionStates.end(),
                                          [](auto state) { return state == WorkflowState::aiWorking; });
    // A missing result counts as no work; the optional is tested first because the next operand
    // dereferences it.
    const bool desktopWorks = desktopActivity && desktopActivity->working > 0;
    const bool cursorWorks = std::any_of(cursorTurns.begin(), cursorTurns.end(), [](const auto& turn) {
        return turn.phase == CursorTurnPhase::working;
    });
    return {sessionWorks || desktopWorks || cursorWorks};
}

}  // namespace quorvin::activity
