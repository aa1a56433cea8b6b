/*
 * Checks how the state of a tool's connection becomes what the guide shows: the completion button,
 * the tool cards, the progress steps, the detail card and the help text. Those functions take
 * values and return values, so the tests build a presentation, pass it in and compare the result.
 * The last part drives GuideConnectionActions, which does hold state, through a fake clipboard, a
 * fake Cursor opener and a hand-moved clock.
 */
#include "app/guide/GuideConnection.h"
#include "app/guide/GuideConnectionActions.h"
#include "tests/app/guide/GuideFakes.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <map>

using namespace quorvin::guide;
using namespace quorvin::guide::testing;
using quorvin::connections::AgentConnectionPresentation;
using quorvin::connections::ConnectionAssistantPresentation;
using quorvin::terminals::AgentConnectionTool;
using quorvin::terminals::AgentHostLocator;
using Phase = AgentConnectionPresentation::Phase;

namespace {

// Builds a state from its phase alone. configured is separate from the phase, and the progress and
// detail tests set it to true where setup has already been written.
AgentConnectionPresentation presentation(Phase phase, bool configured = false) {
    AgentConnectionPresentation p;
    p.state = AgentConnectionPresentation::State::of(phase);
    p.configured = configured;
    return p;
}

// The host is unavailable because the given tool is missing. That tool need not be the one whose
// card is being built, and one detail test below uses the difference.
AgentConnectionPresentation missing(AgentConnectionTool tool) {
    AgentConnectionPresentation p;
    p.state = AgentConnectionPresentation::State::hostUnavailable(AgentHostLocator::Issue::missing(tool));
    return p;
}

// The lambda keeps its own copy of the map, so it can outlive the argument. A tool left out of the
// map counts as unconfigured, which lets a test list just the tools it cares about.
GuidePresentationOf tools(std::map<AgentConnectionTool, AgentConnectionPresentation> states) {
    return [states](AgentConnectionTool tool) {
        const auto found = states.find(tool);
        return found == states.end() ? presentation(Phase::unconfigured) : found->second;
    };
}

ConnectionAssistantPresentation assistant(AgentConnectionTool tool, const AgentConnectionPresentation& p,
                                          bool reviewed = false) {
    return ConnectionAssistantPresentation(tool, p, reviewed);
}

}  // namespace

TEST(GuideCompletion, followsTheFirstToolThatCanStartElseOneThatCanFinish) {
    // With an empty map each tool is unconfigured, so there is nothing to complete and no title to
    // show.
    const auto none = guideCompletion(tools({}), std::nullopt, false);
    EXPECT_FALSE(none.canComplete);
    EXPECT_TRUE(none.title.empty());

    // One tool is complete and one is still waiting. With no selection the complete one decides
    // the result, although the waiting one could also finish the guide.
    const auto connected = tools({{AgentConnectionTool::cursor, presentation(Phase::complete, true)},
                                  {AgentConnectionTool::claudeCLI, presentation(Phase::waiting, true)}});
    EXPECT_EQ(guideCompletion(connected, std::nullopt, false), (GuideCompletion{true, "开始使用", true}));
    // The last argument changes the title and leaves both flags as they were.
    EXPECT_EQ(guideCompletion(connected, std::nullopt, true), (GuideCompletion{true, "完成", true}));

    // A selected tool is considered alone: another tool's connection does not complete it.
    EXPECT_EQ(guideCompletion(connected, AgentConnectionTool::claudeCLI, false), (GuideCompletion{true, "稍后继续", false}));
    // codexCLI is not in the map, so it is unconfigured and cannot complete the guide even though
    // Cursor is connected.
    EXPECT_FALSE(guideCompletion(connected, AgentConnectionTool::codexCLI, false).canComplete);

    // This is the one combination that shows the link. The three calls after it each break one
    // condition: the first argument is true, the completion's last flag is false, or the last
    // argument is false.
    EXPECT_TRUE(guideShowsConnectOtherTools(false, {true, "开始使用", true}, true));
    EXPECT_FALSE(guideShowsConnectOtherTools(true, {true, "完成", true}, true));
    EXPECT_FALSE(guideShowsConnectOtherTools(false, {true, "稍后继续", false}, true));
    EXPECT_FALSE(guideShowsConnectOtherTools(false, {true, "开始使用", true}, false));
    EXPECT_EQ(guideDeferTitle(true), "关闭");
    EXPECT_EQ(guideDeferTitle(false), "稍后");
}

TEST(GuideToolCards, wordSubtitleHintAndFormFollowTheState) {
    // One card state with its expected texts and flags. The word also labels a failed check, so
    // rows with an empty word have to be told apart by their other values.
    struct Row {
        AgentConnectionTool tool;
        AgentConnectionPresentation state;
        bool removing;
        std::string_view word, subtitle, hint;
        bool pressable, connected;
    };
    // The rows cover host problems, each phase and removal. Removal wins over the phase: the last
    // row is unconfigured like the second, yet it shows the removing word, has no hint and cannot
    // be pressed.
    const Row rows[] = {
        {AgentConnectionTool::codexCLI, missing(AgentConnectionTool::codexCLI), false, "重新检测", "在终端里使用", "添加本机连接配置", true, false},
        // Without its client the desktop card promises nothing: no action word, but it still opens the detail.
        {AgentConnectionTool::codexDesktop, presentation(Phase::unconfigured), false, "", "暂无 Linux 版本", "检测 Codex 桌面端", true, false},
        {AgentConnectionTool::codexDesktop, missing(AgentConnectionTool::codexDesktop), false, "", "暂无 Linux 版本", "检测 Codex 桌面端", true, false},
        {AgentConnectionTool::claudeCLI, presentation(Phase::unconfigured), false, "连接", "在终端里使用", "添加本机连接配置", true, false},
        {AgentConnectionTool::codexDesktop, presentation(Phase::actionRequired), false, "继续连接", "在桌面应用里使用", "打开当前连接步骤", true, false},
        {AgentConnectionTool::claudeCLI, presentation(Phase::waiting), false, "继续连接", "在终端里使用", "打开当前连接步骤", true, false},
        {AgentConnectionTool::cursor, presentation(Phase::unavailable), false, "处理问题", "暂无授权／提问提醒", "打开当前连接步骤", true, false},
        {AgentConnectionTool::claudeCLI, presentation(Phase::complete), false, "已配置", "在终端里使用", "", false, true},
        {AgentConnectionTool::codexDesktop, presentation(Phase::unconfigured), true, "正在移除…", "暂无 Linux 版本", "", false, false},
    };
    for (const auto& row : rows) {
        const auto card = guideToolCard(row.tool, row.state, row.removing);
        EXPECT_EQ(card.actionWord, row.word) << row.word;
        EXPECT_EQ(card.subtitle, row.subtitle) << row.word;
        EXPECT_EQ(card.hint, row.hint) << row.word;
        EXPECT_EQ(card.pressable, row.pressable) << row.word;
        EXPECT_EQ(card.connected, row.connected) << row.word;
        // The accent follows pressable and not the presence of a word, so the desktop rows with an
        // empty word still expect it to be true.
        EXPECT_EQ(card.accentWord, row.pressable) << row.word;
    }
    // Both Codex tools share one picture; only the command-line tools carry the terminal badge.
    EXPECT_EQ(guideToolCard(AgentConnectionTool::codexDesktop, {}, false).iconName, "connection-codex");
    EXPECT_EQ(guideToolCard(AgentConnectionTool::codexCLI, {}, false).iconName, "connection-codex");
    EXPECT_TRUE(guideToolCard(AgentConnectionTool::claudeCLI, {}, false).terminalBadge);
    EXPECT_FALSE(guideToolCard(AgentConnectionTool::cursor, {}, false).terminalBadge);
}

TEST(GuidePrepareConnection, actsOnlyForUnconfiguredOrMissingHosts) {
    // Connection work has already begun or ended in these phases, so preparing again must not
    // start a second setup, whichever tool is asked about.
    for (const auto phase : {Phase::actionRequired, Phase::waiting, Phase::complete, Phase::unavailable})
        for (const auto tool : kGuideTools)
            EXPECT_EQ(guidePrepareCall(tool, presentation(phase), false), GuidePrepareCall::none) << int(phase);
    // A missing host is treated like an unconfigured one here: the call is still made, which gives
    // the host another chance to be found.
    EXPECT_EQ(guidePrepareCall(AgentConnectionTool::codexCLI, missing(AgentConnectionTool::codexCLI), false),
              GuidePrepareCall::connectCodexCLI);
    EXPECT_EQ(guidePrepareCall(AgentConnectionTool::codexDesktop, presentation(Phase::unconfigured), false),
              GuidePrepareCall::installDesktopConnection);
    // The state is the same as in the check above; the flag alone turns the install call into
    // none.
    EXPECT_EQ(guidePrepareCall(AgentConnectionTool::codexDesktop, presentation(Phase::unconfigured), true),
              GuidePrepareCall::none);
    EXPECT_EQ(guidePrepareCall(AgentConnectionTool::claudeCLI, presentation(Phase::unconfigured), false),
              GuidePrepareCall::enableClaudeCode);
    EXPECT_EQ(guidePrepareCall(AgentConnectionTool::cursor, presentation(Phase::unconfigured), false),
              GuidePrepareCall::enableCursor);
}

TEST(GuideConnectionProgress, stepStatesFollowTheAssistant) {
    using S = GuideProgressStep::State;
    // Once the connection is complete the highlight rests on the last step, not on the first,
    // though the steps share the same state.
    const auto done = guideProgressSteps(assistant(AgentConnectionTool::claudeCLI, presentation(Phase::complete, true)));
    for (const auto& step : done) EXPECT_EQ(step.state, S::done);
    EXPECT_FALSE(done[0].highlighted);
    EXPECT_TRUE(done[2].highlighted);

    // A problem before configuration belongs to the first step, and the later steps stay pending
    // because they cannot be reached yet.
    const auto cursor = guideProgressSteps(assistant(AgentConnectionTool::cursor, presentation(Phase::unavailable)));
    EXPECT_EQ(cursor[0].state, S::attention);
    EXPECT_EQ(cursor[0].spoken, "需要处理");
    EXPECT_EQ(cursor[1].state, S::pending);
    EXPECT_EQ(cursor[2].state, S::pending);

    // configured is true, so the first step counts as done and the required action moves to the
    // second. The highlight follows the current step.
    const auto codex = guideProgressSteps(assistant(AgentConnectionTool::codexCLI, presentation(Phase::actionRequired, true)));
    EXPECT_EQ(codex[0].state, S::done);
    EXPECT_EQ(codex[1].state, S::current);
    EXPECT_EQ(codex[1].title, "新终端打开");
    EXPECT_EQ(codex[1].spoken, "当前步骤");
    EXPECT_TRUE(codex[1].highlighted);
    EXPECT_EQ(codex[2].state, S::pending);
}

TEST(GuideConnectionDetail, primaryActionAndRowsPerState) {
    using P = GuideDetailCard::Primary;
    // The assistant is built from the same presentation as the card, so the two cannot disagree.
    // The last two flags stay false; the opening flag is the one these checks vary.
    const auto detail = [](AgentConnectionTool tool, const AgentConnectionPresentation& p, bool opening = false) {
        return guideDetailCard(tool, p, assistant(tool, p), opening, false, false);
    };
    // Success hides every button.
    const auto success = detail(AgentConnectionTool::claudeCLI, presentation(Phase::complete, true));
    EXPECT_TRUE(success.success);
    EXPECT_EQ(success.primary, P::none);
    EXPECT_TRUE(success.hooksLabel.empty());

    // The missing tool is the card's own tool, so besides the retry button the card offers a
    // download link and a way to pick the executable by hand.
    const auto codexMissing = detail(AgentConnectionTool::codexCLI, missing(AgentConnectionTool::codexCLI));
    EXPECT_EQ(codexMissing.primary, P::retryHost);
    EXPECT_TRUE(codexMissing.showsInstallLink);
    EXPECT_TRUE(codexMissing.showsLocateExecutable);
    EXPECT_EQ(codexMissing.locateMessage, "选择 codex 可执行文件。");

    // The client was found but does not fit, so neither a download link nor a file picker would
    // help and retrying is all that remains.
    AgentConnectionPresentation incompatible;
    incompatible.state = AgentConnectionPresentation::State::hostUnavailable({AgentHostLocator::IssueKind::incompatibleDesktop, {}});
    const auto desktop = detail(AgentConnectionTool::codexDesktop, incompatible);
    EXPECT_EQ(desktop.primary, P::retryHost);
    EXPECT_FALSE(desktop.showsInstallLink);
    EXPECT_FALSE(desktop.showsLocateExecutable);

    // The desktop client reported missing: no download link, since it has no Linux build.
    EXPECT_FALSE(detail(AgentConnectionTool::codexDesktop, missing(AgentConnectionTool::codexDesktop)).showsInstallLink);
    // Missing, but another tool is the one reported missing: the button alone.
    EXPECT_FALSE(detail(AgentConnectionTool::claudeCLI, missing(AgentConnectionTool::codexCLI)).showsInstallLink);

    // Unavailable: the desktop client without update or retry offers nothing, the others the host's button.
    EXPECT_EQ(detail(AgentConnectionTool::codexDesktop, presentation(Phase::unavailable)).primary, P::none);
    // For these three tools the same phase gives a button, in contrast to the desktop client just
    // above.
    for (const auto tool : {AgentConnectionTool::codexCLI, AgentConnectionTool::claudeCLI, AgentConnectionTool::cursor})
        EXPECT_EQ(detail(tool, presentation(Phase::unavailable)).primary, P::actions);

    const auto cursor = detail(AgentConnectionTool::cursor, presentation(Phase::actionRequired, true));
    // An assertion, because the label checked next has meaning only when the primary action is
    // opening Cursor.
    ASSERT_EQ(cursor.primary, P::openCursor);
    EXPECT_EQ(cursor.primaryLabel, "打开 Cursor");
    // The opening flag changes the label while the phase stays the same.
    EXPECT_EQ(detail(AgentConnectionTool::cursor, presentation(Phase::actionRequired, true), true).primaryLabel, "正在打开…");

    const auto claude = detail(AgentConnectionTool::claudeCLI, presentation(Phase::actionRequired, true));
    // A command-line tool is continued by running its command in a terminal, so the card carries
    // the command to copy and the terminal compatibility note. The Cursor card in the same phase
    // has no such note.
    EXPECT_EQ(claude.primary, P::command);
    EXPECT_EQ(claude.command, "claude");
    EXPECT_TRUE(claude.showsTerminalCompatibility);
    EXPECT_FALSE(detail(AgentConnectionTool::cursor, presentation(Phase::actionRequired, true)).showsTerminalCompatibility);
}

TEST(GuideConnectionDetail, hooksReviewSwitchesBetweenItsTwoLinks) {
    const auto p = presentation(Phase::actionRequired, true);
    // The two cards differ only in the assistant's reviewed flag. With false the link carries the
    // value true and the card lists two instructions; with true the link carries false and the
    // instructions are gone. The carried value is the opposite of the current flag in both cases.
    const auto review = guideDetailCard(AgentConnectionTool::codexDesktop, p, assistant(AgentConnectionTool::codexDesktop, p, false),
                                        false, true, false);
    EXPECT_EQ(review.hooksIdentifier, "guide.desktopHooksReviewed");
    EXPECT_TRUE(review.hooksReviewedValue);
    EXPECT_EQ(review.desktopInstructions.size(), 2u);
    EXPECT_TRUE(review.showsDesktopOpenIssue);
    const auto local = guideDetailCard(AgentConnectionTool::codexDesktop, p, assistant(AgentConnectionTool::codexDesktop, p, true),
                                       false, true, false);
    EXPECT_EQ(local.hooksIdentifier, "guide.reviewDesktopHooks");
    EXPECT_FALSE(local.hooksReviewedValue);
    EXPECT_TRUE(local.desktopInstructions.empty());
}

TEST(GuideHelp, unavailableAtTheFirstStepShowsTheWarningInsteadOfLines) {
    // Not const, because the guidance has to be filled in after the helper has built the state.
    auto unavailable = presentation(Phase::unavailable);
    unavailable.guidance = "Cursor 的钩子文件无法写入。";
    const auto warning = guideHelpContent(assistant(AgentConnectionTool::cursor, unavailable));
    // The expected text is read from an assistant built the same way, so this test does not fix
    // how the assistant words the guidance. The next check makes sure that the two are not merely
    // both empty.
    EXPECT_EQ(warning.warning, assistant(AgentConnectionTool::cursor, unavailable).guidance);
    EXPECT_FALSE(warning.warning.empty());
    EXPECT_TRUE(warning.lines.empty());
    // Here the action belongs to the second step, so the help gives its two lines and leaves the
    // warning empty. Warning and lines exclude each other in both cases.
    const auto lines = guideHelpContent(assistant(AgentConnectionTool::codexCLI, presentation(Phase::actionRequired, true)));
    EXPECT_TRUE(lines.warning.empty());
    EXPECT_EQ(lines.lines.size(), 2u);
    EXPECT_EQ(guideCopyLabel("codex", false), "复制 codex");
    EXPECT_EQ(guideCopyLabel("claude", true), "已复制 claude");
}

// --- the detail's actions: copied feedback and the guarded Cursor opening ---

namespace {

// Holds the actions object together with what its seams record. The seams capture this, so an
// instance must not be moved. actions is declared last and therefore destroyed first, while the
// fields its callbacks use still exist.
struct Actions {
    std::shared_ptr<GuideTime> time = std::make_shared<GuideTime>();
    std::vector<QString> copied;
    // A failed copy is still added to copied, so that list shows attempts and not successes.
    bool copyWorks = true;
    // Each opening leaves its completion callback here, so a test decides when Cursor answers,
    // even after the actions object is gone.
    std::vector<std::function<void(std::optional<std::string>)>> openings;
    std::unique_ptr<GuideConnectionActions> actions;

    Actions() {
        GuideConnectionActions::Seams seams;
        seams.copy = [this](const QString& text) {
            copied.push_back(text);
            return copyWorks;
        };
        seams.openCursor = [this](std::function<void(std::optional<std::string>)> done) { openings.push_back(std::move(done)); };
        seams.scheduler = std::make_unique<FakeScheduler>(time);
        actions = std::make_unique<GuideConnectionActions>(std::move(seams));
    }
};

// Runs the Qt events that are waiting. The opening test calls it after each result and before
// reading the state, so a result handed over through the event loop has arrived by then.
void deliverQueued() { QCoreApplication::processEvents(); }

}  // namespace

TEST(GuideCopyFeedback, aSecondPressRestartsTheTwoSecondsAndAFailedCopyShowsNothing) {
    Actions a;
    a.actions->copyCommand("codex");
    EXPECT_TRUE(a.actions->commandCopied());
    a.time->advance(1.0);
    // The second press moves the end of the feedback from 2.0 s to 3.0 s. It is therefore still
    // shown at 2.5 s and gone at 3.1 s.
    a.actions->copyCommand("codex");
    a.time->advance(1.5);   // 2.5 s after the first press, 1.5 s after the second
    EXPECT_TRUE(a.actions->commandCopied());
    a.time->advance(0.6);
    EXPECT_FALSE(a.actions->commandCopied());
    // The token counts presses, not timeouts: two presses give 2, and the feedback running out did
    // not change it.
    EXPECT_EQ(a.actions->commandCopyToken(), 2);

    a.copyWorks = false;
    a.actions->copyCommand("claude");
    EXPECT_FALSE(a.actions->commandCopied());
    // A failed copy still raises the token, although it shows no feedback.
    EXPECT_EQ(a.actions->commandCopyToken(), 3);
    EXPECT_EQ(a.copied, (std::vector<QString>{"codex", "codex", "claude"}));

    a.copyWorks = true;
    a.actions->copyCommand("claude");
    a.actions->clearCommandCopied();   // the phase changed
    EXPECT_FALSE(a.actions->commandCopied());
    // Clearing also removes the scheduled end of the feedback, so a leftover timer cannot cut
    // short the feedback of a later press.
    EXPECT_EQ(a.time->pending(), 0u);
}

TEST(GuideCursorOpening, oneAtATimeAndNeverWritesIntoAClosedGuide) {
    int argc = 0;
    // Declared before Actions, so the application outlives the object that may post to its event
    // loop. Qt keeps a reference to argc, which is why it is a named variable that lives just as
    // long.
    QCoreApplication application(argc, nullptr);
    Actions a;
    a.actions->openCursor();
    a.actions->openCursor();   // impossible while the first runs
    // An assertion, because the test goes on to call the first stored callback. One entry also
    // proves that the second press did not reach the opener.
    ASSERT_EQ(a.openings.size(), 1u);
    EXPECT_TRUE(a.actions->cursorOpening());
    a.openings[0](std::string(kGuideCursorNotFound));
    deliverQueued();
    EXPECT_FALSE(a.actions->cursorOpening());
    EXPECT_EQ(a.actions->cursorOpenError().toStdString(), kGuideCursorNotFound);

    // The next press clears the old error at once.
    a.actions->openCursor();
    // Checked before the second opening has answered, so the clearing comes from the press itself
    // and not from a result.
    EXPECT_TRUE(a.actions->cursorOpenError().isEmpty());
    ASSERT_EQ(a.openings.size(), 2u);

    // The guide closes while Cursor is still opening: the late result touches nothing.
    auto late = a.openings[1];
    // Only the actions object is destroyed; the recorded callbacks stay, as they would with an
    // opener that is still running.
    a.actions.reset();
    late(std::string(kGuideCursorOpenFailed));
    deliverQueued();
    // There is no object left to check. The test passes by getting here after the late result and
    // the queued events have run.
    SUCCEED();
}
