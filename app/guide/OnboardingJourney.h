#pragma once
// Where the guide stands: the stage, the page inside the experience stage and the tool chosen in
// the connection stage.
#include "app/terminals/AgentConnectionTool.h"

#include <array>
#include <optional>

namespace quorvin::guide {

struct OnboardingJourney {
    enum class Stage { experience, connection };
    enum class Page { welcome = 0, experience = 1 };
    static constexpr std::array<Page, 2> kAllPages{Page::welcome, Page::experience};

    Stage stage = Stage::experience;
    Page page = Page::welcome;
    std::optional<terminals::AgentConnectionTool> selectedTool;   // none while the tool list shows

    friend bool operator==(const OnboardingJourney&, const OnboardingJourney&) = default;
};

// The tools that run in a terminal (and so can be connected from a command line).
constexpr bool isCommandLine(terminals::AgentConnectionTool tool) {
    return tool == terminals::AgentConnectionTool::codexCLI || tool == terminals::AgentConnectionTool::claudeCLI;
}

}  // namespace quorvin::guide
