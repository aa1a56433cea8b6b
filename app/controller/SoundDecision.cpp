/*
 * Chooses a sound snapshot from a SoundDecisionInputs value and words the reasons for it.
 * evaluateSnapshot is a chain of early returns, so a rule's position is its priority; the
 * description functions follow parts of the same order and have to be kept in step with it. The
 * application predicates serve both. The handoffAgent overloads stand apart: they turn agent
 * sessions and Cursor turns into one agent type, which sortAgents orders by id. No state is kept
 * between calls.
 */
#include "app/controller/SoundDecision.h"

#include <algorithm>

#include "app/activity/CodexSessionRegistry.h"
#include "app/language/Localize.h"
#include "app/support/ApplicationAliases.h"

namespace quorvin::controller {

using sound::AudioSnapshot;
using activity::WorkflowState;

bool isObservableApplication(std::string_view application) {
    return std::ranges::find(kObservableApplications, application) != kObservableApplications.end();
}

// The sessions come in by value, so rewriting their identifiers changes only this copy. A session
// without a terminal application is passed on as it is.
bool foregroundApplicationHasWorkingSession(const std::optional<std::string>& foregroundApplication,
                                            std::vector<activity::CodexSessionState> sessions) {
    for (auto& session : sessions)
        if (session.terminalApplicationId)
            session.terminalApplicationId = support::listedApplicationIdentifier(*session.terminalApplicationId);
    return activity::CodexSessionRegistry::hasWorkingSession(foregroundApplication, sessions);
}

bool isWorkApplication(std::string_view application) {
    return std::ranges::find(kWorkApplications, application) != kWorkApplications.end() ||
           support::isLinuxOnlyTerminal(application);
}

// Blocked sessions win even with music mode off, where everything else gives neutral. With it on,
// an awaited answer comes next, then the foreground session, and the application decides only when
// there is no such session. For example, nothing blocked, no answer awaited and a foreground
// session in aiWorking give neutral, whichever application is in front.
AudioSnapshot evaluateSnapshot(const SoundDecisionInputs& in) {
    if (!in.musicModeEnabled) return in.blockedSessionCount > 0 ? AudioSnapshot::underwater : AudioSnapshot::neutral;
    if (in.blockedSessionCount >= 1) return AudioSnapshot::underwater;
    if (in.sessionAwaitingAnswer) return AudioSnapshot::cognitiveSpace;
    if (in.foregroundSession) {
        return in.foregroundSession->workflowState == WorkflowState::aiWorking ? AudioSnapshot::neutral
                                                                               : AudioSnapshot::cognitiveSpace;
    }
    if (!in.foregroundApplication) {
        return in.focusedTerminalHasUnboundCodex ? AudioSnapshot::cognitiveSpace : AudioSnapshot::neutral;
    }
    const std::string& application = *in.foregroundApplication;
    // Codex Desktop is also in kWorkApplications, so it has to be handled before that check, which
    // would give cognitiveSpace even while the desktop is working.
    if (application == kCodexDesktopApplication) {
        return in.desktopExperimentEnabled && in.desktopWorking >= 1 ? AudioSnapshot::neutral
                                                                     : AudioSnapshot::cognitiveSpace;
    }
    // Cursor is in kObservableApplications too. Its own branch comes first because here a working
    // turn counts as well as a working session.
    if (application == kCursorApplication) {
        const bool working = in.foregroundApplicationHasWorkingSession ||
                             (in.cursorIntegrationEnabled && in.cursorTurnWorking);
        return working ? AudioSnapshot::neutral : AudioSnapshot::cognitiveSpace;
    }
    if (isObservableApplication(application)) {
        return in.foregroundApplicationHasWorkingSession ? AudioSnapshot::neutral : AudioSnapshot::cognitiveSpace;
    }
    if (isWorkApplication(application)) return AudioSnapshot::cognitiveSpace;
    return application.starts_with(kJetBrainsPrefix) || in.focusedTerminalHasUnboundCodex ? AudioSnapshot::cognitiveSpace
                                                                                           : AudioSnapshot::neutral;
}

// An empty foregroundApplication equals neither constant and falls through to the session flag.
// For Codex Desktop that flag is not consulted; for Cursor it still decides when no turn is
// working.
bool foregroundAppHasAIWork(const SoundDecisionInputs& in) {
    if (in.foregroundApplication == kCodexDesktopApplication) {
        return in.desktopExperimentEnabled && in.desktopWorking > 0;
    }
    if (in.foregroundApplication == kCursorApplication && in.cursorIntegrationEnabled && in.cursorTurnWorking) {
        return true;
    }
    return in.foregroundApplicationHasWorkingSession;
}

std::string snapshotDescription(const SoundDecisionInputs& in) {
    if (in.blockedSessionCount > 0) return "有工作需要授权，声音暂时让位。";
    if (in.sessionAwaitingAnswer) return "有问题等你回答，给阅读和思考留出空间。";
    if (in.selectedSnapshot == AudioSnapshot::cognitiveSpace) return "你回到工作窗口，音乐柔和退到背景。";
    if ((in.foregroundSession && in.foregroundSession->workflowState == WorkflowState::aiWorking) ||
        foregroundAppHasAIWork(in)) {
        return "当前 AI 正在工作，保留音乐原貌。";
    }
    return "现在保留原声；回到工作时，为思考让位。";
}

std::string_view workflowStateText(WorkflowState state) {
    switch (state) {
    case WorkflowState::unknown: return "等待 Codex 事件";
    case WorkflowState::awaitingHumanInput: return "等待人类输入";
    case WorkflowState::aiWorking: return "AI 工作中";
    case WorkflowState::needsPermission: return "需要权限";
    case WorkflowState::needsAnswer: return "等待回答（取消后保持认知空间）";
    case WorkflowState::handoffToHuman: return "交还给人";
    }
    return {};
}

std::string foregroundSessionDescription(const SoundDecisionInputs& in) {
    if (in.foregroundSession) {
        return language::composeText("前台 session：…%1$@ · %2$@", {lastSix(in.foregroundSession->sessionId),
                                                                workflowStateText(in.foregroundSession->workflowState)});
    }
    const std::string application = in.foregroundApplication.value_or("");
    // Has to come before the work application test: Codex Desktop and the observable applications
    // are in that list as well, and would get the general sentence instead of the one about
    // observed AI work.
    if (in.foregroundApplication && (application == kCodexDesktopApplication || isObservableApplication(application))) {
        return foregroundAppHasAIWork(in) ? "前台：按应用判断 · 本应用有 AI 工作；未定位具体标签"
                                          : "前台：按应用判断 · 未观察到本应用有 AI 工作；不代表已确认全部空闲";
    }
    if (in.foregroundApplication && (isWorkApplication(application) || application.starts_with(kJetBrainsPrefix))) {
        return "前台：工作应用默认 C · 未确认具体会话";
    }
    return in.focusedTerminalHasUnboundCodex ? "前台 Codex：已发现 · 等待 session 事件" : "前台 session：未识别";
}

std::string lastSix(std::string_view id) {
    // Walk back over six scalars; continuation bytes (10xxxxxx) belong to the scalar before them.
    std::size_t start = id.size();
    // Each round steps back one whole scalar, so the cut never falls inside a UTF-8 sequence. For
    // "xé12345" (8 bytes) five rounds reach offset 3; the sixth passes the continuation byte at 2
    // and stops at 1, giving "é12345".
    for (int scalars = 0; scalars < 6 && start > 0; ++scalars) {
        do {
            --start;
        } while (start > 0 && (static_cast<unsigned char>(id[start]) & 0xC0) == 0x80);
    }
    return std::string(id.substr(start));
}

// Both awaitingHumanInput and handoffToHuman become ready, so the handoff policy cannot tell them
// apart by state.
handoff::GlobalHandoffPolicy::Agent handoffAgent(const activity::CodexSessionState& session) {
    using State = handoff::GlobalHandoffPolicy::State;
    State state = State::unknown;
    switch (session.workflowState) {
    case WorkflowState::unknown: state = State::unknown; break;
    case WorkflowState::awaitingHumanInput: state = State::ready; break;
    case WorkflowState::aiWorking: state = State::working; break;
    case WorkflowState::needsPermission: state = State::permission; break;
    case WorkflowState::needsAnswer: state = State::question; break;
    case WorkflowState::handoffToHuman: state = State::ready; break;
    }
    const std::string name = session.agentKind == activity::AgentKind::claudeCode ? "Claude Code" : "Codex";
    return {session.sessionId,
            name + " …" + lastSix(session.sessionId),
            activity::resolvedTerminalApplicationId(session),
            session.terminalSurfaceId,
            state,
            std::nullopt,
            std::nullopt};
}

handoff::GlobalHandoffPolicy::Agent handoffAgent(const activity::CursorTurnState& turn,
                                                 std::optional<std::string> handoffToken) {
    using State = handoff::GlobalHandoffPolicy::State;
    State state = State::unknown;
    switch (turn.phase) {
    case activity::CursorTurnPhase::working: state = State::working; break;
    // A failed turn counts as ready just like a completed one, while a cancelled turn is reported
    // as unknown.
    case activity::CursorTurnPhase::completed:
    case activity::CursorTurnPhase::failed: state = State::ready; break;
    case activity::CursorTurnPhase::cancelled:
    case activity::CursorTurnPhase::unknown: state = State::unknown; break;
    }
    return {turn.session,    "Cursor …" + lastSix(turn.session), std::string(kCursorApplication), std::nullopt, state,
            std::nullopt, std::move(handoffToken)};
}

void sortAgents(std::vector<handoff::GlobalHandoffPolicy::Agent>& agents) {
    std::ranges::stable_sort(agents, {}, &handoff::GlobalHandoffPolicy::Agent::id);
}

}  // namespace quorvin::controller
