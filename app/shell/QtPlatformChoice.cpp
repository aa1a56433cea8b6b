/*
 * Decides whether to ask Qt for its X11 platform, testing the server by opening a connection and
 * closing it.
 */
#include "app/shell/QtPlatformChoice.h"

#include <X11/Xlib.h>

namespace quorvin::shell {

std::optional<std::string> chosenQtPlatform(const std::optional<std::string>& requested,
                                            const std::function<bool()>& xServerReachable) {
    if (requested && !requested->empty()) return std::nullopt;
    if (!xServerReachable()) return std::nullopt;
    return "xcb";
}

bool xServerReachable(const char* display) {
    if (display == nullptr || *display == '\0') return false;
    Display* connection = XOpenDisplay(display);
    if (connection == nullptr) return false;
    // Only the answer is needed; without this each successful probe would leave a connection open.
    XCloseDisplay(connection);
    return true;
}

}  // namespace quorvin::shell
