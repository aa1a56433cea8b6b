#pragma once
// The per-tool connection controls: what the removal control of a tool offers, the texts of its
// confirmation, and the connect button the guide shows for a tool. Pure functions of the central
// controller's published connection fields.
#include "app/connections/codex/CodexConnectionState.h"
#include "app/connections/presentation/AgentConnectionPresentation.h"
#include "app/terminals/AgentConnectionTool.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvin::interface {

using terminals::AgentConnectionTool;

// A setup issue beginning with this text: a removal stopped the connection but did not finish.
inline constexpr std::string_view kRemovalIncompleteMarker = "移除未完成";
bool marksIncompleteRemoval(const std::optional<std::string>& setupIssue);

// The connection fields of the central controller the controls read.
struct ConnectionFields {
    connections::CodexConnectionState codexConnectionState;
    bool desktopRemovalInProgress = false;
    std::optional<std::string> desktopSetupIssue;
    bool desktopExperimentEnabled = false;
    bool desktopConnectionPrepared = false;
    bool claudeCodeIntegrationEnabled = false;
    std::optional<std::string> claudeSetupIssue;
    bool cursorIntegrationEnabled = false;
    std::optional<std::string> cursorSetupIssue;
    // connectionPresentation(for:) of claudeCLI and cursor, as far as the connect button asks
    connections::AgentConnectionPresentation::Phase claudePhase = connections::AgentConnectionPresentation::Phase::unconfigured;
    connections::AgentConnectionPresentation::Phase cursorPhase = connections::AgentConnectionPresentation::Phase::unconfigured;
};

enum class ConnectionRemovalPresentation { unavailable, remove, retry, removing };
std::string_view toRaw(ConnectionRemovalPresentation presentation);
ConnectionRemovalPresentation removalPresentation(AgentConnectionTool tool, const ConnectionFields& fields);

// The item and confirm-button title ("移除连接" or "重试移除"); empty when nothing can be removed.
std::string removalActionTitle(ConnectionRemovalPresentation presentation);
// The confirmation's message for a tool.
std::string removalConfirmationMessage(AgentConnectionTool tool);

// The guide's connect button for a tool: its title, or nothing.
std::optional<std::string> connectButtonTitle(AgentConnectionTool tool, const ConnectionFields& fields);

}  // namespace quorvin::interface
