#pragma once
// A fixed table between the cases of an enumeration and their wire names, so every enumeration of
// this folder converts both ways through one lookup.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvin::activity {

template <typename Enum, std::size_t N>
struct RawNameTable {
    std::array<std::pair<Enum, std::string_view>, N> entries;

    constexpr std::string_view name(Enum value) const {
        for (const auto& [candidate, raw] : entries) {
            if (candidate == value) return raw;
        }
        return {};
    }

    // Exact, case-sensitive match; nullopt for anything else.
    constexpr std::optional<Enum> value(std::string_view raw) const {
        for (const auto& [candidate, name] : entries) {
            if (name == raw) return candidate;
        }
        return std::nullopt;
    }
};

}  // namespace quorvin::activity
