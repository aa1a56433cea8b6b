#pragma once
// The collaboration mode the user picks. The raw value is both the persisted form and the Chinese
// title the interface shows for the mode.
#include <array>
#include <optional>
#include <string_view>

namespace quorvin::handoff {

enum class MediaMode {
    music,    // the media keeps playing; its sound follows the work instead
    podcast,  // paused when the desk goes to the human, played again when the AI works
    video,    // as podcast, but the return waits for a countdown and brings the player forward
};

inline constexpr std::array<MediaMode, 3> kAllMediaModes{MediaMode::music, MediaMode::podcast, MediaMode::video};

std::string_view toRaw(MediaMode mode);
// Exactly "音乐", "播客" or "视频"; anything else is nullopt.
std::optional<MediaMode> mediaModeFromRaw(std::string_view raw);

}  // namespace quorvin::handoff
