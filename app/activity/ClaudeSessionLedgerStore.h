#pragma once
// Reads and writes the Claude Code session ledger file "claude-sessions.json" in the application
// support folder. Writes are atomic, the file is 0600 and its folder 0700.
#include <string>

#include "app/activity/ClaudeSessionLedger.h"

namespace quorvin::activity {

class ClaudeSessionLedgerStore {
public:
    static constexpr const char* kFileName = "claude-sessions.json";
    static constexpr std::size_t kMaximumFileBytes = 64u << 20;

    enum class LoadStatus { loaded, missing, unreadable };
    struct LoadResult {
        LoadStatus status = LoadStatus::missing;
        ClaudeSessionLedger ledger{};  // empty unless loaded
    };

    // The file in `applicationSupportDirectory()`.
    static std::string defaultPath();

    explicit ClaudeSessionLedgerStore(std::string path = defaultPath()) : m_path(std::move(path)) {}

    // A missing file is an empty ledger; an unreadable or malformed one is reported and also empty.
    LoadResult load() const;

    // Creates the folder (0700) when needed and replaces the file atomically (0600).
    bool save(const ClaudeSessionLedger& ledger) const;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace quorvin::activity
