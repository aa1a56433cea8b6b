/*
 * Decides what the media row, its issue line and the sound-issue block show, purely from the
 * values handed in. The row's name runs through mediaDisplayName and cleanMediaName, and the title
 * and artwork then depend on whether a name came out. Where several messages or actions compete,
 * the order of the tests is the priority.
 */
#include "app/interface/MediaSection.h"

namespace quorvin::interface {
namespace {

// The search resumes where the piece was cut out, so adjacent repeats go too. The piece must not
// be empty: find would match it forever.
void removeAll(std::string& text, std::string_view piece) {
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

}  // namespace

std::string cleanMediaName(std::string_view name) {
    // Without the marker find gives npos and the whole name is kept. "Player Graphics and Media ·
    // PID 812" is first cut to "Player Graphics and Media", then reduced to "Player".
    std::string cleaned(name.substr(0, name.find(" · PID")));
    removeAll(cleaned, " Graphics and Media");
    removeAll(cleaned, " · 音频辅助进程");
    return cleaned;
}

std::optional<std::string> mediaDisplayName(const std::optional<std::string>& owner,
                                            const std::optional<std::string>& applicationName) {
    if (!owner) return std::nullopt;
    const std::string& name = applicationName && !applicationName->empty() ? *applicationName : *owner;
    return cleanMediaName(name);
}

std::optional<std::string> mediaIssueText(const MediaIssueInputs& in) {
    // The view's own message hides a media failure, and that hides a handoff failure. The first
    // two show even with the master switch off.
    if (in.mediaActionMessage) return in.mediaActionMessage;
    if (in.mediaFailure) {
        using Reason = handoff::MediaCommandFailure::Reason;
        switch (in.mediaFailure->reason) {
        case Reason::sourceChanged: return "媒体来源已变化，请重新操作。";
        case Reason::commandNotSent:
            return in.mediaFailure->action == handoff::MediaCommandAction::play ? "播放指令未发送，请再试一次。"
                                                                               : "暂停指令未发送，请再试一次。";
        case Reason::applicationUnavailable: return "未能打开媒体应用，请自行切换过去。";
        }
    }
    if (in.handoffFailure && in.enabled) return in.handoffFailure;
    return std::nullopt;
}

// Matching is exact and case-sensitive; an unknown word gives nothing rather than idle, leaving
// the choice to the caller.
std::optional<ExternalPhase> externalPhaseFromRaw(std::string_view raw) {
    if (raw == "idle") return ExternalPhase::idle;
    if (raw == "waiting") return ExternalPhase::waiting;
    if (raw == "ready") return ExternalPhase::ready;
    if (raw == "failed") return ExternalPhase::failed;
    if (raw == "releaseBlocked") return ExternalPhase::releaseBlocked;
    return std::nullopt;
}

MediaRowPresentation mediaRow(const MediaRowInputs& in) {
    MediaRowPresentation row;
    // A name passed for an application that isn't running is dropped, so the row falls back to the
    // owner's identifier. Such an owner keeps its controls and gets the symbol, but can't be
    // opened.
    row.name = mediaDisplayName(in.owner, in.applicationRuns ? in.applicationName : std::nullopt);
    row.title = row.name.value_or("在喜欢的应用里播放");
    row.previous = !in.enabled && in.owner.has_value();
    row.showsControls = in.owner.has_value();
    row.canOpen = in.owner.has_value() && in.applicationRuns;
    row.artwork = !row.name                            ? MediaRowPresentation::Artwork::empty
                  : (in.applicationRuns && in.hasIcon) ? MediaRowPresentation::Artwork::icon
                                                       : MediaRowPresentation::Artwork::symbol;
    // The condition groups as (name or enabled), so the row dims only with no owner and the switch
    // off.
    row.opacity = row.name || in.enabled ? 1.0 : 0.85;
    return row;
}

SoundIssuePresentation soundIssue(bool enabled, ExternalPhase phase) {
    if (!enabled) return {};
    if (phase == ExternalPhase::failed) return {true, "声音效果暂不可用", true};
    // This phase offers no retry, as its text asks for a restart instead.
    if (phase == ExternalPhase::releaseBlocked) return {true, "请退出并重新打开 Quorvin", false};
    return {};
}

// While a new action is being sent it takes the emphasis from the one submitted earlier; with
// neither, nothing is emphasised.
std::optional<handoff::MediaCommandAction> emphasizedAction(std::optional<handoff::MediaCommandAction> sending,
                                                            std::optional<handoff::MediaCommandAction> submitted) {
    return sending ? sending : submitted;
}

}  // namespace quorvin::interface
