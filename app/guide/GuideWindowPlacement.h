#pragma once
// The guide window's decisions, apart from any window: whether a request only brings the open guide
// forward or builds fresh content, its title, the content height limit, and how a new stage size is
// applied (keeping the window's top edge and horizontal centre; never animated the first time).
#include "app/guide/GuidePresentation.h"

#include <optional>
#include <string_view>

namespace quorvin::guide {

struct GuideRect {
    double x = 0;   // top-left origin, y grows downwards
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const GuideRect&, const GuideRect&) = default;
};

struct GuideWindowState {
    bool exists = false;
    bool visible = false;
    bool connectionOnly = false;   // what the current content shows
};

enum class GuideShowStep { bringForward, rebuild };

// A visible full guide asked for again without a rebuild is only brought forward; everything else
// (a connection-only request, a rebuild, a hidden or missing window) builds fresh content.
GuideShowStep guideShowStep(const GuideWindowState& window, bool connectionOnly, bool rebuild);

std::string_view guideWindowTitle(bool connectionOnly);   // source text, translated by the caller

// The content height limit: the screen's visible height − 80, within 300...620; 620 without a screen.
double guideContentHeightLimit(std::optional<double> visibleScreenHeight);

// Applies the requested content size to the window once per change of size.
class GuideWindowSizer {
public:
    struct Resize {
        GuideRect frame;
        bool animated = false;
        friend bool operator==(const Resize&, const Resize&) = default;
    };
    // None when the size is the one applied last or the frame already has it.
    std::optional<Resize> apply(GuideSize requested, const GuideRect& current, bool visible, bool reduceMotion);
    // A new window (or none): the next size is a first one again.
    void windowChanged() { m_lastRequested.reset(); }

private:
    std::optional<GuideSize> m_lastRequested;
};

}  // namespace quorvin::guide
