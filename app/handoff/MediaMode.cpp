/*
 * Turns a mode into its stored title and back. The reverse lookup tries kAllMediaModes through
 * toRaw, so a new mode must be added to both.
 */
#include "app/handoff/MediaMode.h"

namespace quorvin::handoff {

std::string_view toRaw(MediaMode mode) {
    switch (mode) {
        case MediaMode::music: return "音乐";
        case MediaMode::podcast: return "播客";
        case MediaMode::video: return "视频";
    }
    return "音乐";
}

std::optional<MediaMode> mediaModeFromRaw(std::string_view raw) {
    for (const auto mode : kAllMediaModes)
        if (toRaw(mode) == raw) return mode;
    return std::nullopt;
}

}  // namespace quorvin::handoff
