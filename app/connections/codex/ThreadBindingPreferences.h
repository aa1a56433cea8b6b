#pragma once
// The slice of the preference store that the thread binding store needs: one typed JSON value per
// key. The controller adapts the application's preference store to it; tests use a map.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvin::connections {

class ThreadBindingPreferences {
public:
    virtual ~ThreadBindingPreferences() = default;
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void setValue(const std::string& key, const nlohmann::json& value) = 0;
    virtual void removeValue(const std::string& key) = 0;
};

}  // namespace quorvin::connections
