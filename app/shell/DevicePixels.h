#pragma once
// Points other programs hand over in the X server's device pixels (the point a panel reports a
// click at), turned into the program's own coordinates, the logical ones Qt's screens, windows and
// pointer use. Qt keeps each screen's top left corner where the X server has it and divides only
// the distance from that corner by the screen's device pixel ratio, so a point is turned by the
// screen it lies on in device pixels. Done once, where such a point enters the program.
#include <QPoint>
#include <QRect>

#include <optional>
#include <vector>

namespace quorvin::shell {

struct ScreenScale {
    QRect logical;         // the screen as Qt gives it (QScreen::geometry())
    QPoint nativeTopLeft;  // its top left corner in device pixels
    double ratio = 1;      // its device pixel ratio

    // The screen in device pixels.
    QRect native() const;
};

// The point in logical coordinates; none when it lies on none of the screens.
std::optional<QPoint> logicalPoint(QPoint device, const std::vector<ScreenScale>& screens);

// The program's screens now.
std::vector<ScreenScale> desktopScreens();

}  // namespace quorvin::shell
