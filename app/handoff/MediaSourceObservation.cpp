/*
 * Turns JSON text or parsed JSON into observations and back. Text goes through the bounded parser
 * to the object decoder, which hands each array element to the process decoder; a nullopt from a
 * lower level is passed straight up, so one bad element rejects the whole observation. The typed
 * readers take a null pointer for an absent key, which lets lookup and type check be chained
 * without a test in between. Encoding writes the same keys that decoding reads.
 */
#include "app/handoff/MediaSourceObservation.h"
#include "app/support/JsonNesting.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace quorvin::handoff {
namespace {

using nlohmann::json;

// The pointer refers into the object and must not outlive it. A key holding JSON null still gives
// a non-null pointer, so callers that allow null test for it themselves.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<bool> boolean(const json* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::string> text(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Whole numbers within the target type's range; a float is accepted only when it is integral,
// so "5.0" decodes like "5" but 5.5, 1e30 and -1 for an unsigned field do not.
template <typename Integer>
std::optional<Integer> integer(const json* value) {
    if (value == nullptr) return std::nullopt;
    using Limits = std::numeric_limits<Integer>;
    // This test has to come first: is_number_integer is also true for unsigned values, and reading
    // one above the signed 64-bit maximum as std::int64_t would turn it negative.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
        return static_cast<Integer>(number);
    }
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if constexpr (Limits::is_signed) {
            if (number < static_cast<std::int64_t>(Limits::min()) ||
                number > static_cast<std::int64_t>(Limits::max()))
                return std::nullopt;
        } else {
            if (number < 0) return std::nullopt;
        }
        return static_cast<Integer>(number);
    }
    if (value->is_number_float()) {
        // For std::uint32_t, max / 2 + 1 is 2147483648 and upper is 4294967296.0, so 4294967295.0
        // passes and 4294967296.0 does not. Adding 1 to max in the integer type itself would
        // overflow or wrap to zero.
        const auto number = value->get<double>();
        // Limits::max() + 1 is a power of two, so the bound is exact as a double.
        const double upper = (static_cast<double>(Limits::max() / 2 + 1)) * 2.0;
        if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
        // The range is checked before the cast because converting an out-of-range double to an
        // integer is undefined.
        if (number < static_cast<double>(Limits::min()) || number >= upper) return std::nullopt;
        return static_cast<Integer>(number);
    }
    return std::nullopt;
}

}  // namespace

// The reference points at one of this object's own strings, so it must not be kept longer than the
// observation.
const std::string& MediaSourceObservation::owner() const {
    return parentApplicationBundleIdentifier.empty() ? bundleIdentifier : parentApplicationBundleIdentifier;
}

std::optional<MediaSourceObservation::AudioProcess> audioProcessFromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto id = integer<std::uint32_t>(member(object, "id"));
    const auto pid = integer<std::int32_t>(member(object, "pid"));
    auto bundle = text(member(object, "bundleIdentifier"));
    auto ownerBundle = text(member(object, "ownerBundleIdentifier"));
    const auto running = boolean(member(object, "runningOutput"));
    // These test presence, not value: an id of 0, an empty bundle identifier and a runningOutput
    // of false are all accepted.
    if (!id || !pid || !bundle || !ownerBundle || !running) return std::nullopt;

    MediaSourceObservation::AudioProcess process{*id, *pid, std::move(*bundle), std::move(*ownerBundle), *running, {}};
    if (const auto* start = member(object, "startTime"); start != nullptr && !start->is_null()) {
        process.startTime = integer<std::uint64_t>(start);
        if (!process.startTime) return std::nullopt;
    }
    return process;
}

std::optional<MediaSourceObservation> mediaSourceObservationFromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto available = boolean(member(object, "available"));
    auto bundle = text(member(object, "bundleIdentifier"));
    auto parent = text(member(object, "parentApplicationBundleIdentifier"));
    if (!available || !bundle || !parent) return std::nullopt;

    MediaSourceObservation observation{*available, std::move(*bundle), std::move(*parent), {}};
    // An absent or null list leaves sources without a value, while an empty array gives a list
    // with no entries; the two compare as different.
    if (const auto* sources = member(object, "sources"); sources != nullptr && !sources->is_null()) {
        if (!sources->is_array()) return std::nullopt;
        std::vector<MediaSourceObservation::AudioProcess> processes;
        processes.reserve(sources->size());
        for (const auto& element : *sources) {
            auto process = audioProcessFromJson(element);
            if (!process) return std::nullopt;
            processes.push_back(std::move(*process));
        }
        observation.sources = std::move(processes);
    }
    return observation;
}

std::optional<MediaSourceObservation> mediaSourceObservationFromJsonText(std::string_view text) {
    const auto parsed = support::parseBoundedJson<json>(text);
    if (parsed.is_discarded()) return std::nullopt;
    return mediaSourceObservationFromJson(parsed);
}

json toJson(const MediaSourceObservation::AudioProcess& process) {
    json object{{"id", process.id},
                {"pid", process.pid},
                {"bundleIdentifier", process.bundleIdentifier},
                {"ownerBundleIdentifier", process.ownerBundleIdentifier},
                {"runningOutput", process.runningOutput}};
    if (process.startTime) object["startTime"] = *process.startTime;
    return object;
}

json toJson(const MediaSourceObservation& observation) {
    json object{{"available", observation.available},
                {"bundleIdentifier", observation.bundleIdentifier},
                {"parentApplicationBundleIdentifier", observation.parentApplicationBundleIdentifier}};
    if (observation.sources) {
        // Starting from an explicit array keeps an empty list as []. A default json value is null,
        // which would decode as an absent list.
        json sources = json::array();
        for (const auto& process : *observation.sources) sources.push_back(toJson(process));
        object["sources"] = std::move(sources);
    }
    return object;
}

}  // namespace quorvin::handoff
