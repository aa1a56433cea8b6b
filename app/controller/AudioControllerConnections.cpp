// Agent connections per tool: the start-up checks, connect and remove for Codex CLI, the Codex
// desktop client, Claude Code and Cursor, the connection rows, verified tools and first use.
#include "app/controller/AudioController.h"

#include "app/connections/codex-claude/ClaudeCodeHookInstaller.h"
#include "app/platform/Bundle.h"
#include "app/platform/PreferenceStore.h"
#include "app/shell/Localize.h"

namespace quorvin::controller {

void AudioController::checkCodexShellConnection() {
    // The shell connection is not checked yet: the Codex CLI counts as not installed.
}

void AudioController::cleanUpEarlierCodexHooks() {}

void AudioController::checkClaudeCodeHooks() {
    const bool removed = m_firstUseDefaults && m_firstUseDefaults->boolValue("claudeConnectionRemoved").value_or(false);
    try {
        const auto token = m_deps.receiverToken ? m_deps.receiverToken() : std::nullopt;
        const auto& bundle = platform::Bundle::main();
        m_claudeCodeHookInstaller = std::make_shared<connections::ClaudeCodeHookInstaller>(
            connections::ClaudeCodeHookInstaller::Bundle{bundle.resourcesDirectory(), bundle.helpersDirectory()},
            token.value_or(""));
        m_claudeSupportDirectory = m_claudeCodeHookInstaller->supportDirectory.string();
        if (!removed && m_claudeCodeHookInstaller->hasInstallation()) m_claudeCodeHookInstaller->install();
        const bool enabled = !removed && m_claudeCodeHookInstaller->isConfigured();
        publish(m_claudeCodeIntegrationEnabled, enabled, &AudioController::claudeCodeIntegrationEnabledChanged);
        publish(m_claudeCodeIntegrationStatus,
                QString::fromUtf8(enabled ? "已配置 · 本次启动尚未收到实时 Hook" : "未连接"),
                &AudioController::claudeCodeIntegrationStatusChanged);
        publish(m_claudeSetupIssue, QString(), &AudioController::claudeSetupIssueChanged);
        if (removed && m_claudeCodeHookInstaller->hasInstallation()) {
            const auto text = QString::fromUtf8("移除未完成：接入已停止，请重试清理 Claude Hook 配置。");
            publish(m_claudeSetupIssue, text, &AudioController::claudeSetupIssueChanged);
            publish(m_claudeCodeIntegrationStatus, text, &AudioController::claudeCodeIntegrationStatusChanged);
        }
    } catch (const std::exception& error) {
        const auto text = QString::fromStdString(shell::composeText("不可用：%@", {error.what()}));
        publish(m_claudeSetupIssue, text, &AudioController::claudeSetupIssueChanged);
        publish(m_claudeCodeIntegrationStatus, text, &AudioController::claudeCodeIntegrationStatusChanged);
    }
}

void AudioController::checkCursorRelay() {
    // The relay is not checked yet: Cursor counts as not connected.
}

connections::AgentConnectionPresentation AudioController::connectionPresentation(terminals::AgentConnectionTool tool) const {
    if (const auto issue = m_setupHostIssues.find(tool); issue != m_setupHostIssues.end()) {
        return {connections::AgentConnectionPresentation::State::hostUnavailable(issue->second), {}, {}, false, false, false, {}};
    }
    if (tool == terminals::AgentConnectionTool::codexCLI) {
        return connections::codexCLIStatus(m_codexConnectionState, m_registeredTerminalSurfaceIDs, m_appServerDiagnostics,
                                           m_verifiedTools.contains(tool));
    }
    return {connections::AgentConnectionPresentation::State::of(connections::AgentConnectionPresentation::Phase::unconfigured),
            "尚未配置", {}, false, false, false, {}};
}

QVariantMap AudioController::connectionPresentationForQml(const QString& tool) const {
    const auto parsed = terminals::agentConnectionToolFromRaw(tool.toStdString());
    if (!parsed) return {};
    const auto row = connectionPresentation(*parsed);
    static constexpr const char* kPhases[] = {"hostUnavailable", "unconfigured", "actionRequired",
                                              "waiting",         "complete",     "unavailable"};
    static constexpr const char* kReloads[] = {"none", "restartRequired", "restarted"};
    QVariantMap state{{QStringLiteral("phase"), QString::fromUtf8(kPhases[static_cast<int>(row.state.phase)])}};
    if (row.state.issue) state.insert(QStringLiteral("issue"), hostIssueMap(*row.state.issue));
    return {{QStringLiteral("state"), state},
            {QStringLiteral("title"), QString::fromStdString(row.title)},
            {QStringLiteral("guidance"), QString::fromStdString(row.guidance)},
            {QStringLiteral("configured"), row.configured},
            {QStringLiteral("canUpdateDesktopPlugin"), row.canUpdateDesktopPlugin},
            {QStringLiteral("canRetryDesktopSetup"), row.canRetryDesktopSetup},
            {QStringLiteral("desktopPluginReload"), QString::fromUtf8(kReloads[static_cast<int>(row.desktopPluginReload)])}};
}

void AudioController::connect(const QString& tool, const QString& executable) {
    const auto parsed = terminals::agentConnectionToolFromRaw(tool.toStdString());
    if (!parsed) return;
    connect(*parsed, executable.isEmpty() ? std::nullopt : std::optional<std::string>(executable.toStdString()));
}

void AudioController::connect(terminals::AgentConnectionTool tool, const std::optional<std::string>& executable) {
    (void)tool;
    (void)executable;
}

void AudioController::connectCodexCLI(const std::optional<std::string>& executable) { (void)executable; }

void AudioController::installDesktopConnection() {}

void AudioController::openDesktopPluginPage() {}

void AudioController::updateDesktopPlugin() {}

void AudioController::setClaudeCodeIntegrationEnabled(bool enabled, const QString& executable) {
    (void)enabled;
    (void)executable;
}

void AudioController::setCursorIntegrationEnabled(bool enabled) { (void)enabled; }

void AudioController::removeCodexConnection() {}

void AudioController::removeDesktopConnection() {}

void AudioController::retryLegacyHookCleanup() {}

void AudioController::setFirstUseDisposition(const QString& disposition) {
    if (const auto parsed = connections::firstUseDispositionFromRaw(disposition.toStdString())) setFirstUseDisposition(*parsed);
}

void AudioController::setFirstUseDisposition(connections::FirstUseProgress::Disposition disposition) {
    if (!publish(m_firstUse, connections::FirstUseProgress{disposition}, &AudioController::firstUseChanged)) return;
    if (m_persistSourcePreference && m_firstUseDefaults) {
        m_firstUseDefaults->setText("firstUseDisposition", std::string(connections::toRaw(disposition)));
    }
}

void AudioController::markToolVerified(terminals::AgentConnectionTool tool) {
    if (m_verifiedTools.contains(tool)) return;
    auto tools = m_verifiedTools;
    tools.insert(tool);
    publish(m_verifiedTools, tools, &AudioController::verifiedToolsChanged);
    persistVerifiedTools();
}

void AudioController::unverifyTool(terminals::AgentConnectionTool tool) {
    if (!m_verifiedTools.contains(tool)) return;
    auto tools = m_verifiedTools;
    tools.erase(tool);
    publish(m_verifiedTools, tools, &AudioController::verifiedToolsChanged);
    persistVerifiedTools();
}

void AudioController::persistVerifiedTools() {
    if (!m_persistSourcePreference || !m_firstUseDefaults) return;
    auto list = nlohmann::json::array();
    for (const auto tool : m_verifiedTools) list.push_back(std::string(terminals::toRaw(tool)));
    m_firstUseDefaults->setList("verifiedAgentConnections", list);
}

}  // namespace quorvin::controller
