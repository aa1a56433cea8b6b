#pragma once
// The media section of the daily menu: the owner's display name without the decorations that
// auxiliary processes carry, the issue text of the last failed media operation, and what the row
// and the sound-issue block show. Pure functions of the controllers' published state.
#include "app/handoff/MediaCommandAction.h"
#include "app/handoff/MediaCommandFailure.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvin::interface {

// Cut at " · PID", then remove " Graphics and Media" and " · 音频辅助进程".
std::string cleanMediaName(std::string_view name);

// The owner's name as the row shows it: the application's own name when it runs and has one,
// else its identifier; cleaned either way. Nothing without an owner.
std::optional<std::string> mediaDisplayName(const std::optional<std::string>& owner,
                                            const std::optional<std::string>& applicationName);

struct MediaIssueInputs {
    std::optional<std::string> mediaActionMessage;  // the view's own failure of opening the application
    std::optional<handoff::MediaCommandFailure> mediaFailure;
    std::optional<std::string> handoffFailure;
    bool enabled = true;
};
std::optional<std::string> mediaIssueText(const MediaIssueInputs& inputs);

enum class ExternalPhase { idle, waiting, ready, failed, releaseBlocked };
std::optional<ExternalPhase> externalPhaseFromRaw(std::string_view raw);

// What the row shows, beyond the issue.
struct MediaRowInputs {
    std::optional<std::string> owner;
    std::optional<std::string> applicationName;  // present when the owner's application runs
    bool applicationRuns = false;
    bool hasIcon = false;
    bool enabled = true;  // the master switch
};
struct MediaRowPresentation {
    std::optional<std::string> name;
    std::string title;                     // the name, or "在喜欢的应用里播放"
    bool previous = false;                 // second line "上次识别的媒体"
    bool showsControls = false;            // play and pause
    bool canOpen = false;
    enum class Artwork { empty, icon, symbol } artwork = Artwork::empty;
    double opacity = 1;
};
MediaRowPresentation mediaRow(const MediaRowInputs& inputs);

// The sound-issue block under the row: shown with the master switch on and a failed or blocked
// sound effect.
struct SoundIssuePresentation {
    bool shown = false;
    std::string title;
    bool retry = false;  // "重试" only while failed
};
SoundIssuePresentation soundIssue(bool enabled, ExternalPhase phase);

// The emphasised play or pause: the sending action while one is sent, else the submitted one.
std::optional<handoff::MediaCommandAction> emphasizedAction(
    std::optional<handoff::MediaCommandAction> sendingAction,
    std::optional<handoff::MediaCommandAction> submittedAction);

}  // namespace quorvin::interface
