#pragma once
// Remembers across launches which Codex thread each launcher connection was bound to, so that a
// later registration without a thread id resumes the same thread.
#include "app/connections/codex/ThreadBindingPreferences.h"

#include <map>
#include <optional>
#include <string>

namespace quorvin::connections {

class ManagedCodexThreadBindingStore {
public:
    static constexpr const char* kDefaultKey = "managedCodexThreadBindings";
    static constexpr std::size_t kMaximumBindingCount = 64;

    ManagedCodexThreadBindingStore(ThreadBindingPreferences& defaults, std::string key = kDefaultKey);

    // Keeps at most 64 entries, those with the greatest keys (launcher connection ids are
    // time-ordered, so the newest stay). Nothing happens without a key.
    void setBinding(const std::string& threadID, const std::optional<std::string>& connectionKey);
    void removeBinding(const std::optional<std::string>& connectionKey);
    std::optional<std::string> binding(const std::string& connectionKey) const;

    const std::string& key() const { return m_key; }

private:
    // A stored value that is not an object of strings reads as empty.
    std::map<std::string, std::string> read() const;
    void write(const std::map<std::string, std::string>& bindings);

    ThreadBindingPreferences& m_defaults;
    std::string m_key;
};

}  // namespace quorvin::connections
