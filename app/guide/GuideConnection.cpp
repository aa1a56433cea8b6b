/*
 * Turns a tool's connection presentation and its assistant into plain values that the guide's
 * views can show. The functions keep no state: the same arguments give the same card, steps or
 * label, so a view has to call them again after a change. Tool cards and the prepare decision read
 * the presentation's phase directly, while the progress steps, detail card and help text read the
 * assistant derived from it. The footer builds its own assistants, one for each tool it considers,
 * and its result also decides whether the link to other tools appears.
 */
#include "app/guide/GuideConnection.h"

#include "app/guide/OnboardingJourney.h"

namespace quorvin::guide {

using Phase = AgentConnectionPresentation::Phase;
using Assistant = ConnectionAssistantPresentation;

GuideCompletion guideCompletion(const GuidePresentationOf& presentation, std::optional<AgentConnectionTool> selected,
                                bool connectionOnly) {
    // A selected tool narrows the search to itself, so another tool that is ready cannot light up
    // the footer while a detail is open. Without a selection the tools are tried in kGuideTools
    // order, which settles ties.
    std::vector<AgentConnectionTool> tools;
    if (selected) tools.push_back(*selected);
    else tools.assign(kGuideTools.begin(), kGuideTools.end());
    std::optional<Assistant> candidate;
    for (const auto tool : tools) {
        Assistant assistant(tool, presentation(tool), false);
        if (assistant.canStartUsing) {
            candidate = assistant;
            // A tool that can start ends the search and replaces an earlier one that could only
            // finish its setup. If codexCLI can only finish setup and cursor can start, the loop
            // first keeps codexCLI, then ends with cursor and the result is {true, "开始使用", true}
            // in a full guide.
            break;
        }
        // The !candidate test keeps the first tool that can finish its setup; later ones do not
        // displace it.
        if (assistant.canFinishSetup && !candidate) candidate = assistant;
    }
    // No candidate gives the default value: nothing can complete and the title is empty, so the
    // caller has to take guideDefaultCompletionTitle for its button.
    if (!candidate) return {};
    if (candidate->canStartUsing) return {true, guideDefaultCompletionTitle(connectionOnly), true};
    return {true, "稍后继续", false};
}

std::string_view guideDefaultCompletionTitle(bool connectionOnly) { return connectionOnly ? "完成" : "开始使用"; }

bool guideShowsConnectOtherTools(bool connectionOnly, const GuideCompletion& completion, bool toolSelected) {
    // The prominent flag is what separates a tool that can start from one that can only finish
    // setup, because guideCompletion sets it for the former alone. A "稍后继续" completion therefore
    // does not show the link.
    return !connectionOnly && completion.canComplete && completion.prominent && toolSelected;
}

std::string_view guideDeferTitle(bool connectionOnly) { return connectionOnly ? "关闭" : "稍后"; }

// Fills the card in two passes over the tool, for the subtitle and for the icon, with the phase
// deciding the action word between them. The connected, pressable, accent and hint values build on
// each other, so their order matters.
GuideToolCard guideToolCard(AgentConnectionTool tool, const AgentConnectionPresentation& presentation, bool isRemoving) {
    const Phase phase = presentation.state.phase;
    GuideToolCard card;
    card.name = connections::displayName(tool);
    switch (tool) {
    case AgentConnectionTool::codexCLI:
    case AgentConnectionTool::claudeCLI: card.subtitle = "在终端里使用"; break;
    case AgentConnectionTool::codexDesktop:
        // Until a copy of the desktop client is somehow found, say up front that there is none.
        card.subtitle = connections::desktopClientMissing(tool, phase) ? "暂无 Linux 版本" : "在桌面应用里使用";
        break;
    case AgentConnectionTool::cursor: card.subtitle = "暂无授权／提问提醒"; break;
    }
    // No word promises a connection the missing desktop client cannot have; the card still opens
    // the detail that says why.
    const bool clientUnavailable = connections::desktopClientMissing(tool, phase);
    // A running removal overrides the phase, so a tool still reported as complete shows "正在移除…"
    // and not "已配置". With the desktop client missing and no removal running, the word stays empty.
    if (isRemoving) card.actionWord = "正在移除…";
    else if (!clientUnavailable) {
        switch (phase) {
        case Phase::hostUnavailable: card.actionWord = "重新检测"; break;
        case Phase::unconfigured: card.actionWord = "连接"; break;
        case Phase::actionRequired:
        case Phase::waiting: card.actionWord = "继续连接"; break;
        case Phase::complete: card.actionWord = "已配置"; break;
        case Phase::unavailable: card.actionWord = "处理问题"; break;
        }
    }
    card.connected = phase == Phase::complete;
    // Both conditions are needed: a tool in the waiting phase is pressable until its removal
    // starts, and a complete tool is not pressable in either case.
    card.pressable = !card.connected && !isRemoving;
    card.accentWord = card.pressable;
    if (card.pressable) {
        // These are the two phases in which guidePrepareCall can start work, so the hint announces
        // detection or configuration. In the other pressable phases a press only opens the step
        // already reached, and the hint says that. Keep the two conditions in step.
        if (phase == Phase::hostUnavailable || phase == Phase::unconfigured)
            card.hint = tool == AgentConnectionTool::codexDesktop ? "检测 Codex 桌面端" : "添加本机连接配置";
        else card.hint = "打开当前连接步骤";
    }
    switch (tool) {
    case AgentConnectionTool::codexCLI:
    case AgentConnectionTool::codexDesktop: card.iconName = "connection-codex"; break;
    case AgentConnectionTool::claudeCLI: card.iconName = "connection-claude"; break;
    case AgentConnectionTool::cursor: card.iconName = "connection-cursor"; break;
    }
    card.terminalBadge = isCommandLine(tool);
    return card;
}

GuidePrepareCall guidePrepareCall(AgentConnectionTool tool, const AgentConnectionPresentation& presentation,
                                  bool desktopRemovalInProgress) {
    const Phase phase = presentation.state.phase;
    // Past these two phases configuration has already begun or finished, so choosing the tool
    // again must not run it a second time.
    if (phase != Phase::hostUnavailable && phase != Phase::unconfigured) return GuidePrepareCall::none;
    switch (tool) {
    case AgentConnectionTool::codexCLI: return GuidePrepareCall::connectCodexCLI;
    case AgentConnectionTool::codexDesktop:
        return desktopRemovalInProgress ? GuidePrepareCall::none : GuidePrepareCall::installDesktopConnection;
    case AgentConnectionTool::claudeCLI: return GuidePrepareCall::enableClaudeCode;
    case AgentConnectionTool::cursor: return GuidePrepareCall::enableCursor;
    }
    // Reached only by a value outside the listed enumerators; it starts nothing.
    return GuidePrepareCall::none;
}

namespace {

std::string_view stepTitle(Assistant::Step step, AgentConnectionTool tool) {
    switch (step) {
    case Assistant::Step::prepare: return "配置接入";
    case Assistant::Step::confirm: return "确认接通";
    // Leaves this switch for the one below, because the middle title is the only one that depends
    // on the tool.
    case Assistant::Step::openTool: break;
    }
    switch (tool) {
    case AgentConnectionTool::codexCLI: return "新终端打开";
    case AgentConnectionTool::codexDesktop: return "安装并信任";
    case AgentConnectionTool::claudeCLI: return "打开工具";
    case AgentConnectionTool::cursor: return "发起任务";
    }
    return {};
}

std::string_view spoken(GuideProgressStep::State state) {
    switch (state) {
    case GuideProgressStep::State::done: return "已完成";
    case GuideProgressStep::State::current: return "当前步骤";
    case GuideProgressStep::State::pending: return "待完成";
    case GuideProgressStep::State::attention: return "需要处理";
    }
    return {};
}

}  // namespace

std::array<GuideProgressStep, 3> guideProgressSteps(const Assistant& assistant) {
    std::array<GuideProgressStep, 3> steps;
    // Steps are converted to and from int by position, so the enumerators of Assistant::Step must
    // stay numbered 0 to 2 in display order. With current equal to 1 and a working tool, the
    // states come out as done, current, pending.
    const int current = int(assistant.currentStep);
    for (int i = 0; i < 3; ++i) {
        auto& step = steps[std::size_t(i)];
        step.title = stepTitle(Assistant::Step(i), assistant.tool);
        // A usable tool marks all three steps done whatever currentStep says, and moves the
        // highlight to the last one. This test has to come before the comparisons with current.
        if (assistant.canStartUsing) {
            step.state = GuideProgressStep::State::done;
            step.highlighted = i == 2;
        } else if (i < current) {
            step.state = GuideProgressStep::State::done;
        } else if (i > current) {
            // Later steps stay pending even when the tool is unavailable; only the step where it
            // stopped gets the attention state.
            step.state = GuideProgressStep::State::pending;
        } else if (assistant.phase == Assistant::Phase::unavailable) {
            step.state = GuideProgressStep::State::attention;
        } else {
            step.state = GuideProgressStep::State::current;
            step.highlighted = true;
        }
        step.spoken = spoken(step.state);
    }
    return steps;
}

// Builds the card from the assistant; the raw state is consulted only for the install link, which
// needs the exact detection issue. The two error flags come from the caller and are shown only
// beside the button they belong to.
GuideDetailCard guideDetailCard(AgentConnectionTool tool, const AgentConnectionPresentation& state,
                                const Assistant& assistant, bool cursorOpening, bool hasDesktopOpenIssue,
                                bool hasCursorOpenError) {
    using Primary = GuideDetailCard::Primary;
    GuideDetailCard card;
    card.success = assistant.canStartUsing;
    card.actionTitle = assistant.actionTitle;
    card.actionGuidance = assistant.actionGuidance;
    card.showsHelp = assistant.showsConnectionHelp();
    card.showsTerminalCompatibility = isCommandLine(tool);
    // A usable tool needs no action, so the card leaves here with primary at none and the
    // instructions, labels and notes empty. Fields that a success block also needs must be set
    // above this line.
    if (card.success) return card;

    // The hooks link follows desktopStep and is independent of the primary action chosen further
    // down, so a card can carry both.
    if (assistant.desktopStep == Assistant::DesktopStep::reviewHooks) {
        // After a restarted reload the install instruction is left out and one line remains;
        // otherwise the list has two, with installing first.
        if (assistant.desktopPluginReload == AgentConnectionPresentation::DesktopPluginReload::restarted)
            card.desktopInstructions = {"查看插件页的「钩子」。如有待审核项，确认后点「全部信任」。"};
        else
            card.desktopInstructions = {"若插件尚未安装，先点「安装」。",
                                        "查看插件页的「钩子」。如有待审核项，确认后点「全部信任」。"};
        card.hooksLabel = "钩子已信任，继续";
        card.hooksIdentifier = "guide.desktopHooksReviewed";
        // The link moves between two steps by writing this value: true here goes on from the hook
        // check, false in the next branch returns to it.
        card.hooksReviewedValue = true;
    } else if (assistant.desktopStep == Assistant::DesktopStep::tryLocalTask) {
        card.hooksLabel = "返回检查钩子";
        card.hooksIdentifier = "guide.reviewDesktopHooks";
        card.hooksReviewedValue = false;
    }
    card.limitedSupportNote = tool == AgentConnectionTool::cursor && assistant.phase == Assistant::Phase::prepare;

    switch (assistant.primaryAction) {
    case Assistant::PrimaryAction::prepareConnection: card.primary = Primary::actions; break;
    case Assistant::PrimaryAction::retryHost: {
        card.primary = Primary::retryHost;
        card.primaryLabel = "重新检测";
        card.primaryIdentifier = "guide.retryHost";
        // The issue is optional, and the link appears only if it reports this same tool as
        // missing. An issue of another kind or about another tool leaves the re-detection button
        // without an install link.
        const auto& issue = state.state.issue;
        // No download link for the desktop client: there is no Linux build to download.
        if (state.state.phase == AgentConnectionPresentation::Phase::hostUnavailable && issue &&
            issue->kind == terminals::AgentHostLocator::IssueKind::missing && issue->tool == tool &&
            tool != AgentConnectionTool::codexDesktop) {
            const auto help = connections::installHelp(tool);
            card.showsInstallLink = true;
            card.installLabel = help.label;
            card.installAddress = help.address;
        }
        // Choosing a file by hand is offered for command-line tools alone. The message below is
        // filled in regardless, so it has meaning only together with this flag.
        card.showsLocateExecutable = isCommandLine(tool);
        card.locateMessage = tool == AgentConnectionTool::codexCLI ? "选择 codex 可执行文件。" : "选择 claude 可执行文件。";
        break;
    }
    case Assistant::PrimaryAction::openDesktopPlugin:
        card.primary = Primary::openDesktopPlugin;
        card.primaryLabel = "打开 Codex 插件页";
        card.primaryIdentifier = "guide.openDesktopPlugin";
        break;
    case Assistant::PrimaryAction::updateDesktopPlugin:
        card.primary = Primary::updateDesktopPlugin;
        card.primaryLabel = "更新连接插件";
        break;
    case Assistant::PrimaryAction::retryDesktopConnection:
        card.primary = Primary::retryDesktopConnection;
        card.primaryLabel = "重试连接";
        break;
    case Assistant::PrimaryAction::copyCodexCommand:
        card.primary = Primary::command;
        // The command block has no button label or identifier here; its copy button gets its text
        // from guideCopyLabel.
        card.command = "codex";
        break;
    case Assistant::PrimaryAction::copyClaudeCommand:
        card.primary = Primary::command;
        card.command = "claude";
        break;
    case Assistant::PrimaryAction::openCursor:
        card.primary = Primary::openCursor;
        // Only the label changes while an opening runs; the primary action and its identifier stay
        // the same.
        card.primaryLabel = cursorOpening ? "正在打开…" : "打开 Cursor";
        card.primaryIdentifier = "guide.openCursor";
        break;
    case Assistant::PrimaryAction::none:
        // An unavailable tool without an action of its own still gets the general connect button
        // as a way on. Codex desktop is excluded and shows no button in this case.
        card.primary = assistant.phase == Assistant::Phase::unavailable && tool != AgentConnectionTool::codexDesktop
                           ? Primary::actions
                           : Primary::none;
        break;
    }
    // Tying each error to its own primary action hides a leftover error once the card has moved on
    // to another step.
    card.showsDesktopOpenIssue = card.primary == Primary::openDesktopPlugin && hasDesktopOpenIssue;
    card.showsCursorOpenError = card.primary == Primary::openCursor && hasCursorOpenError;
    card.followUpHint = assistant.followUpHint().value_or(std::string());
    card.configurationNote = assistant.configurationAddedNote().value_or(std::string());
    return card;
}

GuideHelpContent guideHelpContent(const Assistant& assistant) {
    GuideHelpContent content;
    // Exactly one of the two is filled. An unavailable tool at a later step still gets the lines,
    // since the single warning is kept for a failure in preparation.
    if (assistant.phase == Assistant::Phase::unavailable && assistant.currentStep == Assistant::Step::prepare)
        content.warning = assistant.guidance;
    else content.lines = assistant.guidanceLines();
    content.closing = "仍有问题？前往设置 → 关于与帮助 → 技术诊断，查看连接详情。";
    return content;
}

std::string guideCopyLabel(std::string_view command, bool copied) {
    // The space that separates the words belongs to each prefix, so the command must be passed
    // without one.
    return std::string(copied ? "已复制 " : "复制 ") + std::string(command);
}

}  // namespace quorvin::guide
