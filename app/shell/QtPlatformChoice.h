#pragma once
// Which of Qt's window-system platforms the program runs on. It places its menu next to the tray
// icon, keeps its banner on top without taking the keyboard and reads the foreground window, and
// all of that needs X11: under a Wayland session the compositor decides where windows go and who
// gets the focus. So when an X server answers (XWayland included) the program runs on it, unless
// the user asked for a platform; without one Qt keeps its own choice (Wayland).
#include <functional>
#include <optional>
#include <string>

namespace quorvin::shell {

// The platform to ask Qt for: "xcb" when `requested` (QT_QPA_PLATFORM) is unset or empty and an X
// server is reachable (asked only then); nothing (Qt's own choice) otherwise.
std::optional<std::string> chosenQtPlatform(const std::optional<std::string>& requested,
                                            const std::function<bool()>& xServerReachable);

// Whether the X server named by `display` (DISPLAY) accepts a connection; false when unset.
bool xServerReachable(const char* display);

}  // namespace quorvin::shell
