#pragma once
// The ids that the editor and desktop hook helpers write: session, turn and call ids of exactly 24
// characters of "0123456789abcdef".
#include <string_view>

namespace quorvin::activity {

inline constexpr std::size_t kHookIdLength = 24;

// True for exactly 24 characters, each a digit or a lower-case letter a-f.
constexpr bool isValidHookId(std::string_view text) {
    if (text.size() != kHookIdLength) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace quorvin::activity
