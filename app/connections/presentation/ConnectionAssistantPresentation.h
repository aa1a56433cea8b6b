#pragma once
// The guide's three-step connection assistant for one tool (prepare, open the tool, confirm): from
// the tool's presentation and whether the user has reviewed the desktop client's hooks, the phase,
// the highlighted step, the one action offered and every text. Pure.
#include "app/connections/presentation/AgentConnectionPresentation.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvin::connections {

struct ConnectionAssistantPresentation {
    enum class Phase { prepare, openTool, waiting, complete, unavailable };
    enum class PrimaryAction {
        prepareConnection, retryHost, openDesktopPlugin, updateDesktopPlugin, retryDesktopConnection,
        copyCodexCommand, copyClaudeCommand, openCursor, none
    };
    enum class Step { prepare = 0, openTool = 1, confirm = 2 };
    enum class DesktopStep { restartClient, reviewHooks, tryLocalTask };

    AgentConnectionTool tool = AgentConnectionTool::codexCLI;
    Phase phase = Phase::prepare;
    std::string title;
    std::string guidance;
    PrimaryAction primaryAction = PrimaryAction::none;
    std::optional<std::string> launchInstruction;
    std::string actionTitle;
    std::string actionGuidance;
    bool canFinishSetup = false;
    bool canStartUsing = false;
    Step currentStep = Step::prepare;
    std::optional<DesktopStep> desktopStep;
    AgentConnectionPresentation::DesktopPluginReload desktopPluginReload =
        AgentConnectionPresentation::DesktopPluginReload::none;

    ConnectionAssistantPresentation(AgentConnectionTool tool, const AgentConnectionPresentation& presentation,
                                    bool desktopHooksReviewed);

    std::optional<std::string> followUpHint() const;
    std::optional<std::string> configurationAddedNote() const;
    bool showsConnectionHelp() const;
    std::vector<std::string> guidanceLines() const;

    friend bool operator==(const ConnectionAssistantPresentation&, const ConnectionAssistantPresentation&) = default;
};

std::optional<ConnectionAssistantPresentation::Step> assistantStepFromRaw(int raw);

}  // namespace quorvin::connections
