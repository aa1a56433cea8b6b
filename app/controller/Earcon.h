#pragma once
// The short sound cues of the controller, in the order the guide and the menu enumerate them.
#include <array>
#include <optional>
#include <string_view>

namespace quorvin::controller {

enum class Earcon { completion, permission, resurfacing, error, question };
inline constexpr std::array<Earcon, 5> kAllEarcons = {Earcon::completion, Earcon::permission, Earcon::resurfacing,
                                                      Earcon::error, Earcon::question};

constexpr std::string_view toRaw(Earcon earcon) {
    switch (earcon) {
    case Earcon::completion: return "completion";
    case Earcon::permission: return "permission";
    case Earcon::resurfacing: return "resurfacing";
    case Earcon::error: return "error";
    case Earcon::question: return "question";
    }
    return {};
}

constexpr std::optional<Earcon> earconFromRaw(std::string_view raw) {
    for (const auto earcon : kAllEarcons) {
        if (toRaw(earcon) == raw) return earcon;
    }
    return std::nullopt;
}

}  // namespace quorvin::controller
