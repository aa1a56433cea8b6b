#pragma once
// The two media commands; the raw values are the command words the now-playing helper accepts.
#include <optional>
#include <string_view>

namespace quorvin::handoff {

enum class MediaCommandAction { play, pause };

std::string_view toRaw(MediaCommandAction action);
// Exactly "play" or "pause" (case-sensitive); anything else is nullopt.
std::optional<MediaCommandAction> mediaCommandActionFromRaw(std::string_view raw);

}  // namespace quorvin::handoff
