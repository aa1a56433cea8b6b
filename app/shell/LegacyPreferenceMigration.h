#pragma once
// Carries the settings of an earlier installation (domain "com.velmoraine.Velmoraine") over into
// the application's own domain once: only keys still in use, only values of the right kind, and
// never over a value the current domain already holds. A marker records that it ran.
#include "app/platform/PreferenceStore.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::shell {

inline constexpr const char* kLegacyPreferenceDomain = "com.velmoraine.Velmoraine";
inline constexpr const char* kLegacyMigrationMarkerKey = "quorvinLegacyPreferencesMigrationVersion";
inline constexpr int kLegacyMigrationVersion = 1;

// The marker is a number (never a Boolean) of at least 1.
bool legacyMigrationDone(const nlohmann::json& current);

// Whether `value` may be copied from the legacy domain under `key`; false for unknown keys.
bool isValidLegacyPreference(const nlohmann::json& value, const std::string& key);

struct LegacyMerge {
    nlohmann::json merged;
    std::vector<std::string> migratedKeys;  // for diagnostics only
};

LegacyMerge mergeLegacyPreferences(const std::optional<nlohmann::json>& legacy, const nlohmann::json& current);

// The whole run over two domains; writes `current` only when the marker is missing and both
// domains that are there can be read. Answers whether the current domain was written.
bool migrateLegacyPreferences(platform::PreferenceStore& current, const platform::PreferenceStore& legacy);

}  // namespace quorvin::shell
