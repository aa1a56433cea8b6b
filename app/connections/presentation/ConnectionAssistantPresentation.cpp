/*
 * Derives what the guide shows in one pass through the constructor, where each choice builds on
 * the one before: first the desktop step, then the highlighted step, then the phase with its
 * action and texts. The const methods read only those finished fields, so their answers rely on
 * the pairings the constructor makes. The fields are public and nothing recomputes them; a changed
 * connection needs a new value built from the new presentation.
 */
#include "app/connections/presentation/ConnectionAssistantPresentation.h"

#include "app/language/Localize.h"

namespace quorvin::connections {
namespace {

using Tool = AgentConnectionTool;
using StatePhase = AgentConnectionPresentation::Phase;
using Reload = AgentConnectionPresentation::DesktopPluginReload;
using Assistant = ConnectionAssistantPresentation;

// Compared byte for byte with the start of the presentation's guidance. If that wording changes
// where the guidance is written, the match fails silently and the user gets the general advice
// instead.
constexpr const char* kRemovalIncompletePrefix = "移除未完成";

// Filled by position in the returns below, so the order of the fields matters. The action has no
// default, so each path must set it before the constructor copies it out.
struct ActionTexts {
    Assistant::PrimaryAction action;
    std::string title;
    std::string guidance;
    std::optional<std::string> launchInstruction;
};

ActionTexts desktopSetupTexts(Assistant::DesktopStep step, Reload reload) {
    using A = Assistant::PrimaryAction;
    switch (step) {
    case Assistant::DesktopStep::restartClient:
        return {A::none, "重新打开 Codex 桌面端", "当前任务结束后，退出 ChatGPT 桌面应用，再重新打开。", std::nullopt};
    case Assistant::DesktopStep::reviewHooks:
        return {A::openDesktopPlugin, "检查 Quorvin 插件的钩子",
                "看不到审核提示？打开 Codex 的「设置 → 钩子」，查看 Quorvin 插件的状态。",
                "在 Codex 客户端安装并信任连接插件，然后重启客户端。不要中断正在执行的任务。"};
    case Assistant::DesktopStep::tryLocalTask:
        // A client already restarted is asked only for a local task; otherwise the text also asks
        // the user to quit and reopen it first.
        if (reload == Reload::restarted)
            return {A::none, "发起本地 Codex 任务", "在 Codex 模式发起一次本地任务，Quorvin 会自动确认连接。", std::nullopt};
        return {A::none, "发起本地 Codex 任务",
                "退出并重新打开 ChatGPT，再在 Codex 模式发起一次本地任务。Quorvin 会自动确认连接。", std::nullopt};
    }
    return {};
}

// The open-the-tool texts of the command-line tools and Cursor (shared by actionRequired and waiting).
ActionTexts openToolTexts(Tool tool) {
    using A = Assistant::PrimaryAction;
    switch (tool) {
    case Tool::codexCLI:
        return {A::copyCodexCommand, "在新终端打开 Codex", "新建终端窗口或标签页，运行以下命令。旧窗口不会加载刚添加的配置。",
                "新建终端窗口或标签页，再输入 codex。仅在旧窗口重启 Codex 不会加载新配置。进入后可用 /resume 继续旧对话。"};
    case Tool::claudeCLI:
        return {A::copyClaudeCommand, "打开 Claude Code CLI", "在终端运行以下命令，再发起一次任务确认连接。",
                "结束当前任务后，退出并重新启动 Claude Code CLI，让它加载连接配置。无需另行信任 Codex 插件。"};
    case Tool::cursor:
        return {A::openCursor, "在 Cursor 中开始工作", "在 Cursor 的 Agent 中发起一次任务，即可确认连接。",
                "在 Cursor 的本机 Agent 中发起普通任务；如果没有收到事件，再重启 Cursor。无需辅助功能权限。"};
    // Not reached from the constructor: in the two phases that ask for these texts, the desktop
    // client has a desktop step and takes its texts from desktopSetupTexts.
    case Tool::codexDesktop: break;
    }
    return {};
}

}  // namespace

ConnectionAssistantPresentation::ConnectionAssistantPresentation(Tool tool, const AgentConnectionPresentation& presentation,
                                                                 bool desktopHooksReviewed)
    : tool(tool),
      title(presentation.title),
      guidance(presentation.guidance),
      canStartUsing(presentation.state.phase == StatePhase::complete),
      desktopPluginReload(presentation.desktopPluginReload) {
    // This is the connection's own phase; the member named phase is the assistant's and is set
    // further down.
    const StatePhase state = presentation.state.phase;
    const bool settingUp = state == StatePhase::actionRequired || state == StatePhase::waiting;

    if (tool == Tool::codexDesktop && settingUp) {
        // A required restart outranks reviewed hooks: with restartRequired and
        // desktopHooksReviewed both true, the step is still restartClient.
        if (presentation.desktopPluginReload == Reload::restartRequired) desktopStep = DesktopStep::restartClient;
        else if (desktopHooksReviewed) desktopStep = DesktopStep::tryLocalTask;
        else desktopStep = DesktopStep::reviewHooks;
    }

    // An empty desktopStep compares unequal here, so this is false for the other tools without a
    // separate check.
    const bool tryingLocalTask = desktopStep == DesktopStep::tryLocalTask;
    switch (state) {
    case StatePhase::complete: currentStep = Step::confirm; break;
    case StatePhase::waiting:
        // A waiting Codex CLI is already at confirm, because its text below asks for a task in the
        // current session. Claude Code and Cursor stay at openTool while waiting, since their
        // texts still ask the user to open the tool.
        currentStep = (tool == Tool::codexCLI || tryingLocalTask) ? Step::confirm : Step::openTool;
        break;
    case StatePhase::actionRequired: currentStep = tryingLocalTask ? Step::confirm : Step::openTool; break;
    // Covers hostUnavailable, unconfigured and unavailable. guidanceLines relies on unavailable
    // being paired with the prepare step.
    default: currentStep = Step::prepare; break;
    }

    // Finishing needs only a written configuration, not a confirmed connection: waiting with
    // configured true can finish, yet canStartUsing stays false until complete.
    canFinishSetup = state == StatePhase::complete || (settingUp && presentation.configured);

    ActionTexts texts;
    // Step and phase can differ here: tryLocalTask under actionRequired highlights confirm while
    // the phase is openTool.
    if (desktopStep) {
        phase = state == StatePhase::waiting ? Phase::waiting : Phase::openTool;
        texts = desktopSetupTexts(*desktopStep, presentation.desktopPluginReload);
    } else {
        switch (state) {
        case StatePhase::hostUnavailable:
            phase = Phase::unavailable;
            texts = {PrimaryAction::retryHost, presentation.title, presentation.guidance, std::nullopt};
            break;
        case StatePhase::unconfigured:
            phase = Phase::prepare;
            texts = {PrimaryAction::prepareConnection, language::composeText("连接 %@", {displayName(tool)}),
                     tool == Tool::codexDesktop ? "Codex 桌面端没有 Linux 版本，这台电脑上无法连接。在终端里使用 Codex 时，请连接 Codex CLI。"
                                                : "添加本机连接配置，用于接收工作状态。",
                     std::nullopt};
            break;
        case StatePhase::actionRequired:
            phase = Phase::openTool;
            texts = openToolTexts(tool);
            break;
        case StatePhase::waiting:
            phase = Phase::waiting;
            if (tool == Tool::codexCLI) {
                texts = {PrimaryAction::none, "正在确认配置", "在当前 Codex 中发起一次普通任务，接通后会自动完成配置。",
                         std::nullopt};
            } else {
                texts = openToolTexts(tool);
                // Without a configuration the instructions stay but the button goes.
                if (!presentation.configured) texts.action = PrimaryAction::none;
            }
            break;
        case StatePhase::complete:
            phase = Phase::complete;
            texts = {PrimaryAction::none, language::composeText("%@ 已配置", {displayName(tool)}), "接入配置已完成。", std::nullopt};
            break;
        case StatePhase::unavailable: {
            phase = Phase::unavailable;
            PrimaryAction action = PrimaryAction::none;
            // Updating wins when both flags are set. A retry is offered only while nothing is
            // configured.
            if (tool == Tool::codexDesktop && presentation.canUpdateDesktopPlugin) action = PrimaryAction::updateDesktopPlugin;
            else if (tool == Tool::codexDesktop && presentation.canRetryDesktopSetup && !presentation.configured)
                action = PrimaryAction::retryDesktopConnection;
            std::string actionGuidance;
            // Tested before the tool, so an incomplete removal of the desktop connection also
            // sends the user to settings instead of showing its own guidance.
            if (presentation.guidance.starts_with(kRemovalIncompletePrefix)) actionGuidance = "请回到设置，重试移除连接。";
            else if (tool == Tool::codexDesktop) actionGuidance = presentation.guidance;
            else actionGuidance = "暂时未能完成配置，可在下方查看解决办法。";
            texts = {action, "配置需要处理", std::move(actionGuidance), std::nullopt};
            break;
        }
        }
    }
    primaryAction = texts.action;
    actionTitle = std::move(texts.title);
    actionGuidance = std::move(texts.guidance);
    launchInstruction = std::move(texts.launchInstruction);
}

std::optional<std::string> ConnectionAssistantPresentation::followUpHint() const {
    if (phase == Phase::openTool && tool == Tool::codexCLI) return "进入后可用 /resume 继续旧对话。";
    if ((phase == Phase::openTool || phase == Phase::waiting) && tool == Tool::claudeCLI)
        return "如果添加连接时 Claude 已打开，请重启一次，无需新开终端。";
    return std::nullopt;
}

std::optional<std::string> ConnectionAssistantPresentation::configurationAddedNote() const {
    // With the constructor's pairings, this leaves a configured command-line tool or Cursor that
    // is still in actionRequired or waiting.
    if (canFinishSetup && !canStartUsing && phase != Phase::unavailable && tool != Tool::codexDesktop)
        return "配置已添加，接通后会自动确认。";
    return std::nullopt;
}

bool ConnectionAssistantPresentation::showsConnectionHelp() const {
    // What remains is openTool and waiting, except during a client restart, and unavailable for
    // tools other than the desktop client when the host itself was found.
    return primaryAction != PrimaryAction::retryHost && desktopStep != DesktopStep::restartClient &&
           !(tool == Tool::codexDesktop && phase == Phase::unavailable) && phase != Phase::prepare &&
           phase != Phase::complete;
}

std::vector<std::string> ConnectionAssistantPresentation::guidanceLines() const {
    // Must come before the switch, or a failed setup would get the tool's advice about running a
    // task.
    if (phase == Phase::unavailable && currentStep == Step::prepare) return {"按错误提示检查本机配置；不需要清除账号或对话。"};
    switch (tool) {
    case Tool::codexCLI:
        if (currentStep == Step::openTool) return {"请在点击连接之后，新建终端窗口或标签页。", "在新窗口输入 codex；不用重启电脑。"};
        return {"保留当前终端，连接会自动重试。", "若仍未确认，在当前 Codex 中发送一次普通任务；不必重建对话。"};
    case Tool::codexDesktop:
        return {"如果钩子列表里也没有 Quorvin，请在插件页确认已安装、已启用，再重新打开桌面应用和插件页。",
                "使用这台电脑上的 Codex 任务验证连接，普通聊天不会触发钩子。"};
    case Tool::claudeCLI:
        return {"如果 Claude 正在执行任务，请等任务结束后再退出。", "在同一终端重新运行 claude，再发起一次普通任务。"};
    case Tool::cursor: return {"请使用这台电脑上的 Cursor Agent 发起任务。", "若仍未接通，重启 Cursor 后再试。"};
    }
    return {};
}

std::optional<ConnectionAssistantPresentation::Step> assistantStepFromRaw(int raw) {
    // The bounds mirror the values of Step: 2 gives confirm, while 3 and -1 give nothing. A new
    // step needs the upper bound raised, or its raw value is rejected.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<ConnectionAssistantPresentation::Step>(raw);
}

}  // namespace quorvin::connections
