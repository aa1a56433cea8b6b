#pragma once
// The strict grammar of one "--serve" request line: {"id":N} asks for the audio process list,
// {"owner":N} for the now-playing reading. N is a decimal unsigned 64-bit number without sign,
// leading zero or zero value; optional space, tab or carriage return may stand around the tokens.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvin::scout {

struct ServeRequest {
    enum class Kind { processes, owner };
    Kind kind = Kind::processes;
    std::uint64_t id = 0;
    friend bool operator==(const ServeRequest&, const ServeRequest&) = default;
};

// The request, or nullopt for any deviation (including an empty or blank line).
std::optional<ServeRequest> parseRequestLine(std::string_view line);

}  // namespace quorvin::scout
