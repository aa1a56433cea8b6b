#pragma once
// Sizes and looks of the daily menu that are decided by numbers: the menu's height limit, the
// height follower's dead band, the two button styles, the mode button's width and cell layout,
// the placement of the mode menu and the bars of the sound graphic. Pure functions; QML only
// lays out what they return.
#include <array>
#include <optional>

namespace quorvin::interface {

inline constexpr double kMenuWidth = 360;
inline constexpr double kMenuPadding = 20;
inline constexpr double kLayoutAnimationSeconds = 0.22;

// min(max(H − 80, 300), 620) for the visible height H of the main screen; 620 without a screen.
double menuHeightLimit(std::optional<double> visibleScreenHeight);

// Makes the window follow its content's natural height, ignoring measurement noise.
class NaturalHeightFollower {
public:
    struct Change {
        double height = 0;
        bool animated = false;
        friend bool operator==(const Change&, const Change&) = default;
    };
    explicit NaturalHeightFollower(bool animationsEnabled = true) : m_animationsEnabled(animationsEnabled) {}

    // A new measured height: the change to apply, or nothing when it is noise or not a height.
    std::optional<Change> measured(double height, bool reduceMotion);
    // The view left the screen: the next height is a first measurement again.
    void disappeared() { m_displayed.reset(); }
    void setAnimationsEnabled(bool enabled) { m_animationsEnabled = enabled; }
    std::optional<double> displayedHeight() const { return m_displayed; }

    static constexpr double kDeadBand = 0.25;

private:
    bool m_animationsEnabled;
    std::optional<double> m_displayed;
};

// DailyMenuButtonStyle: background opacity of the primary colour (or of the accent colour when
// emphasized) and opacity of the whole button.
struct MenuButtonLook {
    double backgroundOpacity = 0;
    bool accentBackground = false;
    double opacity = 1;
    friend bool operator==(const MenuButtonLook&, const MenuButtonLook&) = default;
};
struct MenuButtonState {
    bool filled = false;
    bool dimsWhenDisabled = true;
    bool emphasized = false;
    bool enabled = true;
    bool hovered = false;
    bool pressed = false;
};
MenuButtonLook menuButtonLook(const MenuButtonState& state);

// DailyMenuUpdateButtonStyle.
struct UpdateButtonLook {
    double fillOpacity = 0.08;
    double borderOpacity = 0.55;
    double borderWidth = 0.65;
    double scale = 1;
    bool active = false;  // label drawn in black (dark) or white (light) on the filled capsule
    friend bool operator==(const UpdateButtonLook&, const UpdateButtonLook&) = default;
};
UpdateButtonLook updateButtonLook(bool hovered, bool focused, bool pressed, bool increasedContrast);

// The keyboard focus of every control of the menu, the settings, their sheets and dialogs: a ring
// in the "focusRing" colour around the control, drawn only while the focus came from the keyboard
// (a click gives none). It stands `outset` points outside the control's edge, so a gap of
// `outset − width` separates it from the control's own fill; around a control filled with an
// accent, close in hue to the ring, that gap is wider. Increased contrast draws it wider.
struct FocusRingLook {
    bool shown = false;
    double width = 0;
    double outset = 0;
    friend bool operator==(const FocusRingLook&, const FocusRingLook&) = default;
};
FocusRingLook focusRingLook(bool keyboardFocus, bool increasedContrast, bool onAccent = false);

// A scrolling view's content offset that shows the span [top, bottom] of its content (with
// `margin` on both sides, room for a focus ring): unchanged when it is already in sight, else
// moved just far enough, within the content. y grows downwards.
double revealedContentY(double top, double bottom, double contentY, double viewHeight, double contentHeight,
                        double margin);

// The collaboration-mode button: width from the title's measured width, and the cell's parts.
inline constexpr double kModeButtonHeight = 34;
double modeButtonWidth(double titleWidth);
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midY() const { return y + height / 2; }
    friend bool operator==(const Rect&, const Rect&) = default;
};
struct ModeButtonCellLayout {
    Rect icon, title, chevron;
};
// For a cell frame and the title's height; y grows downwards, as in the view.
ModeButtonCellLayout modeButtonCellLayout(const Rect& frame, double titleHeight);

// Top-left corner of the mode menu, in coordinates whose y grows upwards: above the button when
// there is room inside the visible frame (inset by 8), else below it when it fits, clamped.
struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
Point modeMenuOrigin(const Rect& buttonFrame, double menuWidth, double menuHeight, const Rect& visibleFrame);
// The same in coordinates whose y grows downwards (the window's); gives the top-left corner there.
Point modeMenuOriginTopDown(const Rect& buttonFrame, double menuWidth, double menuHeight, const Rect& visibleFrame);

// CognitiveSpaceGraphic: the 17 bars.
inline constexpr std::array<double, 17> kCognitiveBarHeights{12, 22, 16, 32, 44, 30, 48, 36, 52,
                                                             36, 48, 30, 44, 32, 16, 22, 12};
struct CognitiveBar {
    double width = 0;
    double height = 0;
    enum class Fill { secondary, accent, blue } fill = Fill::secondary;
    double opacity = 0;
};
struct CognitiveGraphicInputs {
    bool nonNeutralSnapshot = false;
    bool active = false;
    bool refined = false;
};
CognitiveBar cognitiveBar(const CognitiveGraphicInputs& inputs, int index);
double cognitiveBarSpacing(const CognitiveGraphicInputs& inputs);

}  // namespace quorvin::interface
