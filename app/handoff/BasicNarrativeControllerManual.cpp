// The user's own play and pause from the menu. It takes precedence over the automatic handoff:
// a new generation, the machine reset against the current agents, and manual mode until they change.
#include "app/handoff/BasicNarrativeController.h"

#include "app/handoff/ProtectedMediaApplications.h"

#include <QUuid>

namespace quorvin::handoff {

void BasicNarrativeController::sendManualMediaCommand(const QString& command, const QString& owner) {
    sendManualMediaCommand(command.toStdString(), owner.toStdString());
}

// Both strings come by value because the coroutine outlives its caller's temporaries. An unknown
// command word, an empty owner, a lock or a command already in flight ends it before anything is
// published.
QCoro::Task<> BasicNarrativeController::sendManualMediaCommand(std::string command, std::string owner) {
    QPointer<BasicNarrativeController> self(this);
    const auto action = mediaCommandActionFromRaw(command);
    if (!action) co_return;
    if (owner.empty() || m_manualCommandInFlight || m_suspended || m_deps.screenLocked()) co_return;

    const auto requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    // An effect already under way sees the changed number at its next check and stops. The copy is
    // taken after the change, or stale() below would hold from the start.
    newGeneration();
    const auto generation = m_generation;
    publishMediaFailure(std::nullopt);
    publishManualMediaFeedback(ManualMediaFeedback{*action, ManualMediaFeedback::Phase::sending, requestID});
    // tick() leaves the machine alone while the agents still match this snapshot, so no automatic
    // handoff undoes the user's choice meanwhile.
    m_manualAgentSnapshot = agentSnapshot();

    const auto agents = m_agents();
    const double now = m_deps.clock();
    m_automatic.clearCountdown();
    m_automatic.policy.update(agents, now);
    m_automatic.lastTime = now;
    // Needs anyWorking as the policy update above has just set it: one agent working leaves lastAI
    // empty, none working makes it false.
    m_automatic.lastAI = m_automatic.policy.anyWorking ? std::nullopt : std::optional<bool>(false);
    m_automatic.resumeSuppressed = false;
    m_videoCountdownOwner.reset();
    syncPresentation();

    publishManualCommandInFlight(true);
    const auto stale = [&] { return m_generation != generation || m_suspended || m_deps.screenLocked(); };

    // A perform() still under way may be waiting on the helper; it lowers m_busy on its way out,
    // so the two commands do not overlap.
    while (m_busy) {
        co_await m_deps.sleep(kBusyPollSeconds);
        if (!self) co_return;
        if (stale()) {
            finishManualCommand(requestID);
            co_return;
        }
    }
    const auto observation = co_await m_deps.readMedia(m_deps.helper);
    if (!self) co_return;
    if (stale()) {
        finishManualCommand(requestID);
        co_return;
    }
    if (!observation || !observation->available || observation->owner() != owner || m_exclusions().contains(owner) ||
        isProtectedMediaApplication(owner)) {
        publishMediaCommandStatus(kManualSourceChanged);
        recordMediaFailure(*action, MediaCommandFailure::Reason::sourceChanged, owner);
        finishManualCommand(requestID);
        co_return;
    }
    const bool accepted = co_await m_deps.send(command, observation->bundleIdentifier, m_deps.helper);
    if (!self) co_return;
    // The command has already gone out, so a lock no longer matters here; a newer generation still
    // withholds the result.
    if (m_generation != generation) {
        finishManualCommand(requestID);
        co_return;
    }
    if (accepted) {
        publishMediaCommandStatus(*action == MediaCommandAction::play ? kManualPlaySent : kManualPauseSent);
        publishManualMediaFeedback(ManualMediaFeedback{*action, ManualMediaFeedback::Phase::submitted, requestID});
    } else {
        publishMediaCommandStatus(kManualNotSent);
        recordMediaFailure(*action, MediaCommandFailure::Reason::commandNotSent, owner);
    }
    publishStatus(kStatusManual);
    finishManualCommand(requestID);
}

// Lowers the in-flight flag, then clears the feedback if it is still this request's and still
// sending, so a submitted notice stays up.
void BasicNarrativeController::finishManualCommand(const std::string& requestID) {
    publishManualCommandInFlight(false);
    if (m_manualMediaFeedback && m_manualMediaFeedback->requestID == requestID &&
        m_manualMediaFeedback->phase == ManualMediaFeedback::Phase::sending)
        publishManualMediaFeedback(std::nullopt);
}

}  // namespace quorvin::handoff
