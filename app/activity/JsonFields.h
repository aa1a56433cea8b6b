#pragma once
// Small readers for JSON fields shared by the activity codecs. Every reader reports a field of the
// wrong type as failure instead of throwing, so a decoder can turn any bad input into nullopt.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvin::activity::json {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

// Parses `text` as one JSON value; nullopt on any syntax error, invalid UTF-8 or a value that is not
// an object. Never throws.
std::optional<nlohmann::json> parseObject(std::string_view text);

// Parses `text` as one object and hands it to `decode` (a fromJson function); nullopt when either fails.
template <typename Decode>
auto decodeText(std::string_view text, Decode decode)
    -> decltype(decode(std::declval<const nlohmann::json&>())) {
    const auto object = parseObject(text);
    if (!object) return std::nullopt;
    return decode(*object);
}

// A required string: nullopt when the key is missing, null, not a string or not valid UTF-8.
std::optional<std::string> requiredString(const nlohmann::json& object, const char* key);

// An optional string: absent or null leaves `out` empty and succeeds; a value of another type (or
// invalid UTF-8) fails.
bool readOptionalString(const nlohmann::json& object, const char* key, std::optional<std::string>& out);

// An optional number: absent or null leaves `out` empty and succeeds; any JSON number becomes a
// double; another type fails.
bool readOptionalNumber(const nlohmann::json& object, const char* key, std::optional<double>& out);

// A required number of any JSON number type, as a double; nullopt when missing or of another type.
std::optional<double> requiredNumber(const nlohmann::json& object, const char* key);

// A required integer within [minimum, maximum]; a whole number written as a float (1.0) counts,
// fractional numbers, other types and values outside the range give nullopt.
std::optional<std::int64_t> requiredInteger(const nlohmann::json& object, const char* key,
                                            std::int64_t minimum, std::int64_t maximum);

// An optional integer within [minimum, maximum]: absent or null leaves `out` empty and succeeds.
bool readOptionalInteger(const nlohmann::json& object, const char* key, std::int64_t minimum,
                         std::int64_t maximum, std::optional<std::int64_t>& out);

// Writes `value` under `key` only when present.
template <typename T>
void writeOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace quorvin::activity::json
