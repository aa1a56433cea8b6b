/*
 * Finds a mode's menu entry by linear search, falling back to the first.
 */
#include "app/interface/ModeMenu.h"

namespace quorvin::interface {

const ModeMenuItem& modeMenuItem(handoff::MediaMode mode) {
    for (const auto& item : kModeMenuItems)
        if (item.mode == mode) return item;
    return kModeMenuItems.front();
}

}  // namespace quorvin::interface
