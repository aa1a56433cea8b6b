// The reach the guide and the diagnostics tell for each terminal is the one the coordinator acts
// on: a terminal said to be brought forward has a way back, and one said to need the user has none.
#include "app/handoff/AgentNavigation.h"
#include "app/terminals/TerminalReach.h"

#include <gtest/gtest.h>

namespace quorvin::handoff {
namespace {

TEST(TerminalReachTexts, sayWhatTheCoordinatorCanDoForEachKnownTerminal) {
    using terminals::TerminalReach;
    for (const auto& terminal : terminals::kKnownTerminals) {
        GlobalHandoffPolicy::Agent agent;
        if (!terminal.applicationID.empty()) agent.application = std::string(terminal.applicationID);
        agent.terminal = std::string(terminal.surfaceID);
        const auto reach = terminals::terminalReach(terminal);
        EXPECT_EQ(canNavigateToAgent(agent, true), reach != TerminalReach::none) << terminal.name;
        // The window is found only through the X server.
        EXPECT_EQ(canNavigateToAgent(agent, false), reach == TerminalReach::session) << terminal.name;
    }
}

}  // namespace
}  // namespace quorvin::handoff
