/*
 * Picks the row for a tool through ordered checks in which the first match wins. A host issue of a
 * tool that is not verified comes before anything else; otherwise the tool's own row function
 * decides, and there a setup issue outranks the switch, and a switch that is off outranks complete
 * and waiting. The functions read the facts they are given and keep nothing between calls, so
 * reordering the checks is what changes a row. The update rule serves both the desktop row's flag
 * and the update action itself.
 */
#include "app/controller/ConnectionPresentationTable.h"

namespace quorvin::controller {

namespace {

using Phase = AgentConnectionPresentation::Phase;
using State = AgentConnectionPresentation::State;

constexpr auto row = &AgentConnectionPresentation::row;

constexpr const char* kNotConfiguredTitle = "尚未配置";
constexpr const char* kNeedsAttentionTitle = "配置需要处理";
constexpr const char* kCompleteTitle = "已配置";
constexpr const char* kCompleteGuidance = "接入配置已完成。";
constexpr const char* kWaitingTitle = "等待首次接通";
constexpr const char* kWaitingGuidance = "在工具中发起一次任务，接通后会自动完成配置。";
constexpr const char* kConnectOnlyWhatYouUse = "只连接你使用的工具，无需全部开启。";

// No issue counts as no match. A removal text that stopped starting with the prefix would pass for
// an ordinary setup issue, and the desktop row could then offer a setup retry.
bool beginsWithRemovalUnfinished(const std::optional<std::string>& issue) {
    return issue && issue->starts_with(kRemovalUnfinishedPrefix);
}

AgentConnectionPresentation claudeRow(const ConnectionFacts& facts, bool verified) {
    // The issue is tested ahead of the switch and the proof, so even a verified tool shows it. The
    // row keeps the real switch position because an issue can stand with the switch on or off.
    if (facts.claudeSetupIssue) {
        return row(Phase::unavailable, kNeedsAttentionTitle, *facts.claudeSetupIssue, facts.claudeCodeIntegrationEnabled);
    }
    if (!facts.claudeCodeIntegrationEnabled) return row(Phase::unconfigured, kNotConfiguredTitle, kConnectOnlyWhatYouUse, false);
    // The status is matched by its exact text, so rewording it where it is set would leave an
    // unverified row at waiting.
    if (verified || facts.claudeCodeIntegrationStatus == "已收到实时事件") {
        return row(Phase::complete, kCompleteTitle, kCompleteGuidance, true);
    }
    return row(Phase::waiting, kWaitingTitle, kWaitingGuidance, true);
}

AgentConnectionPresentation cursorRow(const ConnectionFacts& facts, bool verified) {
    // After a failed reconnect that leaves the relay configured, the issue is set while the switch
    // stays on; this branch then shows the failure instead of complete.
    if (facts.cursorSetupIssue) {
        return row(Phase::unavailable, kNeedsAttentionTitle, *facts.cursorSetupIssue, facts.cursorIntegrationEnabled);
    }
    if (!facts.cursorIntegrationEnabled) return row(Phase::unconfigured, kNotConfiguredTitle, kConnectOnlyWhatYouUse, false);
    // Turn states count as proof by themselves, so the row is complete even when the verified set
    // does not hold Cursor.
    if (verified || facts.cursorHasTurnStates) return row(Phase::complete, kCompleteTitle, kCompleteGuidance, true);
    return row(Phase::waiting, kWaitingTitle, kWaitingGuidance, true);
}

AgentConnectionPresentation desktopRow(const DesktopConnectionFacts& desktop, bool verified) {
    std::optional<std::string> issue = desktop.setupIssue;
    // A dependency issue matters only while the switch is on. With it off and no setup issue, the
    // row falls through to unconfigured.
    if (!issue && desktop.experimentEnabled) issue = desktop.dependencyIssue;
    if (issue) {
        auto presentation = row(Phase::unavailable, kNeedsAttentionTitle, *issue, desktop.experimentEnabled);
        presentation.canUpdateDesktopPlugin = desktopPluginUpdateAllowed(desktop);
        // Retry is for a failed setup: the switch is off, no removal runs and the issue is not an
        // unfinished removal. A dependency issue alone never sets it, since that needs the switch
        // on.
        presentation.canRetryDesktopSetup = desktop.setupIssue && !desktop.experimentEnabled &&
                                            !desktop.removalInProgress && !beginsWithRemovalUnfinished(desktop.setupIssue);
        return presentation;
    }
    if (!desktop.experimentEnabled) return row(Phase::unconfigured, kNotConfiguredTitle, "暂无 Linux 版本", false);
    if (verified) return row(Phase::complete, kCompleteTitle, kCompleteGuidance, true);
    auto presentation = row(Phase::waiting, kWaitingTitle, kWaitingGuidance, true);
    // Only the waiting row carries the restart hint; once the tool is verified the complete row
    // above has already been returned.
    presentation.desktopPluginReload = desktop.pluginReload;
    return presentation;
}

}  // namespace

HostIssueTexts hostIssueTexts(const AgentHostLocator::Issue& issue) {
    switch (issue.kind) {
    case AgentHostLocator::IssueKind::missing:
        // An issue that names no tool gets the Codex CLI texts.
        switch (issue.tool.value_or(AgentConnectionTool::codexCLI)) {
        case AgentConnectionTool::codexCLI:
            return {"未找到 Codex CLI", "安装 Codex CLI 后重新检测。如果已安装到自定义位置，可选择 codex 可执行文件。"};
        case AgentConnectionTool::codexDesktop:
            // Installing it and detecting again cannot help: the desktop client has no Linux build.
            return {"Codex 桌面端暂无 Linux 版本",
                    "Codex 桌面端没有 Linux 版本，这台电脑上无法连接。在终端里使用 Codex 时，请连接 Codex CLI。"};
        case AgentConnectionTool::claudeCLI:
            return {"未找到 Claude Code CLI",
                    "安装 Claude Code CLI 后重新检测。如果已安装到自定义位置，可选择 claude 可执行文件。"};
        case AgentConnectionTool::cursor: return {"未找到 Cursor", "请先安装 Cursor，再重新检测。"};
        }
        break;
    case AgentHostLocator::IssueKind::incompatibleDesktop:
        return {"当前桌面版本暂不支持", "此版本的桌面应用使用了尚未支持的布局。可稍后回来连接。"};
    case AgentHostLocator::IssueKind::unverifiedDesktop:
        return {"无法确认桌面应用身份", "未能验证这份桌面应用的签名。请安装官方版本后重新检测。"};
    case AgentHostLocator::IssueKind::renamedCursor:
        return {"请恢复 Cursor 应用名称", "将应用改回 Cursor.app 后重新检测，也可以稍后再连接。"};
    }
    // Reached only with a kind or tool outside the enumerators handled above; both texts are then
    // empty.
    return {};
}

bool desktopPluginUpdateAllowed(const DesktopConnectionFacts& desktop) {
    // With an update pending but the switch off and no setup issue the answer is false, so an
    // unconfigured row offers no update. A setup issue opens it with the switch off, unless that
    // issue is an unfinished removal.
    return desktop.sourceUpdateAvailable && !desktop.removalInProgress &&
           !beginsWithRemovalUnfinished(desktop.setupIssue) && (desktop.experimentEnabled || desktop.setupIssue);
}

AgentConnectionPresentation connectionPresentation(AgentConnectionTool tool, const ConnectionFacts& facts) {
    const bool verified = facts.verifiedTools.contains(tool);
    // A recorded host issue is ignored for a verified tool: Cursor verified and marked missing
    // still goes on to cursorRow.
    if (const auto issue = facts.setupHostIssues.find(tool); !verified && issue != facts.setupHostIssues.end()) {
        auto texts = hostIssueTexts(issue->second);
        AgentConnectionPresentation presentation;
        presentation.state = State::hostUnavailable(issue->second);
        presentation.title = std::move(texts.title);
        presentation.guidance = std::move(texts.guidance);
        return presentation;
    }
    switch (tool) {
    case AgentConnectionTool::codexCLI:
        return connections::codexCLIStatus(facts.codexConnectionState, facts.registeredTerminalSurfaceIDs,
                                           facts.appServerDiagnostics, verified);
    case AgentConnectionTool::claudeCLI: return claudeRow(facts, verified);
    case AgentConnectionTool::cursor: return cursorRow(facts, verified);
    case AgentConnectionTool::codexDesktop: return desktopRow(facts.desktop, verified);
    }
    return {};
}

bool connectAcceptsRow(const AgentConnectionPresentation& presentation) {
    // Unavailable, waiting and complete rows are refused.
    return presentation.state.phase == Phase::hostUnavailable || presentation.state.phase == Phase::unconfigured;
}

}  // namespace quorvin::controller
