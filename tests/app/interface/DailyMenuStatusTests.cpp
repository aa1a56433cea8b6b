// The daily menu's status table: which row wins for the controllers' state, and when the menu
// offers a connection button.
#include "app/interface/DailyMenuStatus.h"

#include <gtest/gtest.h>

namespace quorvin::interface {
namespace {

using handoff::MediaMode;
using Agent = handoff::GlobalHandoffPolicy::Agent;
using AgentState = handoff::GlobalHandoffPolicy::State;
using Activity = handoff::NarrativePresentationSnapshot::Activity;
using Phase = connections::AgentConnectionPresentation::Phase;
using Hint = DailyMenuStatus::ConnectionHint;

// With no agents and no countdown this is the state that brings up the connect row, so cases use
// it to prove that another row wins over that one.
constexpr std::array<Phase, 4> kAllUnconfigured{Phase::unconfigured, Phase::unconfigured, Phase::unconfigured,
                                                Phase::unconfigured};
// A single complete slot is enough to keep the connection rows away.
constexpr std::array<Phase, 4> kCodexComplete{Phase::complete, Phase::unconfigured, Phase::unconfigured,
                                              Phase::unconfigured};

// Builds an agent in which only the state and the question token matter to the table. The
// initializer is positional, so a new or moved field in Agent has to be followed here.
Agent agent(AgentState state, std::optional<std::string> questionToken = std::nullopt) {
    return {"a1", "Codex · repo", std::nullopt, std::nullopt, state, std::move(questionToken), std::nullopt};
}

// A connected user in music mode with nothing going on; each case changes what it needs.
DailyMenuStatusInputs connectedUser() {
    DailyMenuStatusInputs in;
    // Without this the connection rows would come before the media rows, and each media case would
    // have to set up a tool first.
    in.toolStates = kCodexComplete;
    return in;
}

// One row of the table: the complete inputs and everything the menu should show for them. An empty
// detail means that the row has no second line.
struct StatusCase {
    const char* name;
    DailyMenuStatusInputs inputs;
    const char* title;
    std::optional<std::string> detail;
    const char* symbol;
    Hint hint;
};

// Applies a case's change to a fresh connected user, so cases never affect one another. The change
// is a plain function pointer, which a lambda converts to only while it captures nothing. Leaving
// out the hint still checks something: that no connection is offered.
StatusCase with(const char* name, void (*change)(DailyMenuStatusInputs&), const char* title,
                std::optional<std::string> detail, const char* symbol, Hint hint = Hint::none) {
    auto inputs = connectedUser();
    change(inputs);
    return {name, inputs, title, std::move(detail), symbol, hint};
}

class DailyMenuStatusTable : public ::testing::TestWithParam<StatusCase> {};

// The presentation and the connection hint come from the same status, so a row with the right
// words but a wrong button fails too.
TEST_P(DailyMenuStatusTable, picksTheFirstMatchingRow) {
    const auto& c = GetParam();
    const auto status = DailyMenuStatus::make(c.inputs);
    const auto shown = status.presentation();
    EXPECT_EQ(shown.title, c.title);
    EXPECT_EQ(shown.detail, c.detail);
    EXPECT_EQ(shown.symbol, c.symbol);
    EXPECT_EQ(status.connectionHint, c.hint);
}

// The rows overlap on purpose: many cases satisfy several conditions at once, and the expected
// text shows which has priority. Broadly, switched off comes first, then permission, questions and
// ready work, then the connection rows, then media.
INSTANTIATE_TEST_SUITE_P(
    Rows, DailyMenuStatusTable,
    ::testing::Values(
        with("switchedOffWinsOverWaitingAgents",
             [](auto& in) {
                 // A waiting permission and unconfigured tools would each claim a row of their
                 // own; being disabled has to beat both.
                 in.enabled = false;
                 in.pending = {agent(AgentState::permission)};
                 in.toolStates = kAllUnconfigured;
             },
             "已停用", "不再自动调整播放或切换应用。", "pause.circle"),
        with("blockedSessionWithoutPendingAgentInVideo",
             [](auto& in) {
                 in.mode = MediaMode::video;
                 // The count alone brings up the permission row: no agent is pending, and the
                 // video mode does not hold it back.
                 in.blockedSessionCount = 1;
             },
             "等待授权", "有工作需要你授权。", "hand.raised"),
        with("permissionWinsOverQuestion",
             [](auto& in) { in.pending = {agent(AgentState::question), agent(AgentState::permission)}; },
             "等待授权", "有工作需要你授权。", "hand.raised"),
        with("workingAgentWithQuestionToken",
             [](auto& in) { in.pending = {agent(AgentState::working, "q-1")}; },
             "有问题等你回答", "你可以在方便时回到工作。", "questionmark.bubble"),
        with("questionFromTheControllersAgents",
             [](auto& in) { in.handoffAgents = {agent(AgentState::question)}; },
             "有问题等你回答", "你可以在方便时回到工作。", "questionmark.bubble"),
        with("readyAgentOffersNoConnectionButton",
             [](auto& in) {
                 // Ready work precedes the connect row, so the hint must stay none even though no
                 // tool is configured.
                 in.pending = {agent(AgentState::ready)};
                 in.toolStates = kAllUnconfigured;
             },
             "有工作等你接手", "你可以在方便时回到工作。", "arrow.uturn.backward"),
        with("countdownWithNothingPendingShowsTheMediaRows",
             [](auto& in) {
                 // The same tools without a countdown would give the connect row. The countdown
                 // suppresses it, and the status falls through to the music row.
                 in.countdown = true;
                 in.toolStates = kAllUnconfigured;
             },
             "等待播放音乐", "在喜欢的应用里播放音乐。", "music.note"),
        with("everyToolUnconfigured",
             [](auto& in) { in.toolStates = kAllUnconfigured; },
             "连接 AI 工具", "连接后，随工作自动调整。", "link", Hint::connect),
        with("toolsNotInstalledStillAskToConnect",
             [](auto& in) {
                 // A missing host counts like an unconfigured tool here, so a user with none of
                 // the tools installed is still asked to connect.
                 in.toolStates = {Phase::hostUnavailable, Phase::hostUnavailable, Phase::hostUnavailable,
                                  Phase::hostUnavailable};
             },
             "连接 AI 工具", "连接后，随工作自动调整。", "link", Hint::connect),
        with("someNotInstalledOthersUnconfigured",
             [](auto& in) {
                 in.toolStates = {Phase::hostUnavailable, Phase::unconfigured, Phase::hostUnavailable,
                                  Phase::unconfigured};
             },
             "连接 AI 工具", "连接后，随工作自动调整。", "link", Hint::connect),
        with("oneToolCompleteGivesNoHint", [](auto& in) { in.toolStates = kCodexComplete; }, "等待播放音乐",
             "在喜欢的应用里播放音乐。", "music.note"),
        with("claudeUnavailableAsksToCheck",
             [](auto& in) {
                 // One unavailable tool among unconfigured ones turns the hint from connect to
                 // check. This row has no detail line, hence the nullopt.
                 in.toolStates = {Phase::unconfigured, Phase::unconfigured, Phase::unavailable, Phase::unconfigured};
             },
             "检查 AI 连接", std::nullopt, "link", Hint::check),
        with("cursorWaitingContinuesTheSetup",
             [](auto& in) {
                 // One waiting tool outweighs three unconfigured ones: the setup has begun, so the
                 // menu continues it instead of starting over.
                 in.toolStates = {Phase::unconfigured, Phase::unconfigured, Phase::unconfigured, Phase::waiting};
             },
             "继续连接 AI 工具", "配置已添加，还需在工具中确认接通。", "link", Hint::continueSetup),
        with("actionRequiredBesideAMissingTool",
             [](auto& in) {
                 // An action required leads to the same row as waiting, and the missing host
                 // beside it changes nothing.
                 in.toolStates = {Phase::hostUnavailable, Phase::actionRequired, Phase::unconfigured,
                                  Phase::unconfigured};
             },
             "继续连接 AI 工具", "配置已添加，还需在工具中确认接通。", "link", Hint::continueSetup),
        with("aWorkingAgentMeansConnectedEnough",
             [](auto& in) {
                 in.toolStates = kAllUnconfigured;
                 // A working agent shows no row of its own, but its presence removes the connect
                 // hint that the tools alone would give.
                 in.handoffAgents = {agent(AgentState::working)};
             },
             "等待播放音乐", "在喜欢的应用里播放音乐。", "music.note"),
        with("switchedOffOffersNoConnectionButton",
             [](auto& in) {
                 // Unlike the first case nothing else is pending, which leaves the connect row as
                 // the only rival to being disabled.
                 in.enabled = false;
                 in.toolStates = kAllUnconfigured;
             },
             "已停用", "不再自动调整播放或切换应用。", "pause.circle"),
        with("musicVerifiedNeutral",
             [](auto& in) { in.hasVerifiedExternalAudio = true; },
             "保留音乐原声", "让喜欢的音乐，陪你度过等待。", "waveform"),
        with("musicVerifiedCognitiveSpace",
             [](auto& in) {
                 in.hasVerifiedExternalAudio = true;
                 // Only the snapshot differs from the neutral case, so the changed title and
                 // detail come from it.
                 in.snapshot = AudioSnapshot::cognitiveSpace;
             },
             "音乐退到背景", "为眼前的工作留出空间。", "waveform"),
        with("musicVerifiedUnderwaterReadsAsAPermission",
             [](auto& in) {
                 in.hasVerifiedExternalAudio = true;
                 // This snapshot leads to the permission row by itself, with no pending agent and
                 // no blocked session. It therefore has to be tested before the verified music
                 // rows.
                 in.snapshot = AudioSnapshot::underwater;
             },
             "等待授权", "有工作需要你授权。", "hand.raised"),
        with("musicWithASoundIssueKeepsTheOriginalSound",
             [](auto& in) { in.soundIssue = true; },
             "暂时保留原声", "媒体继续由原应用控制。", "music.note"),
        with("videoWithoutAnyMedia", [](auto& in) { in.mode = MediaMode::video; }, "等待播放视频",
             "在喜欢的应用里播放视频。", "movieclapper"),
        with("podcastHandling",
             [](auto& in) {
                 in.mode = MediaMode::podcast;
                 // The activity picks the words and the mode picks the symbol; compare the video
                 // cases below, which keep movieclapper.
                 in.presentation = {true, Activity::handling};
             },
             "为工作留出时间", "AI 接手后，再继续收听。", "person.wave.2"),
        with("videoAvailableWithMedia",
             [](auto& in) {
                 in.mode = MediaMode::video;
                 in.presentation = {true, Activity::available};
             },
             "可以返回观看", "工作交给 AI，内容可以继续。", "movieclapper"),
        with("podcastAvailableThroughVerifiedAudioAlone",
             [](auto& in) {
                 in.mode = MediaMode::podcast;
                 in.hasVerifiedExternalAudio = true;
                 // The presentation's own flag is false, so verified audio is the only sign of
                 // media. That is enough to avoid a row that waits for playback, such as the one
                 // for video without any media.
                 in.presentation = {false, Activity::available};
             },
             "等待下一次工作交接", "播放由你掌握。", "person.wave.2"),
        with("videoManual",
             [](auto& in) {
                 in.mode = MediaMode::video;
                 // Manual control replaces the invitation to return that the available video
                 // shows, with the same mode and flag.
                 in.presentation = {true, Activity::manual};
             },
             "按你的节奏", "播放由你掌握，工作交接时会提醒。", "movieclapper")),
    [](const auto& info) { return std::string(info.param.name); });

// Button titles are separate from row titles and can be shorter, as for continueSetup. With no
// hint the title is empty, so there is no text for a button.
TEST(DailyMenuStatus, connectionButtonTitleFollowsTheHint) {
    EXPECT_EQ(connectionButtonTitle(Hint::connect), "连接 AI 工具");
    EXPECT_EQ(connectionButtonTitle(Hint::continueSetup), "继续连接");
    EXPECT_EQ(connectionButtonTitle(Hint::check), "查看连接");
    EXPECT_EQ(connectionButtonTitle(Hint::none), "");
}

}  // namespace
}  // namespace quorvin::interface
