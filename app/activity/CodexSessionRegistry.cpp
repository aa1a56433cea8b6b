/*
 * Folds hook events into one record per session and answers queries over those records. apply
 * drops events of managed threads, fills in a missing tool-use id from the announced calls, and
 * then either edits the pending ids of the stored record or replaces it with one rebuilt from the
 * event and the old record. Resolved ids are kept apart from the records, so a request that
 * arrives after its own outcome is refused. The resolved and the announced tables share one use
 * counter, which decides the session to evict.
 */
#include "app/activity/CodexSessionRegistry.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/support/Uuid.h"

namespace quorvin::activity {
namespace {

// Ids are compared whole and case-sensitively; an id outside this list counts as known only
// through the JetBrains prefix.
constexpr std::array<std::string_view, 15> kKnownTerminalApplications{
    "com.mitchellh.ghostty",
    "com.apple.Terminal",
    "com.googlecode.iterm2",
    "com.cmuxterm.app",
    "dev.warp.Warp-Stable",
    "net.kovidgoyal.kitty",
    "org.alacritty",
    "com.github.wez.wezterm",
    "com.microsoft.VSCode",
    "com.microsoft.VSCodeInsiders",
    "com.todesktop.230313mzl4w4u92",
    "com.exafunction.windsurf",
    "com.apple.dt.Xcode",
    "dev.zed.Zed",
    "com.openai.codex",
};
constexpr std::string_view kJetBrainsPrefix = "com.jetbrains.";
constexpr std::string_view kGhostty = "com.mitchellh.ghostty";

// Recognised, but they cannot be asked which terminal is focused.
constexpr std::array<std::string_view, 4> kUnqueriedApplications{
    "dev.warp.Warp-Stable", "com.microsoft.VSCode", "com.microsoft.VSCodeInsiders",
    "com.todesktop.230313mzl4w4u92"};

bool contains(const auto& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The envelope's surface when present, else the old record's.
std::optional<std::string> surfaceRule(const CodexEventEnvelope& envelope,
                                       const std::optional<CodexSessionState>& old) {
    if (envelope.terminalSurfaceId) return envelope.terminalSurfaceId;
    return old ? old->terminalSurfaceId : std::nullopt;
}

// The envelope's application when present; else the old record's, unless the envelope moved the
// session to another terminal surface.
std::optional<std::string> applicationRule(const CodexEventEnvelope& envelope,
                                           const std::optional<CodexSessionState>& old) {
    if (envelope.terminalApplicationId) return envelope.terminalApplicationId;
    if (!old) return std::nullopt;
    // The old application belonged to the old terminal. If a session moves from surface A to
    // surface B and names no application, keeping the old one would label B with A's application.
    // A record that had no surface counts as moved too, because an absent value differs from a
    // present one.
    if (envelope.terminalSurfaceId && old->terminalSurfaceId != envelope.terminalSurfaceId)
        return std::nullopt;
    return old->terminalApplicationId;
}

// A session's entry in a per-session table of at most 128 sessions, stamped with `use`; a new
// session takes the place of the least recently used one.
template <typename Entry>
Entry& sessionEntry(std::map<std::string, Entry>& table, const std::string& sessionId, std::uint64_t use) {
    auto found = table.find(sessionId);
    if (found == table.end()) {
        // Only a session new to the table can evict another; one already listed just gets a fresh
        // stamp, even when the table is full.
        if (table.size() >= CodexSessionRegistry::kMaximumResolvedSessions) {
            table.erase(std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            }));
        }
        found = table.emplace(sessionId, Entry{}).first;
    }
    // Callers pass a freshly incremented clock, so no two stamps are equal and the smallest one
    // identifies a single session.
    found->second.lastUse = use;
    return found->second;
}

// Returns a copy, so the old state stays readable while the stored record is edited or replaced.
std::optional<CodexSessionState> lookup(const std::map<std::string, CodexSessionState>& sessions,
                                        const std::string& sessionId) {
    const auto found = sessions.find(sessionId);
    if (found == sessions.end()) return std::nullopt;
    return found->second;
}

// The state an event implies by itself. For a Claude Code permission request this is only a
// starting value, which apply overwrites once it knows whether the request has an id.
WorkflowState workflowStateOf(CodexHookEvent event) {
    switch (event) {
        case CodexHookEvent::sessionStart:
            return WorkflowState::awaitingHumanInput;
        case CodexHookEvent::permissionRequest:
            return WorkflowState::needsPermission;
        case CodexHookEvent::stop:
            return WorkflowState::handoffToHuman;
        default:
            return WorkflowState::aiWorking;
    }
}

}  // namespace

bool CodexSessionRegistry::apply(const CodexEventEnvelope& received) {
    // A managed thread gets its state from applyManagedThread; letting its hook events through
    // would overwrite that state.
    if (m_managedThreadIds.contains(received.sessionId)) return false;
    // Pairing comes before any branch below, so the rest of the method sees the request as if it
    // had carried the id itself.
    const auto envelope = withAnnouncedToolUse(received);
    const std::string& sessionId = envelope.sessionId;
    const auto old = lookup(m_sessions, sessionId);
    const auto event = envelope.hookEventName;
    const bool claude = envelope.agentKind == AgentKind::claudeCode;
    // Runs before the question branch, which returns early, so question calls are remembered too
    // and their permission requests can be paired.
    if (claude && event == CodexHookEvent::preToolUse) announce(envelope);

    if (claude && envelope.toolName == kAskUserQuestionTool) {
        if (event == CodexHookEvent::preToolUse || event == CodexHookEvent::permissionRequest) {
            // Without an id no outcome could ever clear the question. An id already resolved means
            // the outcome arrived first, and adding it now would leave the session waiting for
            // good.
            if (!envelope.toolUseId || isResolved(sessionId, *envelope.toolUseId)) return false;
            auto questions = old && old->pendingQuestions ? *old->pendingQuestions : std::set<std::string>{};
            // At the cap the new question is refused and the record stays as it was; open
            // questions are not evicted.
            if (questions.size() >= kMaximumPendingQuestions) return false;
            // A question can arrive twice: its announcement adds q1, then its permission request
            // is paired with q1 as well. The second insert fails, so the call reports no change.
            if (!questions.insert(*envelope.toolUseId).second) return false;
            // A pending permission outranks a question: the question joins the set, but the state
            // stays needsPermission until the permission is settled.
            const bool waitsForPermission = old && old->workflowState == WorkflowState::needsPermission;
            m_sessions[sessionId] = CodexSessionState{
                sessionId,
                surfaceRule(envelope, old),
                waitsForPermission ? WorkflowState::needsPermission : WorkflowState::needsAnswer,
                AgentKind::claudeCode,
                old ? old->pendingClaudeTools : std::nullopt,
                std::move(questions),
                applicationRule(envelope, old)};
            return true;
        }
        if (event == CodexHookEvent::postToolUse || event == CodexHookEvent::postToolUseFailure) {
            if (!envelope.toolUseId) return false;
            // Called for its effect on the resolved and announced tables, even when no record
            // holds the question, so that a question arriving later with this id is refused.
            resolveClaudeTool(sessionId, envelope.toolUseId);
            const auto found = m_sessions.find(sessionId);
            if (found == m_sessions.end() || !found->second.pendingQuestions ||
                !found->second.pendingQuestions->erase(*envelope.toolUseId)) {
                return false;
            }
            auto& record = found->second;
            // With q1 and q2 open, the outcome of q1 leaves needsAnswer and the outcome of q2
            // gives aiWorking. A pending permission keeps its state in both cases.
            if (record.workflowState != WorkflowState::needsPermission) {
                record.workflowState =
                    record.pendingQuestions->empty() ? WorkflowState::aiWorking : WorkflowState::needsAnswer;
            }
            record.agentKind = AgentKind::claudeCode;
            return true;
        }
    }

    // Announcements end here without touching a record; a Claude Code one with an id has been
    // stored above by now.
    if (event == CodexHookEvent::preToolUse) return false;
    // A Claude Code tool outcome can only clear a pending permission. It does not rebuild the
    // record or create one for an unknown session, whereas the same events from Codex go on to the
    // rebuild below and set aiWorking.
    if (claude && (event == CodexHookEvent::postToolUse || event == CodexHookEvent::postToolUseFailure ||
                   event == CodexHookEvent::toolDecision)) {
        return resolveClaudeTool(sessionId, envelope.toolUseId);
    }
    if (event == CodexHookEvent::sessionEnd) {
        const bool existed = m_sessions.erase(sessionId) > 0;
        // The session is over; its resolved ids and announced calls would only hold a slot.
        m_resolved.erase(sessionId);
        m_announced.erase(sessionId);
        return existed;
    }

    // Both pending sets start absent, so a new prompt, a stop or a session start discards whatever
    // was still open. Only a permission request carries them over, in the block below.
    CodexSessionState record{
        sessionId,    surfaceRule(envelope, old),    workflowStateOf(event), envelope.agentKind, std::nullopt,
        std::nullopt, applicationRule(envelope, old)};
    if (event == CodexHookEvent::permissionRequest) {
        // An open question survives a permission request, so the session can return to needsAnswer
        // once the permission is settled.
        if (old) record.pendingQuestions = old->pendingQuestions;
        if (claude) {
            const bool oldWaits = old && old->workflowState == WorkflowState::needsPermission;
            if (envelope.toolUseId) {
                // Leaves before the record is stored, so a request that comes after its outcome
                // changes nothing.
                if (isResolved(sessionId, *envelope.toolUseId)) return false;
                // Earlier ids count only while the session still waits for permission. If it waits
                // on {a}, a request for b gives {a, b}; if it was already working, the result is
                // {b} alone.
                auto pending = oldWaits ? old->pendingClaudeTools.value_or(std::set<std::string>{})
                                        : std::set<std::string>{};
                pending.insert(*envelope.toolUseId);
                record.pendingClaudeTools = std::move(pending);
                record.workflowState = WorkflowState::needsPermission;
            } else if (oldWaits && old->pendingClaudeTools) {
                // A request that could not be paired adds nothing to the set, but it must not hide
                // the ids already pending, which their outcomes can still clear.
                record.pendingClaudeTools = old->pendingClaudeTools;
                record.workflowState = old->pendingClaudeTools->empty() ? WorkflowState::awaitingHumanInput
                                                                        : WorkflowState::needsPermission;
            } else {
                // With no id to wait for, no outcome could end needsPermission, because
                // resolveClaudeTool clears by id. The session therefore shows awaitingHumanInput,
                // which a later event can replace.
                if (!oldWaits) record.pendingClaudeTools = std::set<std::string>{};
                record.workflowState = WorkflowState::awaitingHumanInput;
            }
        }
    }
    m_sessions[sessionId] = std::move(record);
    return true;
}

bool CodexSessionRegistry::resolveClaudeTool(const std::string& sessionId,
                                             const std::optional<std::string>& toolUseId) {
    // Recorded before the session is looked up, because an outcome may precede its request or
    // concern a session without a record.
    if (toolUseId) {
        recordResolved(sessionId, *toolUseId);
        forgetAnnouncement(sessionId, *toolUseId);
    }
    const auto found = m_sessions.find(sessionId);
    if (!toolUseId || found == m_sessions.end()) return false;
    auto& record = found->second;
    // The erase stands last on purpose: it runs only when the other conditions hold, and its count
    // tells whether the id was really pending.
    if (record.agentKind != AgentKind::claudeCode || record.workflowState != WorkflowState::needsPermission ||
        !record.pendingClaudeTools || !record.pendingClaudeTools->erase(*toolUseId)) {
        return false;
    }
    // Remaining permissions come first, then open questions, then work. With {a, b} pending, the
    // outcome of a keeps needsPermission; the outcome of b then gives needsAnswer if a question is
    // open, else aiWorking.
    if (!record.pendingClaudeTools->empty()) {
        record.workflowState = WorkflowState::needsPermission;
    } else if (record.pendingQuestions && !record.pendingQuestions->empty()) {
        record.workflowState = WorkflowState::needsAnswer;
    } else {
        record.workflowState = WorkflowState::aiWorking;
    }
    return true;
}

void CodexSessionRegistry::recordResolved(const std::string& sessionId, const std::string& toolUseId) {
    // The stamp is renewed even for a known id, so a session that keeps reporting outcomes is not
    // the one evicted.
    auto& entry = sessionEntry(m_resolved, sessionId, ++m_useClock);
    // A repeated id must not enter the queue twice: its first copy would later remove it from the
    // set while the second still stood in line.
    if (entry.ids.contains(toolUseId)) return;
    // The set and the queue hold the same ids. At 1024 the id at the front leaves both before the
    // new one is added, so the cap is not exceeded.
    while (entry.ids.size() >= kMaximumResolvedIdsPerSession && !entry.order.empty()) {
        entry.ids.erase(entry.order.front());
        entry.order.pop_front();
    }
    entry.ids.insert(toolUseId);
    entry.order.push_back(toolUseId);
}

void CodexSessionRegistry::announce(const CodexEventEnvelope& envelope) {
    // The outcome of a resolved call has already come, so an announcement stored now would have
    // nothing left to remove it and could attract a later request.
    if (!envelope.toolUseId || isResolved(envelope.sessionId, *envelope.toolUseId)) return;
    forgetAnnouncement(envelope.sessionId, *envelope.toolUseId);  // a repeated announcement moves to the end
    auto& calls = sessionEntry(m_announced, envelope.sessionId, ++m_useClock).calls;
    // One removal is enough, since each call adds one entry: 64 becomes 63, then 64 again.
    if (calls.size() >= kMaximumAnnouncedToolsPerSession) calls.pop_front();
    calls.push_back({*envelope.toolUseId, envelope.toolName, envelope.toolInputDigest});
}

void CodexSessionRegistry::forgetAnnouncement(const std::string& sessionId, const std::string& toolUseId) {
    const auto found = m_announced.find(sessionId);
    if (found == m_announced.end()) return;
    // The session's entry stays even when its list becomes empty; it leaves with the session or by
    // eviction.
    std::erase_if(found->second.calls, [&](const AnnouncedTool& call) { return call.toolUseId == toolUseId; });
}

CodexEventEnvelope CodexSessionRegistry::withAnnouncedToolUse(CodexEventEnvelope envelope) const {
    if (envelope.agentKind != AgentKind::claudeCode || envelope.hookEventName != CodexHookEvent::permissionRequest ||
        envelope.toolUseId) {
        return envelope;
    }
    const auto found = m_announced.find(envelope.sessionId);
    if (found == m_announced.end()) return envelope;
    const auto& calls = found->second.calls;
    // Searches from the newest call backwards. Two absent values compare equal, so a request
    // without a digest matches only a call announced without one. The match stays in the list,
    // because its outcome removes it.
    const auto latest = std::find_if(calls.rbegin(), calls.rend(), [&](const AnnouncedTool& call) {
        return call.toolName == envelope.toolName && call.inputDigest == envelope.toolInputDigest;
    });
    if (latest != calls.rend()) envelope.toolUseId = latest->toolUseId;
    return envelope;
}

// A lookup does not renew the use stamp; only recording an outcome does.
bool CodexSessionRegistry::isResolved(const std::string& sessionId, const std::string& toolUseId) const {
    const auto found = m_resolved.find(sessionId);
    return found != m_resolved.end() && found->second.ids.contains(toolUseId);
}

CodexSessionRegistry::ResolvedTools CodexSessionRegistry::resolvedClaudeTools() const {
    ResolvedTools resolved;
    // Only the ids are exported; their insertion order and the use stamps are not.
    for (const auto& [sessionId, entry] : m_resolved) resolved.emplace(sessionId, entry.ids);
    return resolved;
}

// Unlike the end of a session, this also lifts the managed mark, so later hook events with this id
// are applied again.
void CodexSessionRegistry::forgetSession(const std::string& sessionId) {
    m_sessions.erase(sessionId);
    m_managedThreadIds.erase(sessionId);
    m_resolved.erase(sessionId);
    m_announced.erase(sessionId);
}

bool CodexSessionRegistry::applyManagedThread(const std::string& threadId,
                                              const std::string& terminalSurfaceId,
                                              WorkflowState workflowState,
                                              const std::optional<std::string>& terminalApplicationId) {
    const auto old = lookup(m_sessions, threadId);
    std::vector<std::string> displaced;
    // The ids are collected first, because forgetSession erases from the map being walked and
    // would invalidate the iterator. A record without a surface never equals the given one, so it
    // is not displaced.
    for (const auto& [sessionId, record] : m_sessions) {
        if (sessionId != threadId && record.terminalSurfaceId == terminalSurfaceId)
            displaced.push_back(sessionId);
    }
    for (const auto& sessionId : displaced) forgetSession(sessionId);
    // From here on apply ignores hook events for this id.
    m_managedThreadIds.insert(threadId);
    CodexSessionState record{threadId,     terminalSurfaceId, workflowState,        AgentKind::codex,
                             std::nullopt, std::nullopt,      terminalApplicationId};
    // The comparison has to come before the record is moved into the map on the next line.
    const bool changed = !old || *old != record;
    m_sessions[threadId] = std::move(record);
    return changed || !displaced.empty();
}

void CodexSessionRegistry::removeSessions(const std::string& terminalSurfaceId) {
    std::vector<std::string> gone;
    for (const auto& [sessionId, record] : m_sessions) {
        if (record.terminalSurfaceId == terminalSurfaceId) gone.push_back(sessionId);
    }
    for (const auto& sessionId : gone) forgetSession(sessionId);
}

void CodexSessionRegistry::expireClaudeSessions(const std::set<std::string>& sessionIds) {
    for (const auto& sessionId : sessionIds) {
        const auto found = m_sessions.find(sessionId);
        // Ids that have left the table and sessions of the other agent kind are skipped, so the
        // caller may pass an outdated set.
        if (found == m_sessions.end() || found->second.agentKind != AgentKind::claudeCode) continue;
        auto& record = found->second;
        record = CodexSessionState{record.sessionId,
                                   record.terminalSurfaceId,
                                   WorkflowState::unknown,
                                   AgentKind::claudeCode,
                                   std::nullopt,
                                   std::nullopt,
                                   record.terminalApplicationId};
        // With its resolved ids gone, an expired session that comes back starts afresh: an id it
        // had resolved earlier counts as new.
        m_resolved.erase(sessionId);
        m_announced.erase(sessionId);
    }
}

void CodexSessionRegistry::restoreResolvedClaudeTools(const ResolvedTools& resolved) {
    m_resolved.clear();
    for (const auto& [sessionId, ids] : resolved) {
        // Sessions are taken in key order up to the cap, and nothing is evicted to make room for
        // the rest.
        if (m_resolved.size() >= kMaximumResolvedSessions) break;
        auto& entry = m_resolved[sessionId];
        entry.lastUse = ++m_useClock;
        for (const auto& id : ids) {
            if (entry.ids.size() >= kMaximumResolvedIdsPerSession) break;
            entry.ids.insert(id);
            // The ids come from a sorted set, so after a restore they leave in sorted order rather
            // than by age.
            entry.order.push_back(id);
        }
    }
}

void CodexSessionRegistry::restore(const std::vector<CodexSessionState>& records) {
    for (const auto& record : records) {
        // A record already in the table wins over a restored one, so events applied earlier are
        // not undone; among duplicates in the list the first wins.
        if (record.agentKind == AgentKind::claudeCode) m_sessions.try_emplace(record.sessionId, record);
    }
}

void CodexSessionRegistry::dropSessions(AgentKind kind) {
    std::erase_if(m_sessions, [kind](const auto& entry) { return entry.second.agentKind == kind; });
    if (kind == AgentKind::claudeCode) {
        m_resolved.clear();
        m_announced.clear();
    } else {
        // Without their marks, hook events of these threads are no longer ignored.
        m_managedThreadIds.clear();
    }
}

std::set<std::string> CodexSessionRegistry::sessionIdsAwaitingAnswer() const {
    std::set<std::string> ids;
    for (const auto& [sessionId, record] : m_sessions) {
        // The second test finds questions hidden behind a pending permission, so one session can
        // be in this set and in the permission set at once.
        if (record.workflowState == WorkflowState::needsAnswer ||
            (record.pendingQuestions && !record.pendingQuestions->empty())) {
            ids.insert(sessionId);
        }
    }
    return ids;
}

std::set<std::string> CodexSessionRegistry::sessionIdsAwaitingPermission() const {
    std::set<std::string> ids;
    for (const auto& [sessionId, record] : m_sessions) {
        if (record.workflowState == WorkflowState::needsPermission) ids.insert(sessionId);
    }
    return ids;
}

bool CodexSessionRegistry::hasWorkingSession(const std::optional<std::string>& applicationId,
                                             const std::vector<CodexSessionState>& records) {
    // An absent application, or one outside the short list, gives false without looking at the
    // records.
    if (!applicationId || !contains(kUnqueriedApplications, *applicationId)) return false;
    return std::any_of(records.begin(), records.end(), [&](const CodexSessionState& record) {
        return record.terminalApplicationId == applicationId &&
               record.workflowState == WorkflowState::aiWorking;
    });
}

std::optional<CodexSessionState> CodexSessionRegistry::session(
    const std::string& terminalSurfaceId, const std::optional<std::string>& applicationId) const {
    for (const auto& [sessionId, record] : m_sessions) {
        if (record.terminalSurfaceId != terminalSurfaceId) continue;
        // An absent application on either side matches anything; two present ones must be equal.
        // Among several matches the lowest session id wins, since the map is ordered by it.
        if (!applicationId || !record.terminalApplicationId ||
            record.terminalApplicationId == applicationId) {
            return record;
        }
    }
    return std::nullopt;
}

std::optional<std::string> resolvedTerminalApplicationId(const CodexSessionState& record) {
    // A stored application decides alone: if it is not a known one the result is empty, even when
    // the surface id is a UUID that would otherwise mean Ghostty.
    if (record.terminalApplicationId) {
        const auto& id = *record.terminalApplicationId;
        if (contains(kKnownTerminalApplications, id) || id.starts_with(kJetBrainsPrefix)) return id;
        return std::nullopt;
    }
    if (record.terminalSurfaceId && support::isUuidText(*record.terminalSurfaceId))
        return std::string(kGhostty);
    return std::nullopt;
}

}  // namespace quorvin::activity
