#pragma once
// The in-memory table of the agent sessions the system knows, each with its workflow state. Hook
// events, managed Codex threads, closed terminals, the ledger's restore and its expiry change it; the
// controller asks it which sessions wait for an answer or a permission and which runs in a terminal.
// A plain value used on one thread.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/activity/CodexEventEnvelope.h"
#include "app/activity/CodexSessionState.h"

namespace quorvin::activity {

class CodexSessionRegistry {
public:
    static constexpr std::size_t kMaximumResolvedSessions = 128;
    static constexpr std::size_t kMaximumResolvedIdsPerSession = 1024;
    static constexpr std::size_t kMaximumPendingQuestions = 128;
    // Announced Claude Code tool calls kept per session while they wait for their outcome; calls
    // whose outcome never comes (a permission the user dismissed) leave oldest first.
    static constexpr std::size_t kMaximumAnnouncedToolsPerSession = 64;
    static constexpr const char* kAskUserQuestionTool = "AskUserQuestion";

    using ResolvedTools = std::map<std::string, std::set<std::string>>;

    // Applies one hook event; true when the registry changed (a rebuilt record counts even when it
    // equals the old one). Events of managed Codex threads are ignored. A Claude Code announcement of
    // a tool call (PreToolUse with an id) changes no record, but is remembered until the call's
    // outcome arrives, for the permission request that follows it.
    bool apply(const CodexEventEnvelope& envelope);

    // Claude Code sends its permission request without the tool-use id that the announcement of the
    // same call carried. A Claude Code permission request without an id gets the id of its session's
    // latest announced call of the same tool and input whose outcome has not arrived; any other
    // envelope, or one that matches no announcement, comes back unchanged. `apply` pairs by itself;
    // the caller uses this to see the request as it was applied.
    CodexEventEnvelope withAnnouncedToolUse(CodexEventEnvelope envelope) const;

    // Records a thread the Codex app-server path reports; other sessions in the same terminal leave.
    bool applyManagedThread(const std::string& threadId, const std::string& terminalSurfaceId,
                            WorkflowState workflowState,
                            const std::optional<std::string>& terminalApplicationId);

    // Forgets every session that ran in a terminal that went away.
    void removeSessions(const std::string& terminalSurfaceId);

    // Restored Claude Code sessions nobody confirmed become `unknown`, keeping only their terminal ids.
    void expireClaudeSessions(const std::set<std::string>& sessionIds);

    // At start: the ledger's resolved tool-use ids (cut to the limits), then its recent sessions.
    void restoreResolvedClaudeTools(const ResolvedTools& resolved);
    void restore(const std::vector<CodexSessionState>& records);

    // When a connection is switched off or removed: drop all sessions of that agent kind, with the
    // Claude Code resolved tools or the managed Codex thread ids.
    void dropSessions(AgentKind kind);

    std::set<std::string> sessionIdsAwaitingAnswer() const;
    std::set<std::string> sessionIdsAwaitingPermission() const;

    // Whether a session in one of the applications that cannot be asked for their focused terminal
    // (Warp, VS Code, Cursor) works. Reads only its arguments.
    static bool hasWorkingSession(const std::optional<std::string>& applicationId,
                                  const std::vector<CodexSessionState>& records);

    // The first session in the given terminal whose application id is compatible with the given one.
    std::optional<CodexSessionState> session(const std::string& terminalSurfaceId,
                                             const std::optional<std::string>& applicationId) const;

    // Records a tool-use id as resolved and, when it was a pending permission of the session, clears
    // it. The table of resolved ids holds at most 128 sessions; a new session evicts the least
    // recently used one, so new sessions can always resolve their permission requests.
    bool resolveClaudeTool(const std::string& sessionId, const std::optional<std::string>& toolUseId);

    const std::map<std::string, CodexSessionState>& sessions() const { return m_sessions; }
    const std::set<std::string>& managedThreadIds() const { return m_managedThreadIds; }
    ResolvedTools resolvedClaudeTools() const;
    bool isResolved(const std::string& sessionId, const std::string& toolUseId) const;

private:
    // One session's resolved ids, with their insertion order so the oldest id leaves first at the
    // per-session cap, and the use stamp that picks the session to evict.
    struct ResolvedEntry {
        std::set<std::string> ids;
        std::deque<std::string> order;
        std::uint64_t lastUse = 0;
    };

    // One announced tool call: what pairs a permission request with it.
    struct AnnouncedTool {
        std::string toolUseId;
        std::optional<std::string> toolName;
        std::optional<std::string> inputDigest;
    };
    struct Announcements {
        std::deque<AnnouncedTool> calls;  // oldest first
        std::uint64_t lastUse = 0;
    };

    void recordResolved(const std::string& sessionId, const std::string& toolUseId);
    void announce(const CodexEventEnvelope& envelope);
    void forgetAnnouncement(const std::string& sessionId, const std::string& toolUseId);
    void forgetSession(const std::string& sessionId);

    std::map<std::string, CodexSessionState> m_sessions;
    std::set<std::string> m_managedThreadIds;
    std::map<std::string, ResolvedEntry> m_resolved;
    std::map<std::string, Announcements> m_announced;  // Claude Code sessions only
    std::uint64_t m_useClock = 0;
};

// The application that hosts the record's terminal when it is one the terminal navigation knows: the
// stored id when it is a known terminal or editor (or JetBrains), else Ghostty for a UUID surface id.
std::optional<std::string> resolvedTerminalApplicationId(const CodexSessionState& record);

}  // namespace quorvin::activity
