/*
 * Keeps a time-stamped copy of sessions, decides from an entry's age whether it can be restored or
 * has expired, and converts the whole to and from JSON text. record() sets the times that
 * recentSessions() and isExpired() later measure against, and both take their limit from
 * retentionOf(). Decoding is all or nothing: one bad entry, gate or tool list rejects the ledger.
 */
#include "app/activity/ClaudeSessionLedger.h"

#include "app/activity/JsonFields.h"

namespace quorvin::activity {
namespace {

// A session waiting for permission keeps its state for 1800 seconds, other states for 600.
double retentionOf(WorkflowState state) {
    return state == WorkflowState::needsPermission ? ClaudeSessionLedger::kPermissionRetentionSeconds
                                                   : ClaudeSessionLedger::kRetentionSeconds;
}

std::optional<std::map<std::string, std::set<std::string>>> resolvedToolsFromJson(
    const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, std::set<std::string>> resolved;
    for (const auto& [sessionId, ids] : value.items()) {
        if (!ids.is_array() || !json::isValidUtf8(sessionId)) return std::nullopt;
        // Created before the ids are read, so a session with an empty array is kept as an empty
        // set.
        auto& set = resolved[sessionId];
        for (const auto& id : ids) {
            if (!id.is_string() || !json::isValidUtf8(id.get_ref<const std::string&>())) return std::nullopt;
            set.insert(id.get<std::string>());
        }
    }
    return resolved;
}

std::optional<ClaudeSessionLedger::Entry> entryFromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto session = value.find("session");
    const auto updatedAt = json::requiredNumber(value, "updatedAt");
    if (session == value.end() || !updatedAt) return std::nullopt;
    auto record = sessionStateFromJson(*session);
    if (!record) return std::nullopt;
    // Shifts the file's time to the 1970 count: a stored 0 becomes 978307200. toJson() subtracts
    // the same offset, so the two must change together.
    return ClaudeSessionLedger::Entry{std::move(*record),
                                      *updatedAt + ClaudeSessionLedger::kReferenceDateOffsetSeconds};
}

}  // namespace

void ClaudeSessionLedger::record(const std::map<std::string, CodexSessionState>& sessions,
                                 const std::optional<std::string>& sessionId, double nowSeconds) {
    // Removes entries whose session has left the map or changed to another agent kind; the loop
    // below only adds or refreshes and would leave them behind.
    std::erase_if(entries, [&](const auto& entry) {
        const auto found = sessions.find(entry.first);
        return found == sessions.end() || found->second.agentKind != AgentKind::claudeCode;
    });
    for (const auto& [key, session] : sessions) {
        if (session.agentKind != AgentKind::claudeCode) continue;
        const auto found = entries.find(key);
        // The end test must come first, since the next operand dereferences the iterator. An
        // unchanged session keeps its old time unless sessionId names it; renewing all of them
        // would keep idle sessions from expiring.
        if (found == entries.end() || found->second.session != session || key == sessionId) {
            entries[key] = Entry{session, nowSeconds};
        }
    }
}

std::vector<CodexSessionState> ClaudeSessionLedger::recentSessions(double nowSeconds) const {
    std::vector<CodexSessionState> recent;
    for (const auto& [key, entry] : entries) {
        const double age = nowSeconds - entry.updatedAt;
        // Skips entries dated in the future as well as those a day old or more; the negated form
        // also skips a NaN age.
        if (!(age >= 0 && age < kRestoreWindowSeconds)) continue;
        const auto& stored = entry.session;
        // An entry 700 seconds old is past the general retention and turns unknown, while a
        // needsPermission entry of that age keeps its state.
        const WorkflowState state =
            age < retentionOf(stored.workflowState) ? stored.workflowState : WorkflowState::unknown;
        // The values are positional, so their order must match CodexSessionState. The two
        // std::nullopt fields start empty instead of taking stored values.
        CodexSessionState session{
            stored.sessionId, stored.terminalSurfaceId,    state, AgentKind::claudeCode, std::nullopt,
            std::nullopt,     stored.terminalApplicationId};
        if (state == WorkflowState::needsPermission) session.pendingClaudeTools = stored.pendingClaudeTools;
        // Tests the state computed above, not the stored one, so a session past its retention gets
        // no pending questions back.
        if (state == WorkflowState::needsPermission || state == WorkflowState::needsAnswer) {
            session.pendingQuestions = stored.pendingQuestions;
        }
        recent.push_back(std::move(session));
    }
    return recent;
}

bool ClaudeSessionLedger::isExpired(const std::string& sessionId, double nowSeconds) const {
    const auto found = entries.find(sessionId);
    if (found == entries.end()) return true;
    const double age = nowSeconds - found->second.updatedAt;
    // A time ahead of now, as after the clock was set back, would otherwise count as fresh until
    // the clock caught up.
    if (age < 0) return true;
    return age >= retentionOf(found->second.session.workflowState);
}

std::optional<ClaudeSessionLedger> ledgerFromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    ClaudeSessionLedger ledger;
    const auto entries = object.find("entries");
    if (entries == object.end() || !entries->is_object()) return std::nullopt;
    for (const auto& [key, value] : entries->items()) {
        auto entry = entryFromJson(value);
        if (!entry || !json::isValidUtf8(key)) return std::nullopt;
        ledger.entries.emplace(key, std::move(*entry));
    }
    // A missing or null gate leaves eventOrder empty; one that is present but malformed rejects
    // the whole ledger.
    if (const auto gate = object.find("eventOrder"); gate != object.end() && !gate->is_null()) {
        ledger.eventOrder = orderGateFromJson(*gate);
        if (!ledger.eventOrder) return std::nullopt;
    }
    if (const auto resolved = object.find("resolvedTools");
        resolved != object.end() && !resolved->is_null()) {
        ledger.resolvedTools = resolvedToolsFromJson(*resolved);
        if (!ledger.resolvedTools) return std::nullopt;
    }
    return ledger;
}

nlohmann::json toJson(const ClaudeSessionLedger& ledger) {
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [key, entry] : ledger.entries) {
        entries[key] = {{"session", toJson(entry.session)},
                        {"updatedAt", entry.updatedAt - ClaudeSessionLedger::kReferenceDateOffsetSeconds}};
    }
    nlohmann::json object{{"entries", std::move(entries)}};
    if (ledger.eventOrder) object["eventOrder"] = toJson(*ledger.eventOrder);
    json::writeOptional(object, "resolvedTools", ledger.resolvedTools);
    return object;
}

std::string encodeLedgerFile(const ClaudeSessionLedger& ledger) {
    // The replace handler makes dump() substitute invalid UTF-8 instead of throwing.
    const std::string compact = toJson(ledger).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Outside strings compact JSON has no "/", so escaping every one only touches string contents.
    std::string escaped;
    // The extra sixteenth is only a guess at the added backslashes; more of them just cause a
    // reallocation.
    escaped.reserve(compact.size() + compact.size() / 16);
    for (const char c : compact) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::optional<ClaudeSessionLedger> decodeLedgerFile(std::string_view text) {
    return json::decodeText(text, ledgerFromJson);
}

}  // namespace quorvin::activity
