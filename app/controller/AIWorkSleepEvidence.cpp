/*
 * Folds three independent activity sources into one flag and keeps nothing between calls. One
 * working entry in any source is enough, and empty lists count as idle.
 */
#include "app/controller/AIWorkSleepEvidence.h"

#include <algorithm>

namespace quorvin::controller {

AIWorkSleepEvidence AIWorkSleepEvidence::from(const std::vector<activity::WorkflowState>& sessionStates,
                                              const std::optional<activity::DesktopExperimentResult>& desktopActivity,
                                              const std::vector<activity::CursorTurnState>& cursorTurns) {
    const bool session = std::ranges::any_of(
        sessionStates, [](activity::WorkflowState state) { return state == activity::WorkflowState::aiWorking; });
    // The optional is tested before it is read, so an absent desktop result counts as idle, just
    // like a count of 0.
    const bool desktop = desktopActivity && desktopActivity->working > 0;
    const bool cursor = std::ranges::any_of(cursorTurns, [](const activity::CursorTurnState& turn) {
        return turn.phase == activity::CursorTurnPhase::working;
    });
    return {session || desktop || cursor};
}

}  // namespace quorvin::controller
