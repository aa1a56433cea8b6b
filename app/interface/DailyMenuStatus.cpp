/*
 * Condenses the handoff, connection and media inputs into one menu row. make() copies what it
 * needs and derives the attention before the connection hint, which depends on it. presentation()
 * then works from those stored fields alone and returns at the first match: disabled, attention,
 * connection hint, then media. A row further down therefore shows only when the ones above it have
 * nothing to say.
 */
#include "app/interface/DailyMenuStatus.h"

#include <algorithm>

namespace quorvin::interface {
namespace {

using handoff::MediaMode;
using Agent = handoff::GlobalHandoffPolicy::Agent;
using AgentState = handoff::GlobalHandoffPolicy::State;
using Activity = handoff::NarrativePresentationSnapshot::Activity;
using Phase = connections::AgentConnectionPresentation::Phase;

bool anyIn(const std::vector<Agent>& agents, AgentState state) {
    return std::any_of(agents.begin(), agents.end(), [state](const Agent& agent) { return agent.state == state; });
}

DailyMenuStatus::Attention attentionOf(const DailyMenuStatusInputs& in) {
    // The most urgent kind wins: one permission among several questions gives permission. Agents
    // in handoffAgents count only through their state, while an entry in pending gives at least
    // handoff, whatever its state.
    if (in.blockedSessionCount > 0 || anyIn(in.handoffAgents, AgentState::permission) ||
        anyIn(in.pending, AgentState::permission))
        return DailyMenuStatus::Attention::permission;
    // A question token makes a pending agent count as asking even when its state says otherwise.
    const bool pendingQuestion = std::any_of(in.pending.begin(), in.pending.end(), [](const Agent& agent) {
        return agent.state == AgentState::question || agent.questionToken.has_value();
    });
    if (anyIn(in.handoffAgents, AgentState::question) || pendingQuestion) return DailyMenuStatus::Attention::question;
    if (!in.pending.empty()) return DailyMenuStatus::Attention::handoff;
    return DailyMenuStatus::Attention::none;
}

DailyMenuStatus::ConnectionHint hintOf(const DailyMenuStatusInputs& in, DailyMenuStatus::Attention attention) {
    using Hint = DailyMenuStatus::ConnectionHint;
    if (!in.enabled || in.countdown || attention != DailyMenuStatus::Attention::none) return Hint::none;
    // One agent with a known state is enough to drop the hint, whatever the tool phases say.
    if (std::any_of(in.handoffAgents.begin(), in.handoffAgents.end(),
                    [](const Agent& agent) { return agent.state != AgentState::unknown; }))
        return Hint::none;
    const auto& states = in.toolStates;
    const auto any = [&](Phase phase) { return std::find(states.begin(), states.end(), phase) != states.end(); };
    // One complete tool silences the hint even beside an unavailable one. Otherwise unconfigured
    // with hostUnavailable gives connect, and unconfigured with unavailable gives check. An empty
    // list gives connect, since all_of is true for it.
    if (any(Phase::complete)) return Hint::none;
    // A tool that is merely not installed is not a half-finished setup: with every tool
    // unconfigured or missing, the user still has to connect one.
    if (std::all_of(states.begin(), states.end(),
                    [](Phase phase) { return phase == Phase::unconfigured || phase == Phase::hostUnavailable; }))
        return Hint::connect;
    if (any(Phase::unavailable)) return Hint::check;
    return Hint::continueSetup;
}

// A null detail becomes an empty optional first, because std::string must not be built from a null
// pointer.
DailyMenuStatusPresentation row(const char* title, const char* detail, std::string symbol) {
    return {title, detail ? std::optional<std::string>(detail) : std::nullopt, std::move(symbol)};
}

}  // namespace

// presentation() also spells these symbol names out in several rows, so a changed symbol has to be
// changed there too.
std::string modeSymbol(MediaMode mode) {
    switch (mode) {
    case MediaMode::music: return "music.note";
    case MediaMode::podcast: return "person.wave.2";
    case MediaMode::video: return "movieclapper";
    }
    return "music.note";
}

DailyMenuStatus DailyMenuStatus::make(const DailyMenuStatusInputs& in) {
    DailyMenuStatus status;
    status.enabled = in.enabled;
    status.mode = in.mode;
    status.hasAvailableMedia = in.presentation.hasAvailableMedia;
    status.hasVerifiedExternalAudio = in.hasVerifiedExternalAudio;
    status.hasExternalSource = in.hasExternalSource;
    status.soundIssue = in.soundIssue;
    status.snapshot = in.snapshot;
    status.activity = in.presentation.activity;
    status.attention = attentionOf(in);
    status.connectionHint = hintOf(in, status.attention);
    return status;
}

DailyMenuStatusPresentation DailyMenuStatus::presentation() const {
    if (!enabled) return row("已停用", "不再自动调整播放或切换应用。", "pause.circle");
    switch (attention) {
    case Attention::permission: return row("等待授权", "有工作需要你授权。", "hand.raised");
    case Attention::question: return row("有问题等你回答", "你可以在方便时回到工作。", "questionmark.bubble");
    case Attention::handoff: return row("有工作等你接手", "你可以在方便时回到工作。", "arrow.uturn.backward");
    case Attention::none: break;
    }
    switch (connectionHint) {
    case ConnectionHint::connect: return row("连接 AI 工具", "连接后，随工作自动调整。", "link");
    case ConnectionHint::continueSetup: return row("继续连接 AI 工具", "配置已添加，还需在工具中确认接通。", "link");
    case ConnectionHint::check: return row("检查 AI 连接", nullptr, "link");
    case ConnectionHint::none: break;
    }
    if (mode == MediaMode::music) {
        if (hasVerifiedExternalAudio) {
            switch (snapshot) {
            case AudioSnapshot::neutral: return row("保留音乐原声", "让喜欢的音乐，陪你度过等待。", "waveform");
            case AudioSnapshot::cognitiveSpace: return row("音乐退到背景", "为眼前的工作留出空间。", "waveform");
            // Attention is none by this point, so here the audio snapshot alone leads to the
            // permission row.
            case AudioSnapshot::underwater: return row("等待授权", "有工作需要你授权。", "hand.raised");
            }
        }
        // Reached in music mode when no external audio is verified. A sound issue is enough for
        // this row, even with no media or source present.
        if (hasAvailableMedia || hasExternalSource || soundIssue)
            return row("暂时保留原声", "媒体继续由原应用控制。", "music.note");
        return row("等待播放音乐", "在喜欢的应用里播放音乐。", "music.note");
    }
    const bool podcast = mode == MediaMode::podcast;
    // Unlike music, these modes ignore hasExternalSource and soundIssue: without available media
    // or verified audio the row waits for playback.
    if (!hasAvailableMedia && !hasVerifiedExternalAudio)
        return podcast ? row("等待播放播客", "在喜欢的应用里播放播客。", "person.wave.2")
                       : row("等待播放视频", "在喜欢的应用里播放视频。", "movieclapper");
    switch (activity) {
    case Activity::waiting: return row("等待下一次工作交接", "播放由你掌握。", modeSymbol(mode));
    case Activity::handling:
        return podcast ? row("为工作留出时间", "AI 接手后，再继续收听。", "person.wave.2")
                       : row("为工作留出时间", "AI 接手后，再继续观看。", "movieclapper");
    case Activity::available:
        // Verified external audio alone also gets this far; with no available media to return to,
        // the row falls back to waiting.
        if (hasAvailableMedia)
            return podcast ? row("可以继续收听", "工作交给 AI，内容可以在后台继续。", "person.wave.2")
                           : row("可以返回观看", "工作交给 AI，内容可以继续。", "movieclapper");
        return row("等待下一次工作交接", "播放由你掌握。", modeSymbol(mode));
    case Activity::manual: return row("按你的节奏", "播放由你掌握，工作交接时会提醒。", modeSymbol(mode));
    }
    return row("等待下一次工作交接", "播放由你掌握。", modeSymbol(mode));
}

// The button has its own, partly shorter wording than the row, such as 继续连接 for 继续连接 AI 工具, so a
// change to one does not reach the other. An empty title stands for no hint.
std::string connectionButtonTitle(DailyMenuStatus::ConnectionHint hint) {
    switch (hint) {
    case DailyMenuStatus::ConnectionHint::connect: return "连接 AI 工具";
    case DailyMenuStatus::ConnectionHint::continueSetup: return "继续连接";
    case DailyMenuStatus::ConnectionHint::check: return "查看连接";
    case DailyMenuStatus::ConnectionHint::none: return {};
    }
    return {};
}

}  // namespace quorvin::interface
