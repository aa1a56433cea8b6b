#pragma once
// Whether the user's screen is locked: logind's session "LockedHint", else the desktop's screen
// saver ("org.freedesktop.ScreenSaver" GetActive). Where neither answers, the screen counts as
// unlocked: a reader that always said "unknown" would keep sound processing suspended for good.
#include <optional>

namespace quorvin::controller {

// Main thread; each D-Bus call is bounded by a short time-out.
std::optional<bool> readScreenLocked();

}  // namespace quorvin::controller
