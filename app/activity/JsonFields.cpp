/*
 * Looks up one key in a JSON object and converts its value, reporting a mismatch through the
 * return value. Required readers return nullopt for a missing key and a wrong type alike. Optional
 * readers return a bool and fill `out`: false means malformed, true with an empty `out` means
 * absent or null. Both integer readers leave storage type and bounds to integerInRange.
 */
#include "app/activity/JsonFields.h"

#include "app/support/JsonNesting.h"
#include "app/support/Utf8.h"

#include <cmath>

namespace quorvin::activity::json {

bool isValidUtf8(std::string_view text) {
    return support::isValidUtf8(text);
}

std::optional<nlohmann::json> parseObject(std::string_view text) {
    auto value = support::parseBoundedJson<nlohmann::json>(text);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> requiredString(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    // Checked here too because a value built in code can hold invalid UTF-8, on which dump()
    // throws by default.
    const auto& text = found->get_ref<const std::string&>();
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

bool readOptionalString(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
    out.reset();
    // find() on a non-object yields end(), so without this test an array would pass as a missing
    // key and succeed.
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    const auto& text = found->get_ref<const std::string&>();
    if (!isValidUtf8(text)) return false;
    out = text;
    return true;
}

bool readOptionalNumber(const nlohmann::json& object, const char* key, std::optional<double>& out) {
    // Cleared first so a failed read leaves no earlier value behind.
    out.reset();
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_number()) return false;
    out = found->get<double>();
    return true;
}

namespace {
// An integer JSON value within [minimum, maximum]; nullopt for anything else.
std::optional<std::int64_t> integerInRange(const nlohmann::json& value, std::int64_t minimum,
                                           std::int64_t maximum) {
    std::int64_t result = 0;
    // Must come first: is_number_integer() is also true for unsigned values, and
    // 9223372036854775808 would then wrap negative instead of being refused.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        result = static_cast<std::int64_t>(unsignedValue);
    } else if (value.is_number_integer()) {
        result = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        // Writers that keep every number as a double write 1.0 for 1; only whole values count.
        const double number = value.get<double>();
        // The upper bound is exclusive because 2^63 is exact as a double while INT64_MAX is not,
        // and casting 2^63 would be undefined. The negated test also refuses NaN; 1.5 truncates to
        // 1 and fails.
        if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0) ||
            std::trunc(number) != number) {
            return std::nullopt;
        }
        result = static_cast<std::int64_t>(number);
    } else {
        return std::nullopt;
    }
    if (result < minimum || result > maximum) return std::nullopt;
    return result;
}
}  // namespace

std::optional<double> requiredNumber(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
    return found->get<double>();
}

std::optional<std::int64_t> requiredInteger(const nlohmann::json& object, const char* key,
                                            std::int64_t minimum, std::int64_t maximum) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return integerInRange(*found, minimum, maximum);
}

bool readOptionalInteger(const nlohmann::json& object, const char* key, std::int64_t minimum,
                         std::int64_t maximum, std::optional<std::int64_t>& out) {
    out.reset();
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    out = integerInRange(*found, minimum, maximum);
    // Empty now means present but refused: with bounds 0 to 10, 11 gives false.
    return out.has_value();
}

}  // namespace quorvin::activity::json
