/*
 * Turns the guide window's state and the requested sizes into plain decisions without touching a
 * window; only the sizer remembers something between calls, the size last asked for.
 */
#include "app/guide/GuideWindowPlacement.h"

#include <algorithm>

namespace quorvin::guide {

GuideShowStep guideShowStep(const GuideWindowState& window, bool connectionOnly, bool rebuild) {
    if (window.exists && window.visible && !rebuild && !connectionOnly && !window.connectionOnly) {
        return GuideShowStep::bringForward;
    }
    return GuideShowStep::rebuild;
}

std::string_view guideWindowTitle(bool connectionOnly) {
    return connectionOnly ? "Quorvin · 连接 AI 工具" : "Quorvin · 开始使用";
}

double guideContentHeightLimit(std::optional<double> visibleScreenHeight) {
    if (!visibleScreenHeight) return 620;
    // A visible height of 600 gives 520; 350 gives 270, raised to 300.
    return std::clamp(*visibleScreenHeight - 80, 300.0, 620.0);
}

std::optional<GuideWindowSizer::Resize> GuideWindowSizer::apply(GuideSize requested, const GuideRect& current,
                                                                 bool visible, bool reduceMotion) {
    if (m_lastRequested == requested) return std::nullopt;
    const bool appliedBefore = m_lastRequested.has_value();
    // Recorded before the frame comparison, so a request that finds the frame already right still
    // counts as the first.
    m_lastRequested = requested;
    const double centre = current.x + current.width / 2;
    // A window at x 100, 400 wide, has its centre at 300; 600 wide puts x at 0.
    const GuideRect target{centre - requested.width / 2, current.y, requested.width, requested.height};
    if (target == current) return std::nullopt;
    return Resize{target, appliedBefore && visible && !reduceMotion};
}

}  // namespace quorvin::guide
