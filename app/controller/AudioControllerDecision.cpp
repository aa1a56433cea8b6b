// The sound decision and the foreground bookkeeping: each foreground probe becomes the published
// frontmost application, focused terminal and bound session; then the keep-awake evidence and the
// sound treatment are recomputed.
#include "app/controller/AudioController.h"

#include <algorithm>

#include "app/controller/SoundDecision.h"
#include "app/support/ApplicationAliases.h"
#include "app/terminals/GhosttyForegroundMonitor.h"
#include "app/terminals/TerminalWindowSearch.h"

namespace quorvin::controller {
namespace {

// An empty string and a missing value count as the same thing here: "" becomes nullopt, so callers
// can test presence instead of emptiness. qtText goes the other way, turning nullopt back into an
// empty QString for the published properties.
std::optional<std::string> optionalText(const QString& value) {
    if (value.isEmpty()) return std::nullopt;
    return value.toStdString();
}

QString qtText(const std::optional<std::string>& value) { return value ? QString::fromStdString(*value) : QString(); }

}  // namespace

// The frontmost application has to be published before refreshForegroundState runs, because that
// method takes only the surface as an argument and reads the application back from
// m_foregroundApplicationBundleID. In the reverse order the new surface would be looked up under
// the previous application.
void AudioController::handleForegroundProbe(const terminals::ForegroundProbeResult& result) {
    publish(m_foregroundProbeDiagnostic, QString::fromStdString(result.diagnostic),
            &AudioController::foregroundProbeDiagnosticChanged);
    if (publish(m_foregroundApplicationBundleID, qtText(result.frontmostBundleID),
                &AudioController::foregroundApplicationBundleIDChanged)) {
        // The descriptions depend on the frontmost application, so they are brought up to date at
        // once. The recomputation at the end of refreshForegroundState checks them again and emits
        // only if the session data changed them further.
        emitDerivedTextsIfChanged();
    }
    refreshForegroundState(result.surfaceID);
}

// No new probe result comes with this call, so the last published surface is fed back in. That
// lets a terminal already in focus switch its unbound Codex flag as soon as the set of discovered
// terminals changes.
void AudioController::handleDiscoveredCodexTerminals(const std::set<std::string>& terminalIDs) {
    if (terminalIDs == m_discoveredCodexTerminalIDs) return;
    m_discoveredCodexTerminalIDs = terminalIDs;
    refreshForegroundState(optionalText(m_focusedTerminalSurfaceID));
}

// Collecting into a std::set removes duplicates and fixes the order, so refreshForegroundState can
// compare the vector with the previous one and see only real differences. The application is part
// of the entry: a device known from a session with application A and also discovered on its own
// appears twice, once with A and once with nullopt.
std::vector<AudioController::TerminalDevice> AudioController::knownTerminalDevices() const {
    std::set<TerminalDevice> devices;
    for (const auto& [id, session] : m_sessionRegistry.sessions()) {
        if (session.terminalSurfaceId && terminals::isTerminalDevicePath(*session.terminalSurfaceId))
            devices.emplace(*session.terminalSurfaceId, activity::resolvedTerminalApplicationId(session));
    }
    for (const auto& terminal : m_discoveredCodexTerminalIDs)
        if (terminals::isTerminalDevicePath(terminal)) devices.emplace(terminal, std::nullopt);
    return {devices.begin(), devices.end()};
}

void AudioController::refreshForegroundState(const std::optional<std::string>& surfaceID) {
    // Runs ahead of the registry reads below, so the device list, the session lookup and the
    // recomputed states all work from the registry as it stands after expiry.
    expireRestoredSessions();
    // A terminal that became known (a session's first event, Codex found running) may be the one in
    // front already: the monitor looks again now rather than at its next trigger; after this turn,
    // as its probe may answer at once, into this very bookkeeping.
    if (auto devices = knownTerminalDevices(); devices != m_probedTerminalDevices) {
        // Stored before the refresh is queued: when the resulting probe comes back through this
        // method with the same devices, the comparison is equal and no further refresh is queued.
        // Without this, each probe would trigger the next.
        m_probedTerminalDevices = std::move(devices);
        if (auto* monitor = m_foregroundMonitor.get())
            QMetaObject::invokeMethod(monitor, [monitor] { monitor->refresh(); }, Qt::QueuedConnection);
    }
    publish(m_focusedTerminalSurfaceID, qtText(surfaceID), &AudioController::focusedTerminalSurfaceIDChanged);
    std::optional<activity::CodexSessionState> session;
    bool unboundCodex = false;
    // With no surface, the session stays empty and the flag false, so the publishes below clear
    // whatever the previously focused terminal had set.
    if (surfaceID) {
        // Sessions name their terminal application by its listed identifier; the desktop names the
        // frontmost one by its Linux identity.
        std::optional<std::string> application = optionalText(m_foregroundApplicationBundleID);
        if (application) application = support::listedApplicationIdentifier(*application);
        session = m_sessionRegistry.session(*surfaceID, application);
        // A bound session wins over discovery, so the mapped and unbound flags are never both
        // true. Both are false for a terminal that has neither a session nor a discovered Codex.
        unboundCodex = !session && m_discoveredCodexTerminalIDs.contains(*surfaceID);
    }
    publish(m_foregroundSession, session, &AudioController::foregroundSessionChanged);
    publish(m_focusedTerminalIsMapped, session.has_value(), &AudioController::focusedTerminalIsMappedChanged);
    publish(m_focusedTerminalHasUnboundCodex, unboundCodex, &AudioController::focusedTerminalHasUnboundCodexChanged);
    // Reached even when nothing about the focus changed, since expiry may have altered the
    // sessions that the evidence is built from.
    recomputeSoundState();
}

void AudioController::recomputeSoundState() {
    std::vector<activity::WorkflowState> states;
    for (const auto& [id, session] : m_sessionRegistry.sessions()) states.push_back(session.workflowState);
    std::optional<activity::DesktopExperimentResult> desktop;
    // While the experiment is off, the evidence gets nullopt rather than the result still held in
    // the member. Cursor turns are treated alike, with an empty list standing in for them.
    if (m_desktopExperimentEnabled) desktop = m_desktopExperimentResult;
    const auto evidence = AIWorkSleepEvidence::from(
        states, desktop, m_cursorIntegrationEnabled ? m_cursorStates : std::vector<activity::CursorTurnState>{});
    publish(m_aiWorkSleepEvidence, evidence, &AudioController::aiWorkSleepEvidenceChanged);
    // Turning assistance off stops only the sound treatment; the evidence, the texts and the
    // connection overview are still kept current.
    if (m_assistanceEnabled) applySnapshot(evaluateSnapshot());
    emitDerivedTextsIfChanged();
    // The agents' states changed with the sessions that led here.
    refreshConnectionOverview();
}

// The decision's inputs as they stand; the frontmost identity is mapped onto the lists' ids.
static SoundDecisionInputs decisionInputs(const AudioController& controller) {
    // Sound choice and description texts all draw on this one function, so they are judged from
    // the same inputs.
    SoundDecisionInputs in;
    in.musicModeEnabled = controller.musicModeEnabled();
    in.blockedSessionCount = controller.blockedSessionCount();
    in.sessionAwaitingAnswer = !controller.sessionRegistry().sessionIdsAwaitingAnswer().empty();
    in.foregroundSession = controller.foregroundSession();
    if (!controller.foregroundApplicationBundleID().isEmpty()) {
        in.foregroundApplication =
            support::listedApplicationIdentifier(controller.foregroundApplicationBundleID().toStdString());
    }
    in.focusedTerminalHasUnboundCodex = controller.focusedTerminalHasUnboundCodex();
    in.desktopExperimentEnabled = controller.desktopExperimentEnabled();
    in.desktopWorking = controller.desktopExperimentResult().working;
    in.cursorIntegrationEnabled = controller.cursorIntegrationEnabled();
    in.cursorTurnWorking = std::ranges::any_of(controller.cursorStates(), [](const activity::CursorTurnState& turn) {
        return turn.phase == activity::CursorTurnPhase::working;
    });
    std::vector<activity::CodexSessionState> sessions;
    for (const auto& [id, session] : controller.sessionRegistry().sessions()) sessions.push_back(session);
    in.foregroundApplicationHasWorkingSession =
        foregroundApplicationHasWorkingSession(in.foregroundApplication, std::move(sessions));
    in.selectedSnapshot = controller.selectedSnapshot();
    return in;
}

// The controller:: qualifier is required: inside the class the plain name finds this member first
// and hides the free function. The same holds for the wrappers below.
sound::AudioSnapshot AudioController::evaluateSnapshot() const { return controller::evaluateSnapshot(decisionInputs(*this)); }

bool AudioController::foregroundAppHasAIWork() const { return controller::foregroundAppHasAIWork(decisionInputs(*this)); }

std::string AudioController::snapshotDescription() const {
    return controller::snapshotDescription(decisionInputs(*this));
}

std::string AudioController::foregroundSessionDescription() const {
    return controller::foregroundSessionDescription(decisionInputs(*this));
}

void AudioController::emitDerivedTextsIfChanged() {
    auto foreground = foregroundSessionDescription();
    if (foreground != m_lastForegroundSessionDescription) {
        // Cached before the signal goes out, so a slot that leads back here finds the text equal
        // and does not emit it again.
        m_lastForegroundSessionDescription = std::move(foreground);
        emit foregroundSessionDescriptionChanged();
    }
    auto sentence = snapshotDescription();
    if (sentence != m_lastSnapshotDescription) {
        m_lastSnapshotDescription = std::move(sentence);
        emit snapshotDescriptionChanged();
    }
}

QVariantList AudioController::handoffAgents() const {
    using State = handoff::GlobalHandoffPolicy::State;
    QVariantList list;
    for (const auto& agent : handoffAgentList()) {
        // Doubles as the fallback for a state that matches no case.
        const char* state = "unknown";
        switch (agent.state) {
        case State::working: state = "working"; break;
        case State::ready: state = "ready"; break;
        case State::permission: state = "permission"; break;
        case State::question: state = "question"; break;
        case State::unknown: break;
        }
        QVariantMap value{{"id", QString::fromStdString(agent.id)},
                          {"label", QString::fromStdString(agent.label)},
                          {"state", QString::fromLatin1(state)}};
        // Absent values leave their key out of the map altogether, so readers must test for the
        // key rather than for an empty string.
        const auto optional = [&value](const char* key, const std::optional<std::string>& text) {
            if (text) value.insert(QString::fromLatin1(key), QString::fromStdString(*text));
        };
        optional("application", agent.application);
        optional("terminal", agent.terminal);
        optional("questionToken", agent.questionToken);
        optional("handoffToken", agent.handoffToken);
        list.append(value);
    }
    return list;
}

std::vector<handoff::GlobalHandoffPolicy::Agent> AudioController::handoffAgentList() const {
    std::vector<handoff::GlobalHandoffPolicy::Agent> agents;
    for (const auto& [id, session] : m_sessionRegistry.sessions()) agents.push_back(handoffAgent(session));
    if (m_desktopExperimentEnabled) {
        agents.insert(agents.end(), m_narrativeDesktopAgents.begin(), m_narrativeDesktopAgents.end());
    }
    if (m_cursorIntegrationEnabled) {
        for (const auto& turn : m_cursorStates) agents.push_back(handoffAgent(turn));
    }
    // Sorting comes last, once sessions, desktop agents and Cursor turns are merged, so it covers
    // the whole list and not each source separately.
    sortAgents(agents);
    return agents;
}

handoff::GlobalHandoffPolicy::Agent AudioController::handoffAgent(const activity::CodexSessionState& session) const {
    return controller::handoffAgent(session);
}

handoff::GlobalHandoffPolicy::Agent AudioController::handoffAgent(const activity::CursorTurnState& turn) const {
    const auto token = m_cursorHandoffs.find(turn.session);
    // The explicit std::optional is needed because nullopt and a plain string share no common type
    // for the conditional.
    return controller::handoffAgent(turn, token == m_cursorHandoffs.end() ? std::nullopt
                                                                          : std::optional<std::string>(token->second));
}

}  // namespace quorvin::controller
