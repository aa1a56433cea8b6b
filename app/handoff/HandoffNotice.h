#pragma once
// The text of one reminder banner, made from the running countdown, and the tables that decide
// what the banner shows for it (labels, count, symbol, card size). The banner view only lays these
// out; translation happens in the view, piece by piece for the detail.
#include "app/handoff/AutomaticHandoff.h"

#include <QVariantMap>
#include <functional>
#include <string>
#include <string_view>

namespace quorvin::handoff {

struct HandoffNotice {
    std::string title;
    std::string detail;  // pieces joined by " · "
    bool video = false;
    // The way to the agent can be taken; otherwise the banner says to go there yourself and its
    // confirm button promises nothing more.
    bool reachable = true;

    static HandoffNotice fromCountdown(const AutomaticHandoff::Countdown& countdown, bool reachable = true);
    friend bool operator==(const HandoffNotice&, const HandoffNotice&) = default;
};

// {title, detail, video, reachable}
QVariantMap toVariant(const HandoffNotice& notice);
std::optional<HandoffNotice> noticeFromVariant(const QVariantMap& value);

namespace banner {

inline constexpr std::string_view kDetailSeparator = " · ";
inline constexpr std::string_view kCountKey = " · %llds";
inline constexpr double kTransitionSeconds = 0.28;
inline constexpr double kPanelWidth = 380;
inline constexpr double kPanelHeight = 124;
inline constexpr double kPanelTopMargin = 20;  // below the top of the screen's available area
inline constexpr double kActionCornerRadius = 14;

// The count on the confirm button: never below 1.
int count(int seconds);
std::string_view postponeLabel(bool video);
std::string_view confirmLabel(bool video, bool reachable = true);
// The symbol of the notice: "play.rectangle" for a video notice, else "waveform" (drawn by the view).
std::string_view symbol(bool video);
// The detail translated piece by piece and joined again; the result is shown as it is.
std::string translatedDetail(std::string_view detail, const std::function<std::string(std::string_view)>& translate);
// The count text after the confirm label (" · 5s") from the count key.
std::string countText(std::string_view translatedKey, int seconds);

struct Card {
    double width = 0;
    double height = 0;
    double radius = 0;
    double contentOpacity = 0;
    bool interactive = false;  // takes clicks
    bool accessible = false;   // visible to assistive technology
    friend bool operator==(const Card&, const Card&) = default;
};
// The full card (360 x 104, radius 22) when expanded; else the collapsed pill (76 x 10, radius 5)
// with its content transparent. Clicks and accessibility only when active and expanded.
Card card(bool expanded, bool active);

}  // namespace banner
}  // namespace quorvin::handoff
