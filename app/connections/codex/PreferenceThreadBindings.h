/*
 * Forwards the thread binding store's reads, writes and removals to a preference store it holds as
 * a member.
 */
#pragma once
// The thread bindings' slice of the application's preference store.
#include "app/connections/codex/ThreadBindingPreferences.h"
#include "app/platform/PreferenceStore.h"

namespace quorvin::connections {

class PreferenceThreadBindings : public ThreadBindingPreferences {
public:
    explicit PreferenceThreadBindings(platform::PreferenceStore store = platform::PreferenceStore())
        : m_store(std::move(store)) {}

    std::optional<nlohmann::json> value(const std::string& key) const override { return m_store.value(key); }
    void setValue(const std::string& key, const nlohmann::json& value) override {
        // The store has separate setters for objects and arrays, so the kind is picked here. A
        // value of another kind, such as a string or null, is not written, and what the key held
        // stays.
        if (value.is_object()) m_store.setMap(key, value);
        else if (value.is_array()) m_store.setList(key, value);
    }
    void removeValue(const std::string& key) override { m_store.remove(key); }

private:
    platform::PreferenceStore m_store;
};

}  // namespace quorvin::connections
