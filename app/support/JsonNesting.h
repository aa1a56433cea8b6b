#pragma once
// How deep a JSON text from outside may nest. The JSON values' copies, comparisons and dumps recurse
// once per level, so a text nested a million levels (a few megabytes) would overflow the stack at
// the first of them; every text we read from a file, a socket, a pipe or another program (our own
// preferences included) is measured before it is parsed, and one deeper than the limit is treated
// like one that does not parse. Hand-written settings never come near the limit.
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvin::support {

inline constexpr std::size_t kMaximumJsonNesting = 512;

// The offset of the bracket (outside strings) that passes kMaximumJsonNesting, if one does.
std::optional<std::size_t> whereJsonNestsTooDeeply(std::string_view text);

inline bool isNestedTooDeeply(std::string_view text) {
    return whereJsonNestsTooDeeply(text).has_value();
}

// `text` parsed as `Json` (nlohmann::json) without exceptions: a discarded value when it does not
// parse or nests too deeply. A template so that the helper programs' support stays free of the JSON
// library.
template <class Json>
Json parseBoundedJson(std::string_view text) {
    if (isNestedTooDeeply(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace quorvin::support
