#include "app/shell/LegacyPreferenceMigration.h"

#include "app/platform/Logging.h"

#include <QString>
#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace quorvin::shell {
namespace {

enum class Shape { language, mediaMode, firstUseDisposition, textList, textMap, boolean };

struct Migratable {
    std::string_view key;
    Shape shape;
};

// Kept sorted by key: the merge visits the keys in this order.
constexpr std::array<Migratable, 13> kMigratable{{
    {"appLanguage", Shape::language},
    {"automaticMediaSourceEnabled", Shape::boolean},
    {"claudeConnectionRemoved", Shape::boolean},
    {"codexConnectionRemoved", Shape::boolean},
    {"cursorConnectionRemoved", Shape::boolean},
    {"dailyExperienceEnabled", Shape::boolean},
    {"dailyMediaMode", Shape::mediaMode},
    {"desktopRemovalPending", Shape::boolean},
    {"excludedMediaApps", Shape::textList},
    {"firstUseDisposition", Shape::firstUseDisposition},
    {"managedCodexThreadBindings", Shape::textMap},
    {"preventSleepDuringAIWork", Shape::boolean},
    {"verifiedAgentConnections", Shape::textList},
}};

bool textAmong(const nlohmann::json& value, std::initializer_list<std::string_view> allowed) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

bool fits(const nlohmann::json& value, Shape shape) {
    switch (shape) {
    case Shape::language: return textAmong(value, {"system", "zh-Hans", "en"});
    case Shape::mediaMode: return textAmong(value, {"音乐", "播客", "视频"});
    case Shape::firstUseDisposition: return textAmong(value, {"newUser", "returningUser", "completed", "dismissed"});
    case Shape::textList:
        return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_string(); });
    case Shape::textMap:
        return value.is_object() && std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_string(); });
    case Shape::boolean: return value.is_boolean();
    }
    return false;
}

}  // namespace

bool legacyMigrationDone(const nlohmann::json& current) {
    if (!current.is_object()) return false;
    const auto marker = current.find(kLegacyMigrationMarkerKey);
    if (marker == current.end() || !marker->is_number()) return false;  // JSON Booleans are not numbers
    return marker->get<double>() >= kLegacyMigrationVersion;
}

bool isValidLegacyPreference(const nlohmann::json& value, const std::string& key) {
    const auto entry =
        std::find_if(kMigratable.begin(), kMigratable.end(), [&](const Migratable& m) { return m.key == key; });
    return entry != kMigratable.end() && fits(value, entry->shape);
}

LegacyMerge mergeLegacyPreferences(const std::optional<nlohmann::json>& legacy, const nlohmann::json& current) {
    LegacyMerge result{current.is_object() ? current : nlohmann::json::object(), {}};
    if (legacyMigrationDone(current)) return result;
    for (const auto& [key, shape] : kMigratable) {
        const std::string name(key);
        if (result.merged.contains(name)) continue;
        if (!legacy || !legacy->is_object()) continue;
        const auto found = legacy->find(name);
        if (found == legacy->end() || !fits(*found, shape)) continue;
        result.merged[name] = *found;
        result.migratedKeys.push_back(name);
    }
    result.merged[kLegacyMigrationMarkerKey] = kLegacyMigrationVersion;
    return result;
}

bool migrateLegacyPreferences(platform::PreferenceStore& current, const platform::PreferenceStore& legacy) {
    // A domain that is there but cannot be read (left root-owned, or linked to a file another user
    // owns) waits for a start at which it can: its marker or its settings may be in it, and a run
    // now would write the marker over what it could not see.
    const auto currentValues = current.readableValues();
    if (!currentValues || legacyMigrationDone(*currentValues)) return false;
    // Only a plain absence means there is nothing to carry over. A link to itself, a folder we may
    // not enter and the like are a domain that cannot be read, and wait like one.
    std::optional<nlohmann::json> legacyValues;
    std::error_code lookError;
    const bool legacyThere = std::filesystem::exists(legacy.filePath(), lookError);
    if (lookError) {
        qCWarning(platform::logCategory("Preferences")).noquote()
            << QString::fromStdString("cannot look at " + legacy.filePath() + " (" + lookError.message() +
                                      "): the earlier installation's settings wait for a later start");
        return false;
    }
    if (legacyThere) {
        legacyValues = legacy.readableValues();
        if (!legacyValues) return false;
    }
    return current.replaceAll(mergeLegacyPreferences(legacyValues, *currentValues).merged);
}

}  // namespace quorvin::shell
