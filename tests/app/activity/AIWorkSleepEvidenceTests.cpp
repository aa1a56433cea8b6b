// The keep-awake evidence: only work in progress, from any of the three sources, keeps the computer awake.
#include "app/activity/AIWorkSleepEvidence.h"

#include <gtest/gtest.h>

namespace quorvin::activity {
namespace {

// Each case feeds the three sources to from() and checks hasWorkingAgent alone. One entry in
// progress is enough, whatever stands beside it: needsAnswer next to aiWorking counts as working,
// and so does a completed Cursor turn next to a working one.
TEST(AIWorkSleepEvidence, countsOnlyWorkInProgress) {
    struct Case {
        const char* name;
        std::vector<WorkflowState> sessions;
        std::optional<DesktopExperimentResult> desktop;
        std::vector<CursorTurnState> cursor;
        bool working;
    };
    // Sessions waiting for a person do not count, and a desktop result with working = 0 must read
    // the same as no desktop result.
    const Case cases[] = {
        {"nothing", {}, std::nullopt, {}, false},
        {"permissionAlone", {WorkflowState::needsPermission, WorkflowState::handoffToHuman}, std::nullopt, {}, false},
        {"sessionWorking", {WorkflowState::needsAnswer, WorkflowState::aiWorking}, std::nullopt, {}, true},
        {"desktopIdle", {}, DesktopExperimentResult{.working = 0}, {}, false},
        {"desktopWorking", {}, DesktopExperimentResult{.working = 2}, {}, true},
        {"cursorCompleted", {}, std::nullopt, {{.phase = CursorTurnPhase::completed}}, false},
        {"cursorWorking", {}, std::nullopt, {{.phase = CursorTurnPhase::completed}, {.phase = CursorTurnPhase::working}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AIWorkSleepEvidence::from(c.sessions, c.desktop, c.cursor).hasWorkingAgent, c.working) << c.name;
}

}  // namespace
}  // namespace quorvin::activity
