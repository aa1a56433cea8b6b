#pragma once
// The row every connection view shows for one AI tool, decided from the controller's state alone:
// a host problem of an unverified tool first, then the tool's own rows. Pure; the controller calls
// it afresh on every request.
#include "app/connections/codex/CodexConnectionState.h"
#include "app/connections/presentation/AgentConnectionPresentation.h"
#include "app/terminals/AgentConnectionTool.h"
#include "app/terminals/AgentHostLocator.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace quorvin::controller {

using connections::AgentConnectionPresentation;
using terminals::AgentConnectionTool;
using terminals::AgentHostLocator;

// The part of the desktop connection's state that its row and its update offer depend on.
struct DesktopConnectionFacts {
    bool experimentEnabled = false;
    std::optional<std::string> setupIssue;
    std::optional<std::string> dependencyIssue;
    bool removalInProgress = false;
    bool sourceUpdateAvailable = false;
    AgentConnectionPresentation::DesktopPluginReload pluginReload = AgentConnectionPresentation::DesktopPluginReload::none;
};

// Everything a connection row reads.
struct ConnectionFacts {
    std::set<AgentConnectionTool> verifiedTools;
    std::map<AgentConnectionTool, AgentHostLocator::Issue> setupHostIssues;
    connections::CodexConnectionState codexConnectionState;
    std::set<std::string> registeredTerminalSurfaceIDs;
    std::map<std::string, std::string> appServerDiagnostics;
    bool claudeCodeIntegrationEnabled = false;
    std::string claudeCodeIntegrationStatus = "未连接";
    std::optional<std::string> claudeSetupIssue;
    bool cursorIntegrationEnabled = false;
    std::optional<std::string> cursorSetupIssue;
    bool cursorHasTurnStates = false;
    DesktopConnectionFacts desktop;
};

// The text that marks a removal which stopped a connection but did not finish cleaning up.
inline constexpr const char* kRemovalUnfinishedPrefix = "移除未完成";

AgentConnectionPresentation connectionPresentation(AgentConnectionTool tool, const ConnectionFacts& facts);

// Whether the desktop row offers the pending plugin update (and the update may run).
bool desktopPluginUpdateAllowed(const DesktopConnectionFacts& desktop);

// The row's title and guidance for a host problem.
struct HostIssueTexts {
    std::string title;
    std::string guidance;
};
HostIssueTexts hostIssueTexts(const AgentHostLocator::Issue& issue);

// Connect acts only on a row the user can still set up: a host problem or an unconfigured tool.
bool connectAcceptsRow(const AgentConnectionPresentation& presentation);

}  // namespace quorvin::controller
