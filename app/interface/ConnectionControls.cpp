/*
 * Decides from the connection fields which removal action and which connect button a tool gets.
 * For the desktop, Claude and Cursor tools both decisions ask marksIncompleteRemoval: the marker
 * turns removal into a retry and hides the connect button, so connecting is not offered over an
 * unfinished removal. The Codex CLI goes by its connection state's kind alone.
 */
#include "app/interface/ConnectionControls.h"

namespace quorvin::interface {

using Phase = connections::AgentConnectionPresentation::Phase;
using Kind = connections::CodexConnectionState::Kind;

// The marker must stand at the very start; an issue that mentions it further on counts as an
// ordinary setup issue.
bool marksIncompleteRemoval(const std::optional<std::string>& issue) {
    return issue && std::string_view(*issue).starts_with(kRemovalIncompleteMarker);
}

std::string_view toRaw(ConnectionRemovalPresentation presentation) {
    switch (presentation) {
    case ConnectionRemovalPresentation::unavailable: return "unavailable";
    case ConnectionRemovalPresentation::remove: return "remove";
    case ConnectionRemovalPresentation::retry: return "retry";
    case ConnectionRemovalPresentation::removing: return "removing";
    }
    return "unavailable";
}

ConnectionRemovalPresentation removalPresentation(AgentConnectionTool tool, const ConnectionFields& f) {
    using P = ConnectionRemovalPresentation;
    switch (tool) {
    case AgentConnectionTool::codexCLI: return f.codexConnectionState.kind == Kind::notInstalled ? P::unavailable : P::remove;
    case AgentConnectionTool::codexDesktop:
        // The order matters: a running removal wins over an incomplete one, so no retry is offered
        // while it runs. The marker in turn wins over the flags, so a disabled experiment with an
        // unfinished removal still gives retry, not unavailable.
        if (f.desktopRemovalInProgress) return P::removing;
        if (marksIncompleteRemoval(f.desktopSetupIssue)) return P::retry;
        return f.desktopExperimentEnabled || f.desktopConnectionPrepared ? P::remove : P::unavailable;
    case AgentConnectionTool::claudeCLI:
        if (marksIncompleteRemoval(f.claudeSetupIssue)) return P::retry;
        return f.claudeCodeIntegrationEnabled ? P::remove : P::unavailable;
    case AgentConnectionTool::cursor:
        if (marksIncompleteRemoval(f.cursorSetupIssue)) return P::retry;
        return f.cursorIntegrationEnabled ? P::remove : P::unavailable;
    }
    return P::unavailable;
}

std::string removalActionTitle(ConnectionRemovalPresentation presentation) {
    switch (presentation) {
    case ConnectionRemovalPresentation::remove: return "移除连接";
    case ConnectionRemovalPresentation::retry: return "重试移除";
    default: return {};
    }
}

std::string removalConfirmationMessage(AgentConnectionTool tool) {
    if (tool == AgentConnectionTool::codexDesktop)
        return "将停止接入并卸载连接插件。不会结束正在执行的任务或删除对话；其他插件保持不变。请在任务结束后重启 Codex "
               "桌面端，清除已加载的插件。";
    return "仅移除 Quorvin 接入，不结束正在执行的任务，也不删除账号、对话或其他配置。";
}

std::optional<std::string> connectButtonTitle(AgentConnectionTool tool, const ConnectionFields& f) {
    // Shared by Claude Code and Cursor. An ordinary issue brings the button whatever the phase, so
    // an issue with phase complete gives the title; without an issue only unconfigured does.
    const auto editorRule = [](const std::optional<std::string>& issue, Phase phase,
                               const char* title) -> std::optional<std::string> {
        if (marksIncompleteRemoval(issue)) return std::nullopt;
        if (issue || phase == Phase::unconfigured) return title;
        return std::nullopt;
    };
    switch (tool) {
    case AgentConnectionTool::codexCLI:
        switch (f.codexConnectionState.kind) {
        case Kind::notInstalled: return "连接 Codex CLI";
        case Kind::failed: return "重试连接";
        default: return std::nullopt;
        }
    case AgentConnectionTool::codexDesktop:
        if (f.desktopRemovalInProgress || marksIncompleteRemoval(f.desktopSetupIssue)) return std::nullopt;
        // An ordinary issue brings the button back even while the experiment is enabled.
        // desktopConnectionPrepared is not asked here, so a prepared but not enabled connection
        // can offer both removal and connecting.
        if (f.desktopExperimentEnabled && !f.desktopSetupIssue) return std::nullopt;
        return "连接 Codex 桌面端";
    case AgentConnectionTool::claudeCLI: return editorRule(f.claudeSetupIssue, f.claudePhase, "连接 Claude Code");
    case AgentConnectionTool::cursor: return editorRule(f.cursorSetupIssue, f.cursorPhase, "连接 Cursor");
    }
    return std::nullopt;
}

}  // namespace quorvin::interface
