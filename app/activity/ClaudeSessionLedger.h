#pragma once
// The persisted memory of the Claude Code sessions: each session's last state with the time it was
// last confirmed, a copy of the order gate and the registry's resolved tool ids. At start the
// controller restores the recent sessions and later expires those no new event confirms.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/activity/ClaudeEventOrderGate.h"
#include "app/activity/CodexSessionState.h"

namespace quorvin::activity {

struct ClaudeSessionLedger {
    static constexpr double kRestoreWindowSeconds = 86400;
    static constexpr double kRetentionSeconds = 600;
    static constexpr double kPermissionRetentionSeconds = 1800;
    // The file counts dates from 2001-01-01 00:00:00 UTC; in memory they count from 1970.
    static constexpr double kReferenceDateOffsetSeconds = 978307200;

    struct Entry {
        CodexSessionState session{};
        double updatedAt = 0;  // seconds since 1970
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::optional<ClaudeEventOrderGate> eventOrder{};
    std::optional<std::map<std::string, std::set<std::string>>> resolvedTools{};
    std::map<std::string, Entry> entries{};

    // Mirrors the registry's Claude Code sessions. An entry's time is renewed when its record
    // changed or when it is the session the current event touched; others keep theirs.
    void record(const std::map<std::string, CodexSessionState>& sessions,
                const std::optional<std::string>& sessionId, double nowSeconds);

    // The sessions to restore: updated within the last day; past their retention they come back as
    // `unknown` without pending sets.
    std::vector<CodexSessionState> recentSessions(double nowSeconds) const;

    // True when the session has no entry, its time lies in the future, or its retention has passed.
    bool isExpired(const std::string& sessionId, double nowSeconds) const;

    friend bool operator==(const ClaudeSessionLedger&, const ClaudeSessionLedger&) = default;
};

// The "claude-sessions.json" object. nullopt when a required key is missing, any value has the wrong
// type, or a workflow state or agent kind is unknown: the whole file is then unreadable.
std::optional<ClaudeSessionLedger> ledgerFromJson(const nlohmann::json& object);
nlohmann::json toJson(const ClaudeSessionLedger& ledger);

// The file's text: sorted keys, no indentation, "/" escaped as "\/" inside strings.
std::string encodeLedgerFile(const ClaudeSessionLedger& ledger);
// Accepts escaped or plain "/". nullopt on any syntax or format error.
std::optional<ClaudeSessionLedger> decodeLedgerFile(std::string_view text);

}  // namespace quorvin::activity
