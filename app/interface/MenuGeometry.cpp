/*
 * Works out sizes, positions and looks for the menu's controls from plain numbers and flags. Apart
 * from NaturalHeightFollower, which remembers the height last shown, the functions keep no state
 * and give the same result for the same input. Menu placement is solved once with y pointing up,
 * and the top-down variant mirrors its input into that form and mirrors the answer back.
 */
#include "app/interface/MenuGeometry.h"

#include <algorithm>
#include <cmath>

namespace quorvin::interface {

double menuHeightLimit(std::optional<double> visibleScreenHeight) {
    if (!visibleScreenHeight || !std::isfinite(*visibleScreenHeight)) return 620;
    // Leaves 80 free on the screen, within 300 to 620: a height of 600 gives 520, 350 gives 300
    // and 1080 gives 620.
    return std::min(std::max(*visibleScreenHeight - 80, 300.0), 620.0);
}

std::optional<NaturalHeightFollower::Change> NaturalHeightFollower::measured(double height, bool reduceMotion) {
    if (!std::isfinite(height) || height <= 0) return std::nullopt;
    // Compares with the height last reported, not the last one measured, so small steps in one
    // direction add up until they leave the dead band.
    if (m_displayed && std::abs(*m_displayed - height) <= kDeadBand) return std::nullopt;
    // Must be read before m_displayed is set below, or the first height would count as a change
    // and be animated.
    const bool animated = m_displayed.has_value() && !reduceMotion && m_animationsEnabled;
    m_displayed = height;
    return Change{height, animated};
}

MenuButtonLook menuButtonLook(const MenuButtonState& s) {
    MenuButtonLook look;
    // Emphasis beats hover, and hover counts only while enabled. For opacity, disabled dimming
    // beats pressed.
    if (s.emphasized) {
        look.accentBackground = true;
        look.backgroundOpacity = 0.16;
    } else if (s.hovered && s.enabled) {
        look.backgroundOpacity = s.filled ? 0.12 : 0.06;
    } else {
        look.backgroundOpacity = s.filled ? 0.065 : 0;
    }
    if (!s.enabled && s.dimsWhenDisabled)
        look.opacity = 0.45;
    else if (s.pressed)
        look.opacity = 0.65;
    return look;
}

UpdateButtonLook updateButtonLook(bool hovered, bool focused, bool pressed, bool increasedContrast) {
    UpdateButtonLook look;
    look.active = hovered || focused || pressed;
    look.fillOpacity = look.active ? 1 : 0.08;
    look.borderOpacity = increasedContrast ? 1 : 0.55;
    look.borderWidth = increasedContrast ? 1 : 0.65;
    look.scale = pressed ? 0.96 : 1;
    return look;
}

FocusRingLook focusRingLook(bool keyboardFocus, bool increasedContrast, bool onAccent) {
    FocusRingLook look;
    look.shown = keyboardFocus;
    look.width = increasedContrast ? 3 : 2;
    // The gap between control and ring grows on an accent fill: normally 2 + 1 = 3, with increased
    // contrast on accent 3 + 2 = 5.
    look.outset = look.width + (onAccent ? 2 : 1);
    return look;
}

double revealedContentY(double top, double bottom, double contentY, double viewHeight, double contentHeight,
                        double margin) {
    // Kept at zero or more when the content is shorter than the view, since clamp needs its upper
    // bound not below its lower.
    const double lowest = std::max(0.0, contentHeight - viewHeight);
    double y = contentY;
    if (bottom + margin > y + viewHeight) y = bottom + margin - viewHeight;
    // Tested after the bottom edge, so an item taller than the view shows its top. With view 300,
    // contentY 0, margin 10 and an item at 400 to 450, the bottom test scrolls to 160 and this one
    // leaves it.
    if (top - margin < y) y = top - margin;
    return std::clamp(y, 0.0, lowest);
}

double modeButtonWidth(double titleWidth) {
    // 10 left inset, 16 icon, 7 gap, 8 gap, 10 chevron, 10 right inset.
    return std::max(88.0, std::ceil(titleWidth) + 61);
}

ModeButtonCellLayout modeButtonCellLayout(const Rect& f, double titleHeight) {
    ModeButtonCellLayout layout;
    layout.icon = {f.minX() + 10, f.midY() - 8, 16, 16};
    layout.chevron = {f.maxX() - 20, f.midY() - 5, 10, 10};
    // The offsets must add up to the 61 in modeButtonWidth. A title 40.2 wide gives a button of 41
    // + 61 = 102: title from 33, chevron at 82, leaving 82 - 8 - 33 = 41.
    const double x = layout.icon.maxX() + 7;
    layout.title = {x, f.midY() - titleHeight / 2, std::max(0.0, layout.chevron.minX() - 8 - x), titleHeight};
    return layout;
}

Point modeMenuOrigin(const Rect& b, double w, double h, const Rect& visible) {
    const Rect v{visible.x + 8, visible.y + 8, visible.width - 16, visible.height - 16};
    // Here y points up and top is the menu's upper edge, first tried 6 above the button. With a
    // visible height of 800, a button at 700 to 730 and a menu 120 high, 856 passes the limit 792,
    // so the menu goes below with its top at 694.
    double top = b.maxY() + 6 + h;
    if (top > v.maxY()) {
        const double below = b.minY() - 6;
        if (below - h >= v.minY()) top = below;
    }
    // Applies when neither side fits. For a menu taller than the area the outer min wins, keeping
    // its top edge visible.
    top = std::min(std::max(top, v.minY() + h), v.maxY());
    // Right edges line up with the button unless the screen edge is nearer; a menu too wide for
    // the area keeps its left edge inside.
    const double left = std::max(v.minX(), std::min(b.maxX(), v.maxX()) - w);
    return {left, top};
}

Point modeMenuOriginTopDown(const Rect& b, double w, double h, const Rect& visible) {
    // Mirror y: a top-down y becomes −y upwards, so a rectangle's top edge becomes its max.
    const auto flip = [](const Rect& r) { return Rect{r.x, -(r.y + r.height), r.width, r.height}; };
    const Point up = modeMenuOrigin(flip(b), w, h, flip(visible));
    return {up.x, -up.y};
}

CognitiveBar cognitiveBar(const CognitiveGraphicInputs& in, int index) {
    CognitiveBar bar;
    const bool effect = in.active && in.nonNeutralSnapshot;
    // Clamped because it indexes the table of heights; an index outside 0 to 16 repeats the
    // nearest end bar.
    const std::size_t i = static_cast<std::size_t>(std::clamp(index, 0, 16));
    if (!in.active && in.refined) {
        bar.width = 4;
        bar.height = 4;
    } else {
        bar.width = in.refined ? 4 : 5;
        bar.height = kCognitiveBarHeights[i] * (in.refined ? 0.88 : 1.0) * (effect ? 0.52 : 1.0);
    }
    if (!in.active) {
        bar.fill = CognitiveBar::Fill::secondary;
        bar.opacity = 0.2;
    } else if (!in.refined) {
        bar.fill = CognitiveBar::Fill::accent;
        bar.opacity = in.nonNeutralSnapshot ? 0.5 : 0.85;
    } else {
        bar.fill = CognitiveBar::Fill::blue;
        // Fades from the middle bar outwards: index 8 gives 1, either end 1 - 0.5 = 0.5, or 0.35
        // with a non-neutral snapshot. The cast to int matters, as an unsigned difference would
        // wrap left of the middle.
        bar.opacity = (1 - 0.0625 * std::abs(static_cast<int>(i) - 8)) * (in.nonNeutralSnapshot ? 0.7 : 1.0);
    }
    return bar;
}

double cognitiveBarSpacing(const CognitiveGraphicInputs& in) {
    // The same condition that shortens the bars in cognitiveBar, so gaps and heights shrink
    // together.
    const bool effect = in.active && in.nonNeutralSnapshot;
    if (in.refined) return effect ? 4 : 6;
    return effect ? 5 : 7;
}

}  // namespace quorvin::interface
