/*
 * Maps connection tools, phases and states to the Chinese wording and phase a user is shown, and
 * converts first-use dispositions to and from text. The functions keep no state between calls, so
 * each result depends on the arguments alone. Reading a disposition back goes through the same
 * function that writes it, so the two directions share one spelling. The Codex CLI status settles
 * the not-installed and failed kinds first, then weighs evidence from terminals.
 */
#include "app/connections/presentation/AgentConnectionPresentation.h"

namespace quorvin::connections {

InstallHelp installHelp(AgentConnectionTool tool) {
    switch (tool) {
    case AgentConnectionTool::codexCLI: return {"查看 Codex CLI 安装指南", "https://developers.openai.com/codex/cli"};
    case AgentConnectionTool::codexDesktop: return {"下载 ChatGPT 桌面端", "https://chatgpt.com/download"};
    case AgentConnectionTool::claudeCLI:
        return {"查看 Claude Code 安装指南", "https://docs.anthropic.com/en/docs/claude-code/quickstart"};
    case AgentConnectionTool::cursor: return {"前往 Cursor 下载页", "https://cursor.com/downloads"};
    }
    return {};
}

std::string displayName(AgentConnectionTool tool) {
    switch (tool) {
    case AgentConnectionTool::codexCLI: return "Codex CLI";
    case AgentConnectionTool::codexDesktop: return "Codex 桌面端";
    case AgentConnectionTool::claudeCLI: return "Claude Code CLI";
    case AgentConnectionTool::cursor: return "Cursor";
    }
    return {};
}

// Infers absence from the phase alone, without looking at the system; for tools other than the
// Codex desktop client the answer is false whatever the phase.
bool desktopClientMissing(AgentConnectionTool tool, AgentConnectionPresentation::Phase phase) {
    using Phase = AgentConnectionPresentation::Phase;
    return tool == AgentConnectionTool::codexDesktop && (phase == Phase::unconfigured || phase == Phase::hostUnavailable);
}

std::string_view toRaw(FirstUseProgress::Disposition disposition) {
    switch (disposition) {
    case FirstUseProgress::Disposition::newUser: return "newUser";
    case FirstUseProgress::Disposition::returningUser: return "returningUser";
    case FirstUseProgress::Disposition::completed: return "completed";
    case FirstUseProgress::Disposition::dismissed: return "dismissed";
    }
    return {};
}

std::optional<FirstUseProgress::Disposition> firstUseDispositionFromRaw(std::string_view raw) {
    using D = FirstUseProgress::Disposition;
    // A new disposition must be added to this list as well as to toRaw, or its text would be
    // written but read back as nullopt. Matching is exact, including case.
    for (const D disposition : {D::newUser, D::returningUser, D::completed, D::dismissed}) {
        if (toRaw(disposition) == raw) return disposition;
    }
    return std::nullopt;
}

AgentConnectionPresentation codexCLIStatus(const CodexConnectionState& state, const std::set<std::string>& terminalIDs,
                                           const std::map<std::string, std::string>& diagnostics, bool verified) {
    using Phase = AgentConnectionPresentation::Phase;
    const auto row = &AgentConnectionPresentation::row;
    switch (state.kind) {
    case CodexConnectionState::Kind::notInstalled:
        return row(Phase::unconfigured, "尚未配置", "连接后，在新开的终端里照常使用 Codex。", false);
    case CodexConnectionState::Kind::failed: return row(Phase::unavailable, "配置需要处理", state.message, true);
    case CodexConnectionState::Kind::installed:
    case CodexConnectionState::Kind::connected: break;
    }
    // One ready terminal is enough: with terminals {a, b} and a ready diagnostic only for b, a is
    // passed over and b completes the setup. Diagnostics of terminals outside the set are ignored.
    bool ready = verified;
    for (const auto& id : terminalIDs) {
        if (ready) break;
        const auto diagnostic = diagnostics.find(id);
        // Readiness hangs on the opening words of a display text, so rewording or translating that
        // diagnostic would leave the status at waiting.
        ready = diagnostic != diagnostics.end() && diagnostic->second.starts_with("已就绪");
    }
    if (ready) return row(Phase::complete, "已配置", "接入配置已完成。", true);
    // Tested after readiness, so a verified connection with no terminal open still counts as
    // complete.
    if (terminalIDs.empty()) {
        return row(Phase::actionRequired, "在新终端打开 Codex",
                   "请新建终端窗口或标签页，再输入 codex。仅在旧窗口重启 Codex 不会加载新配置。", true);
    }
    return row(Phase::waiting, "正在确认配置", "在当前 Codex 中发起一次普通任务，接通后会自动完成配置。", true);
}

}  // namespace quorvin::connections
