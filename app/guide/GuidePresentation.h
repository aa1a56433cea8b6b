#pragma once
// The tables that decide what the guide's pages show: window sizes per stage, the page indicator,
// the media card's title and status line, the caption of each demo phase, the experience page's
// first button, the demo banner's notice and the podcast time text. Texts are the Chinese source
// texts; the views pass them through the translator.
#include "app/guide/GuideDemo.h"
#include "app/guide/OnboardingJourney.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvin::guide {

struct GuideSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const GuideSize&, const GuideSize&) = default;
};

// 760 × 540 in the experience stage, 460 × 540 in the connection stage.
GuideSize guideWindowSize(OnboardingJourney::Stage stage);

// The page indicator's three dots (index 0 to 2) and its label's page count: the experience stage's
// two pages and the connection stage that follows them. The dot of the shown page is filled.
int guidePageIndicatorCount();
int guidePageIndicatorFilledIndex(const OnboardingJourney& journey);

// "%d:%02d" of the whole seconds (truncated, floored at 0; a non-finite value counts as 0).
std::string formatClock(double seconds);

std::string_view guideMediaCardTitle(handoff::MediaMode media);
std::string_view guideStatusLine(const GuideDemo& demo);

struct GuideCaption {
    std::string_view title;
    std::string_view detail;
    friend bool operator==(const GuideCaption&, const GuideCaption&) = default;
};
GuideCaption guideCaption(GuideDemo::Phase phase, handoff::MediaMode media);

// The experience page's first control, when there is one.
struct GuideFirstButton {
    enum class Action { resumeAI, confirmHandoff, continueExperience };
    Action action;
    std::string_view label;
    std::string_view identifier;
    friend bool operator==(const GuideFirstButton&, const GuideFirstButton&) = default;
};
std::optional<GuideFirstButton> guideFirstButton(const GuideDemo& demo, bool playerHasError);
// The pause control shows while the demo runs or the preview is starting.
bool guideShowsPauseButton(const GuideDemo& demo, bool auditionStarting);

// What the demo's own banner announces during a countdown.
struct GuideBannerNotice {
    std::string_view title;
    std::string_view detail;
    bool video = false;
    friend bool operator==(const GuideBannerNotice&, const GuideBannerNotice&) = default;
};
GuideBannerNotice guideBannerNotice(GuideDemo::Phase phase);

// The gap between the sent prompt and the reply: it opens as the first reply line grows to its
// full height (12 × its height / 5, within 0...12; 0 without reply lines).
double guideReplySpacing(const GuideConversationFrame& conversation);

// The line under the AI window's activity.
struct GuideWorkCaption {
    std::string_view text;
    std::string_view symbol;
    bool done = false;   // drawn in green
    friend bool operator==(const GuideWorkCaption&, const GuideWorkCaption&) = default;
};
GuideWorkCaption guideWorkCaption(const GuideConversationFrame& conversation, bool working);

// The AI window redraws only while its picture moves: not under reduce motion, not while the demo
// is stopped or preparing, and not while the user has the turn.
bool guideWorkAnimates(const GuideDemo& demo, bool reduceMotion);

}  // namespace quorvin::guide
