#pragma once
// The strict grammar of one "--serve" request line: {"id":N} with N a decimal unsigned 64-bit
// number without sign, leading zero or zero value, and optional space, tab or carriage return
// around the tokens.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvin::scout {

// The request number, or nullopt for any deviation (including an empty or blank line).
std::optional<std::uint64_t> parseRequestLine(std::string_view line);

}  // namespace quorvin::scout
