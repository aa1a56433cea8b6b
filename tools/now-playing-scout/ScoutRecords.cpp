/*
 * Turns scout records into JSON values, which compactJsonText then writes as single-line text.
 */
#include "tools/now-playing-scout/ScoutRecords.h"

#include <nlohmann/json.hpp>

namespace quorvin::scout {

nlohmann::json toJson(const OwnerReading& reading) {
    // Each inner pair starts with a string, so the outer braces build an object; an unset playing
    // keeps its key with null.
    return {{"available", reading.available},
            {"bundleIdentifier", reading.bundleIdentifier},
            {"playing", reading.playing ? nlohmann::json(*reading.playing) : nlohmann::json(nullptr)},
            {"parentApplicationBundleIdentifier", reading.parentApplicationBundleIdentifier}};
}

nlohmann::json toJson(const std::vector<AudioProcessRecord>& processes) {
    // Starting from an explicit array makes an empty process list print as [] instead of null.
    auto array = nlohmann::json::array();
    for (const auto& process : processes) {
        array.push_back({{"id", process.id},
                         {"pid", process.pid},
                         {"bundleIdentifier", process.bundleIdentifier},
                         {"startTime", process.startTime ? nlohmann::json(*process.startTime) : nlohmann::json(nullptr)},
                         {"ownerBundleIdentifier", process.ownerBundleIdentifier},
                         {"runningOutput", process.runningOutput}});
    }
    return array;
}

std::string compactJsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvin::scout
