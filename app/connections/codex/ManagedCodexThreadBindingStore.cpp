/*
 * Keeps a small map from connection key to thread id as one JSON object in the preferences. Each
 * change reads the whole map, alters it and writes it back. Nothing is cached between calls, so a
 * lookup sees what the preferences hold at that moment.
 */
#include "app/connections/codex/ManagedCodexThreadBindingStore.h"

namespace quorvin::connections {

ManagedCodexThreadBindingStore::ManagedCodexThreadBindingStore(ThreadBindingPreferences& defaults,
                                                               std::string key)
    : m_defaults(defaults), m_key(std::move(key)) {}

std::map<std::string, std::string> ManagedCodexThreadBindingStore::read() const {
    std::map<std::string, std::string> bindings;
    const auto stored = m_defaults.value(m_key);
    if (!stored || !stored->is_object()) return bindings;
    for (const auto& [connectionKey, threadID] : stored->items()) {
        // One value that is not a string empties the result, entries already gathered included,
        // and the next setBinding then stores only its own pair.
        if (!threadID.is_string()) return {};
        bindings[connectionKey] = threadID.get<std::string>();
    }
    return bindings;
}

void ManagedCodexThreadBindingStore::write(const std::map<std::string, std::string>& bindings) {
    // An empty map becomes an empty JSON object, not null, so read still accepts it.
    m_defaults.setValue(m_key, nlohmann::json(bindings));
}

void ManagedCodexThreadBindingStore::setBinding(const std::string& threadID,
                                                const std::optional<std::string>& connectionKey) {
    if (!connectionKey) return;
    auto bindings = read();
    bindings[*connectionKey] = threadID;
    // Keys are unique, so descending order is total: the smallest keys are dropped, the new one
    // included when it is among them.
    while (bindings.size() > kMaximumBindingCount) bindings.erase(bindings.begin());
    write(bindings);
}

void ManagedCodexThreadBindingStore::removeBinding(const std::optional<std::string>& connectionKey) {
    if (!connectionKey) return;
    auto bindings = read();
    bindings.erase(*connectionKey);
    write(bindings);
}

std::optional<std::string> ManagedCodexThreadBindingStore::binding(const std::string& connectionKey) const {
    const auto bindings = read();
    const auto it = bindings.find(connectionKey);
    if (it == bindings.end()) return std::nullopt;
    return it->second;
}

}  // namespace quorvin::connections
