/*
 * Converts the two commands to words and back; a further command needs both functions changed,
 * since toRaw answers "pause" for whatever is not play.
 */
#include "app/handoff/MediaCommandAction.h"

namespace quorvin::handoff {

std::string_view toRaw(MediaCommandAction action) {
    return action == MediaCommandAction::play ? "play" : "pause";
}

std::optional<MediaCommandAction> mediaCommandActionFromRaw(std::string_view raw) {
    if (raw == "play") return MediaCommandAction::play;
    if (raw == "pause") return MediaCommandAction::pause;
    return std::nullopt;
}

}  // namespace quorvin::handoff
