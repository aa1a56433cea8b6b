/*
 * Checks how the state of a tool's connection turns into what the user is shown: phase, step,
 * texts and the one main action. The helper `presentation` builds an AgentConnectionPresentation
 * from a phase and a few flags, and ConnectionAssistantPresentation combines it with the tool and
 * whether the hooks were reviewed. Its results are then read from the constructed object, as
 * fields or through small methods. Single examples fix the exact wording and the order of
 * precedence, and a sweep over all combinations at the end holds the general rules. The tests
 * share only constants and this helper, so they can run in any order.
 */
#include "app/connections/presentation/ConnectionAssistantPresentation.h"

#include <gtest/gtest.h>
#include <set>

using namespace quorvin::connections;
using Tool = AgentConnectionTool;
using Phase = AgentConnectionPresentation::Phase;
using Reload = AgentConnectionPresentation::DesktopPluginReload;
using Assistant = ConnectionAssistantPresentation;
using Action = Assistant::PrimaryAction;
using Issue = quorvin::terminals::AgentHostLocator::Issue;

namespace {

// The loops below run over this list, so a tool left out of it is left out of them too.
constexpr Tool kTools[] = {Tool::codexCLI, Tool::codexDesktop, Tool::claudeCLI, Tool::cursor};

// The plain texts "title" and "guidance" let a test see whether the assistant passes a text
// through or puts its own in its place. `configured` is independent of the phase and true by
// default, even for Phase::unconfigured.
AgentConnectionPresentation presentation(Phase phase, bool configured = true, Reload reload = Reload::none,
                                         std::string guidance = "guidance") {
    AgentConnectionPresentation p;
    // This state is made with an issue to carry. It names Cursor whichever tool the test is about,
    // so the checks on it must not depend on the tool in the issue.
    p.state = phase == Phase::hostUnavailable ? AgentConnectionPresentation::State::hostUnavailable(Issue::missing(Tool::cursor))
                                              : AgentConnectionPresentation::State::of(phase);
    p.title = "title";
    p.guidance = std::move(guidance);
    p.configured = configured;
    p.desktopPluginReload = reload;
    return p;
}

}  // namespace

// Several conditions can hold at once, and these cases fix which of them decides. "notInstalled"
// wins although `verified` is true, and "failed" wins although the connection is verified and its
// terminal is ready.
TEST(CodexCommandLineRow, followsTheFirstMatchingRow) {
    struct Case {
        const char* name;
        CodexConnectionState state;
        // The terminals that count. `diagnostics` may lack an entry for one of them or hold one
        // for a terminal no longer in the set.
        std::set<std::string> terminals;
        std::map<std::string, std::string> diagnostics;
        bool verified;
        Phase expected;
        const char* title;
    };
    // In "readyAfterOthers", a is still connecting, b has no entry and c is ready: one ready
    // terminal is enough for complete. In "connectedNoTerminal" the only ready entry belongs to
    // "old", which is not in the set, so the user is still asked to open a terminal. A ready text
    // may go on after its first word, as in "readyTerminal".
    const std::vector<Case> cases = {
        {"notInstalled", CodexConnectionState::notInstalled(), {}, {}, true, Phase::unconfigured, "尚未配置"},
        {"verified", CodexConnectionState::installed(), {}, {}, true, Phase::complete, "已配置"},
        {"readyTerminal", CodexConnectionState::installed(), {"t1"}, {{"t1", "已就绪 · thread=1"}}, false, Phase::complete, "已配置"},
        {"readyAfterOthers", CodexConnectionState::connected(), {"a", "b", "c"}, {{"a", "连接中"}, {"c", "已就绪"}}, false,
         Phase::complete, "已配置"},
        {"terminalWithoutDiagnostic", CodexConnectionState::installed(), {"t1"}, {}, false, Phase::waiting, "正在确认配置"},
        {"connectedNoTerminal", CodexConnectionState::connected(), {}, {{"old", "已就绪"}}, false, Phase::actionRequired,
         "在新终端打开 Codex"},
        {"failed", CodexConnectionState::failed("写入失败"), {"t1"}, {{"t1", "已就绪"}}, true, Phase::unavailable, "配置需要处理"},
    };
    for (const auto& c : cases) {
        const auto row = codexCLIStatus(c.state, c.terminals, c.diagnostics, c.verified);
        EXPECT_EQ(row.state.phase, c.expected) << c.name;
        EXPECT_EQ(row.title, c.title) << c.name;
        // A failed connection still counts as configured; only notInstalled does not.
        EXPECT_EQ(row.configured, c.state.kind != CodexConnectionState::Kind::notInstalled) << c.name;
        EXPECT_FALSE(row.canUpdateDesktopPlugin || row.canRetryDesktopSetup) << c.name;
        EXPECT_EQ(row.desktopPluginReload, Reload::none) << c.name;
    }
    // The reason of the failure reaches the user unchanged.
    EXPECT_EQ(codexCLIStatus(CodexConnectionState::failed("写入失败"), {}, {}, false).guidance, "写入失败");
}

TEST(ConnectionValues, rawValuesAndHelpLinks) {
    EXPECT_EQ(firstUseDispositionFromRaw("completed"), FirstUseProgress::Disposition::completed);
    // The match is exact: another case or an empty text gives no value instead of a default.
    EXPECT_EQ(firstUseDispositionFromRaw("Completed"), std::nullopt);
    EXPECT_EQ(firstUseDispositionFromRaw(""), std::nullopt);
    // Turning each value into its raw text and back has to give the same value, or a stored choice
    // would be lost when read again.
    for (const auto d : {FirstUseProgress::Disposition::newUser, FirstUseProgress::Disposition::returningUser,
                         FirstUseProgress::Disposition::completed, FirstUseProgress::Disposition::dismissed})
        EXPECT_EQ(firstUseDispositionFromRaw(toRaw(d)), d);
    // A set drops duplicates, so four labels at the end mean that no two tools share one.
    std::set<std::string> labels;
    for (const Tool tool : kTools) {
        labels.insert(installHelp(tool).label);
        EXPECT_TRUE(installHelp(tool).address.starts_with("https://"));
    }
    EXPECT_EQ(labels.size(), 4u);
    EXPECT_EQ(assistantStepFromRaw(2), Assistant::Step::confirm);
    // 2 is the last step, so 3 lies just past the end and must be refused, not cast to a step that
    // does not exist.
    EXPECT_EQ(assistantStepFromRaw(3), std::nullopt);
}

// Only the desktop client is missing on this computer, and only until its connection is under way.
TEST(DesktopClientMissing, onlyTheDesktopClientBeforeItsConnectionIsUnderWay) {
    // Of the 24 pairs of tool and phase, only the desktop client in these two phases gives true.
    const std::set<Phase> missingIn{Phase::unconfigured, Phase::hostUnavailable};
    for (const Tool tool : kTools)
        for (const Phase phase : {Phase::hostUnavailable, Phase::unconfigured, Phase::actionRequired, Phase::waiting,
                                  Phase::complete, Phase::unavailable})
            EXPECT_EQ(desktopClientMissing(tool, phase), tool == Tool::codexDesktop && missingIn.contains(phase))
                << toRaw(tool) << " " << static_cast<int>(phase);
}

TEST(ConnectionAssistant, desktopClientSetupSteps) {
    // A required restart comes before the hook review, so the outcome is the same whether the
    // hooks were reviewed or not, and no action or help is offered meanwhile.
    for (const bool reviewed : {false, true}) {
        const Assistant restart(Tool::codexDesktop, presentation(Phase::waiting, true, Reload::restartRequired), reviewed);
        EXPECT_EQ(restart.desktopStep, Assistant::DesktopStep::restartClient);
        EXPECT_EQ(restart.primaryAction, Action::none);
        EXPECT_EQ(restart.currentStep, Assistant::Step::openTool);
        EXPECT_EQ(restart.phase, Assistant::Phase::waiting);
        EXPECT_FALSE(restart.showsConnectionHelp());
    }
    // Same phase as above but with no reload pending: now the missing review decides, and the main
    // action opens the plugin.
    const Assistant review(Tool::codexDesktop, presentation(Phase::waiting), false);
    EXPECT_EQ(review.desktopStep, Assistant::DesktopStep::reviewHooks);
    EXPECT_EQ(review.primaryAction, Action::openDesktopPlugin);
    EXPECT_TRUE(review.launchInstruction.has_value());
    EXPECT_TRUE(review.showsConnectionHelp());

    const Assistant tryTask(Tool::codexDesktop, presentation(Phase::actionRequired), true);
    EXPECT_EQ(tryTask.desktopStep, Assistant::DesktopStep::tryLocalTask);
    EXPECT_EQ(tryTask.currentStep, Assistant::Step::confirm);
    // Phase and step are separate values: here the step is already `confirm` while the phase is
    // still `openTool`.
    EXPECT_EQ(tryTask.phase, Assistant::Phase::openTool);
    EXPECT_EQ(tryTask.actionGuidance, "退出并重新打开 ChatGPT，再在 Codex 模式发起一次本地任务。Quorvin 会自动确认连接。");
    // Once the client has restarted, the text no longer asks for it and only the local task
    // remains.
    const Assistant restarted(Tool::codexDesktop, presentation(Phase::actionRequired, true, Reload::restarted), true);
    EXPECT_EQ(restarted.actionGuidance, "在 Codex 模式发起一次本地任务，Quorvin 会自动确认连接。");
    EXPECT_EQ(tryTask.configurationAddedNote(), std::nullopt) << "never for the desktop client";
}

TEST(ConnectionAssistant, stepsAndActionsOfTheOtherTools) {
    // In the same waiting phase the Codex command line is already at `confirm`, while Claude still
    // has to be opened.
    EXPECT_EQ(Assistant(Tool::codexCLI, presentation(Phase::waiting), false).currentStep, Assistant::Step::confirm);
    EXPECT_EQ(Assistant(Tool::claudeCLI, presentation(Phase::waiting), false).currentStep, Assistant::Step::openTool);
    EXPECT_EQ(Assistant(Tool::claudeCLI, presentation(Phase::waiting, true), false).primaryAction, Action::copyClaudeCommand);
    // There is no command to copy until the configuration has been written.
    EXPECT_EQ(Assistant(Tool::claudeCLI, presentation(Phase::waiting, false), false).primaryAction, Action::none);
    EXPECT_EQ(Assistant(Tool::cursor, presentation(Phase::waiting, false), false).primaryAction, Action::none);
    EXPECT_EQ(Assistant(Tool::codexCLI, presentation(Phase::actionRequired), false).primaryAction, Action::copyCodexCommand);
    EXPECT_EQ(Assistant(Tool::codexCLI, presentation(Phase::actionRequired), false).followUpHint(), "进入后可用 /resume 继续旧对话。");
    EXPECT_EQ(Assistant(Tool::claudeCLI, presentation(Phase::waiting), false).followUpHint(),
              "如果添加连接时 Claude 已打开，请重启一次，无需新开终端。");
    EXPECT_EQ(Assistant(Tool::cursor, presentation(Phase::actionRequired), false).configurationAddedNote(),
              "配置已添加，接通后会自动确认。");
    // The note says that the configuration was added, so it must not appear when `configured` is
    // false.
    EXPECT_EQ(Assistant(Tool::cursor, presentation(Phase::actionRequired, false), false).configurationAddedNote(), std::nullopt);

    const Assistant complete(Tool::cursor, presentation(Phase::complete), false);
    EXPECT_EQ(complete.actionTitle, "Cursor 已配置");
    EXPECT_TRUE(complete.canStartUsing);
    // The title follows the phase, not the flag: `configured` is true here by the helper's
    // default.
    EXPECT_EQ(Assistant(Tool::codexDesktop, presentation(Phase::unconfigured), false).actionTitle, "连接 Codex 桌面端");
}

TEST(ConnectionAssistant, unavailableAndHostProblems) {
    for (const Tool tool : kTools) {
        const Assistant host(tool, presentation(Phase::hostUnavailable), false);
        EXPECT_EQ(host.phase, Assistant::Phase::unavailable);
        EXPECT_EQ(host.primaryAction, Action::retryHost);
        // For a host problem the title and guidance of the presentation come through as they are,
        // for every tool; only the extra line below them is the assistant's own.
        EXPECT_EQ(host.actionTitle, "title");
        EXPECT_EQ(host.actionGuidance, "guidance");
        EXPECT_EQ(host.guidanceLines(), std::vector<std::string>{"按错误提示检查本机配置；不需要清除账号或对话。"});
        EXPECT_FALSE(host.showsConnectionHelp());

        // An unfinished removal sends the user back to the settings to retry it, whichever tool it
        // was, instead of showing the raw reason.
        const Assistant removal(tool, presentation(Phase::unavailable, true, Reload::none, "移除未完成：磁盘已满"), false);
        EXPECT_EQ(removal.actionGuidance, "请回到设置，重试移除连接。");
    }
    // Other failures depend on the tool: the desktop client shows its own reason, Cursor a general
    // text that points to the help below.
    EXPECT_EQ(Assistant(Tool::codexDesktop, presentation(Phase::unavailable, true, Reload::none, "插件损坏"), false).actionGuidance,
              "插件损坏");
    EXPECT_EQ(Assistant(Tool::cursor, presentation(Phase::unavailable), false).actionGuidance,
              "暂时未能完成配置，可在下方查看解决办法。");

    // The flags change step by step on one object. With both set, the update wins over the retry.
    // With the update off and `configured` on, the retry flag is still set but gives no action any
    // more.
    auto desktop = presentation(Phase::unavailable, false);
    desktop.canRetryDesktopSetup = true;
    EXPECT_EQ(Assistant(Tool::codexDesktop, desktop, false).primaryAction, Action::retryDesktopConnection);
    desktop.canUpdateDesktopPlugin = true;
    EXPECT_EQ(Assistant(Tool::codexDesktop, desktop, false).primaryAction, Action::updateDesktopPlugin);
    desktop.canUpdateDesktopPlugin = false;
    desktop.configured = true;
    EXPECT_EQ(Assistant(Tool::codexDesktop, desktop, false).primaryAction, Action::none);
    // The same presentation, retry flag included, offers Cursor nothing, as these repairs belong
    // to the desktop client.
    EXPECT_EQ(Assistant(Tool::cursor, desktop, false).primaryAction, Action::none);
}

// Goes through 4 tools, 6 phases, 3 reload states and both values of two flags, 288 combinations.
// Some may never occur in use, such as complete but not configured, and the rules have to hold
// there too.
TEST(ConnectionAssistant, invariantsOverEveryToolStateReloadAndReview) {
    for (const Tool tool : kTools) {
        for (const Phase phase : {Phase::hostUnavailable, Phase::unconfigured, Phase::actionRequired, Phase::waiting,
                                  Phase::complete, Phase::unavailable}) {
            for (const Reload reload : {Reload::none, Reload::restartRequired, Reload::restarted}) {
                for (const bool configured : {false, true}) {
                    for (const bool reviewed : {false, true}) {
                        const auto p = presentation(phase, configured, reload);
                        const Assistant a(tool, p, reviewed);
                        const bool settingUp = phase == Phase::actionRequired || phase == Phase::waiting;
                        // Names the combination in each failure, since the expectations below
                        // carry no message of their own.
                        SCOPED_TRACE(testing::Message() << static_cast<int>(tool) << "/" << static_cast<int>(phase) << "/"
                                                        << static_cast<int>(reload) << configured << reviewed);
                        EXPECT_EQ(a.title, p.title);
                        EXPECT_EQ(a.desktopPluginReload, reload);
                        EXPECT_EQ(a.canStartUsing, phase == Phase::complete);
                        // Waiting and configured may finish; waiting without a configuration may
                        // not; complete may finish even with the flag off.
                        EXPECT_EQ(a.canFinishSetup, phase == Phase::complete || (settingUp && configured));
                        // Only the desktop client has steps of its own, and only while its setup
                        // is under way.
                        EXPECT_EQ(a.desktopStep.has_value(), tool == Tool::codexDesktop && settingUp);
                        if (a.phase == Assistant::Phase::prepare || a.phase == Assistant::Phase::complete) {
                            EXPECT_FALSE(a.showsConnectionHelp());
                        }
                        // Leaves hostUnavailable, unconfigured and unavailable: the user is then
                        // held at the first step whatever the flags say.
                        if (phase != Phase::actionRequired && phase != Phase::waiting && phase != Phase::complete) {
                            EXPECT_EQ(a.currentStep, Assistant::Step::prepare);
                        }
                        // There is at least one line of guidance in every state, so the user is
                        // never left without any.
                        EXPECT_EQ(a.guidanceLines().empty(), false);
                    }
                }
            }
        }
    }
}
