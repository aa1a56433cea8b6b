/*
 * Tries the screens in list order and lets the first one whose device-pixel rectangle holds the
 * point convert it, so the answer depends on the snapshot of screens the caller passes in.
 */
#include "app/shell/DevicePixels.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace quorvin::shell {

QRect ScreenScale::native() const {
    return QRect(nativeTopLeft, QSize(static_cast<int>(std::lround(logical.width() * ratio)),
                                      static_cast<int>(std::lround(logical.height() * ratio))));
}

std::optional<QPoint> logicalPoint(QPoint device, const std::vector<ScreenScale>& screens) {
    for (const auto& screen : screens) {
        // The ratio test keeps zero and negative ratios out of the division below.
        if (!screen.native().contains(device) || screen.ratio <= 0) continue;
        const QPointF offset = QPointF(device - screen.nativeTopLeft) / screen.ratio;
        // Kept on the screen: rounding the last device pixel's place could step past its edge.
        const QPoint at = screen.logical.topLeft() + offset.toPoint();
        // At ratio 2 a 1920 wide screen's last device column, 3839, gives 1919.5, rounds to 1920
        // and is capped to 1919.
        return QPoint(std::min(at.x(), screen.logical.right()), std::min(at.y(), screen.logical.bottom()));
    }
    return std::nullopt;
}

std::vector<ScreenScale> desktopScreens() {
    std::vector<ScreenScale> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect geometry = screen->geometry();
        screens.push_back({geometry, geometry.topLeft(), screen->devicePixelRatio()});
    }
    return screens;
}

}  // namespace quorvin::shell
