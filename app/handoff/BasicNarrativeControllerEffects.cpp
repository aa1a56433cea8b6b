// The active side of the handoff coordinator: the monitor loop, one tick, carrying out an effect
// (pause or resume through the now-playing helper, bringing the media application forward, taking
// the user to the agent), and the banner's and the menu's commands.
#include "app/handoff/BasicNarrativeController.h"

#include "app/handoff/ProtectedMediaApplications.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace quorvin::handoff {
namespace {

using State = GlobalHandoffPolicy::State;

std::string lastSix(const std::string& id) { return id.size() <= 6 ? id : id.substr(id.size() - 6); }

}  // namespace

QCoro::Task<> BasicNarrativeController::runMonitor(std::shared_ptr<MonitorToken> token,
                                                   std::optional<Effect> initialEffect,
                                                   std::shared_ptr<TakenAgent> taken, std::uint64_t generation,
                                                   std::optional<std::string> owner) {
    QPointer<BasicNarrativeController> self(this);
    if (initialEffect) {
        while ((m_busy || m_manualCommandInFlight) && m_generation == generation) {
            co_await m_deps.sleep(kBusyPollSeconds);
            if (!self || token->cancelled || !m_enabled) co_return;
        }
        if (token->cancelled) co_return;
        // A new generation meanwhile (switched, asleep) has dropped or given back `taken` already.
        if (m_generation == generation) {
            co_await perform(*initialEffect, owner, false, std::move(taken));
            if (!self) co_return;
        }
    }
    while (self && !token->cancelled && m_enabled) {
        co_await tick();
        if (!self || token->cancelled) co_return;
        co_await m_deps.sleep(secondsToNextTick());
    }
}

double BasicNarrativeController::secondsToNextTick() const {
    const auto& machine = m_automatic;
    // A countdown that is held (the banner opening, the pointer on it) ends no sooner than a tick.
    if (!machine.countdown || !machine.lastTime || m_hovering || m_reminder->isOpening()) return kTickSeconds;
    // Its end, rounded up to the millisecond, so that tick finds it run out.
    const double left = *machine.lastTime + machine.remaining - m_deps.clock();
    return std::clamp(std::ceil(left * 1000.0) / 1000.0, kShortestTickWaitSeconds, kTickSeconds);
}

void BasicNarrativeController::agentsChanged() {
    if (!m_monitor || m_lookPending) return;
    m_lookPending = true;
    lookSoon();
}

QCoro::Task<> BasicNarrativeController::lookSoon() {
    QPointer<BasicNarrativeController> self(this);
    // A turn of its own, after the change has been applied everywhere. A tick still under way (an
    // effect) makes this one return at once; the monitor's own rhythm stays as it was.
    co_await m_deps.sleep(0);
    if (!self) co_return;
    m_lookPending = false;
    if (m_monitor && !m_monitor->cancelled) co_await tick();
}

QCoro::Task<> BasicNarrativeController::tick() {
    QPointer<BasicNarrativeController> self(this);
    if (!m_enabled || m_experiencePreviewActive || m_busy || m_manualCommandInFlight) {
        refreshPresentation();
        co_return;
    }
    const auto agents = m_agents();
    const auto foreground = m_foreground();

    if (m_handoffFailureTargetID) {
        const auto target = std::find_if(agents.begin(), agents.end(),
                                         [&](const Agent& agent) { return agent.id == *m_handoffFailureTargetID; });
        const bool expired = target == agents.end() || target->state == State::working ||
                             (target->state != State::unknown && foreground == m_handoffFailureTargetID);
        if (expired) {
            publishHandoffFailure(std::nullopt);
            m_handoffFailureTargetID.reset();
        }
    }

    const auto target = currentMediaTarget();
    if (m_mediaFailure && m_failureTargetAtCreation != target) publishMediaFailure(std::nullopt);

    if (m_automatic.countdown && m_automatic.countdown->isVideo() && !(target && target == m_videoCountdownOwner)) {
        m_automatic.clearCountdown();
        m_videoCountdownOwner.reset();
    }

    if (m_manualAgentSnapshot) {
        if (*m_manualAgentSnapshot == agentSnapshot(m_agents())) {
            refreshPresentation();
            co_return;
        }
        m_manualAgentSnapshot.reset();
        // No countdown ran while the user had control, so the quiet stretch is no stall: measure
        // from here, or the change that ended manual mode would be deferred as if after a sleep.
        m_automatic.lastTime.reset();
    }

    const double now = m_deps.clock();
    const bool locked = m_suspended || m_deps.screenLocked();
    const bool paused = m_hovering || m_reminder->isOpening();
    std::optional<AutomaticHandoff> beforeTake;
    const auto effect = m_automatic.update(agents, foreground, m_mode, locked, paused, now,
                                           target.has_value(), &beforeTake);

    if (m_automatic.countdown && m_automatic.countdown->isVideo() && !m_videoCountdownOwner) m_videoCountdownOwner = target;
    const auto expectedOwner = m_videoCountdownOwner;
    if (!m_automatic.countdown || m_automatic.countdown->isHuman()) m_videoCountdownOwner.reset();

    syncPresentation();
    if (!effect) co_return;
    // The countdown's end, and the user at the waiting agent, take their agent as the banner's
    // confirm does: a lock before the handoff is done gives it back.
    auto taken = beforeTake ? recordTaken(*effect, std::move(*beforeTake)) : nullptr;
    co_await perform(*effect, expectedOwner, false, std::move(taken));
}

QCoro::Task<> BasicNarrativeController::perform(Effect effect, std::optional<std::string> expectedOwner,
                                                bool confirming, std::shared_ptr<TakenAgent> taken) {
    QPointer<BasicNarrativeController> self(this);
    if (!m_enabled || m_experiencePreviewActive || m_busy || m_manualCommandInFlight || m_suspended ||
        m_deps.screenLocked()) {
        endTaken(taken, m_enabled && lockedNow());
        co_return;
    }

    publishMediaCommandStatus(std::nullopt);
    m_busy = true;
    const auto generation = m_generation;
    const auto mode = m_mode;
    bool notify = true;
    // `busy` falls back on every way out, also when this object is gone meanwhile. A lock or a
    // sleep ends the effect early; the agent it took and did not reach waits again.
    const auto release = [&] {
        if (!self) return;
        m_busy = false;
        endTaken(taken, m_enabled && m_generation == generation && lockedNow());
    };

    if (mode != MediaMode::music) {
        const auto observation = co_await m_deps.readMedia(m_deps.helper);
        if (!self) co_return;
        if (!m_enabled || m_generation != generation || m_suspended || m_deps.screenLocked()) {
            release();
            co_return;
        }
        if (!isStillValid(effect)) {
            publishStatus(kStatusStale);
            release();
            co_return;
        }
        const bool usable = observation && observation->available && !observation->bundleIdentifier.empty();
        const std::string owner = usable ? observation->owner() : std::string();
        const auto command = effect.kind == Effect::Kind::human ? MediaCommandAction::pause : MediaCommandAction::play;
        if (!usable || m_exclusions().contains(owner) || isProtectedMediaApplication(owner)) {
            publishStatus(kStatusNoMedia);
            if (confirming && effect.kind == Effect::Kind::ai && effect.bringMediaForward)
                recordMediaFailure(MediaCommandAction::play, MediaCommandFailure::Reason::sourceChanged, expectedOwner);
            notify = false;
        } else {
            if (effect.kind == Effect::Kind::ai && effect.bringMediaForward) {
                const auto target = currentMediaTarget();
                if (!expectedOwner || *expectedOwner != owner || !target || *target != *expectedOwner) {
                    if (confirming)
                        recordMediaFailure(MediaCommandAction::play, MediaCommandFailure::Reason::sourceChanged,
                                           expectedOwner);
                    publishStatus(kStatusTargetChanged);
                    release();
                    co_return;
                }
                const bool activated = co_await m_deps.activateMediaApplication(owner);
                if (!self) co_return;
                if (!m_enabled || m_generation != generation) {
                    release();
                    co_return;
                }
                if (!activated) {
                    publishStatus(kStatusActivationRefused);
                    recordMediaFailure(MediaCommandAction::play, MediaCommandFailure::Reason::applicationUnavailable,
                                       owner);
                    release();
                    co_return;
                }
            }
            const std::string word(toRaw(command));
            const bool sent = co_await m_deps.send(word, observation->bundleIdentifier, m_deps.helper);
            if (!self) co_return;
            if (!m_enabled || m_generation != generation) {
                release();
                co_return;
            }
            if (sent) {
                publishStatus(effect.kind == Effect::Kind::ai ? kStatusResumeSent : kStatusPauseSent);
                publishMediaFailure(std::nullopt);
            } else {
                publishStatus(kStatusCommandNotSent);
                recordMediaFailure(command, MediaCommandFailure::Reason::commandNotSent, owner);
            }
            notify = sent;
        }
    }
    co_await performHumanTail(std::move(effect), generation, notify, taken);
    release();
}

QCoro::Task<> BasicNarrativeController::performHumanTail(Effect effect, std::uint64_t generation, bool notify,
                                                         std::shared_ptr<TakenAgent> taken) {
    QPointer<BasicNarrativeController> self(this);
    const auto current = [&] { return self && m_enabled && m_generation == generation; };
    if (!current() || m_suspended || m_deps.screenLocked() || !isStillValid(effect)) co_return;
    if (effect.kind == Effect::Kind::ai) co_return;

    if (effect.agent && effect.navigate) {
        const auto agent = *effect.agent;
        publishHandoffFailure(std::nullopt);
        m_handoffFailureTargetID.reset();
        endTaken(taken, false);  // the handoff reaches the user; whatever comes now, it happened
        const bool accepted = co_await m_deps.navigateToAgent(agent);
        if (!self) co_return;
        if (m_deps.presentsReminders())
            logLine(QStringLiteral("工作窗口导航 session=…%1 accepted=%2")
                        .arg(QString::fromStdString(lastSix(agent.id)), accepted ? "1" : "0"));
        if (!current()) co_return;
        if (accepted) {
            publishStatus(kStatusNavigated);
        } else {
            publishStatus(kStatusNavigationRefused);
            publishHandoffFailure(kHandoffFailureNote);
            m_handoffFailureTargetID = agent.id;
        }
        if (notify && accepted && current() && isStillValid(effect)) m_onHumanHandoff(agent.id);
        co_return;
    }
    if (notify && current() && isStillValid(effect))
        m_onHumanHandoff(effect.agent ? std::optional<std::string>(effect.agent->id) : std::nullopt);
}

bool BasicNarrativeController::isStillValid(const Effect& effect) const {
    const auto agents = m_agents();
    const auto working = [](const Agent& agent) { return agent.state == State::working; };
    if (effect.kind == Effect::Kind::ai) return std::any_of(agents.begin(), agents.end(), working);
    if (!effect.agent) return std::none_of(agents.begin(), agents.end(), working);
    return std::any_of(agents.begin(), agents.end(), [&](const Agent& agent) {
        if (agent.id != effect.agent->id) return false;
        return agent.state == State::ready || agent.state == State::permission || agent.state == State::question ||
               (agent.state == State::working && agent.questionToken.has_value());
    });
}

void BasicNarrativeController::remindLater() {
    if (m_deps.presentsReminders()) logLine(QStringLiteral("用户选择稍后，仅取消当前交接"));
    m_automatic.clearCountdown();
    m_videoCountdownOwner.reset();
    setHovering(false);
    syncPresentation();
    publishStatus(kStatusLater);
}

QCoro::Task<> BasicNarrativeController::performLater(Effect effect, std::optional<std::string> owner,
                                                     bool confirming, std::uint64_t generation,
                                                     std::shared_ptr<TakenAgent> taken) {
    QPointer<BasicNarrativeController> self(this);
    co_await m_deps.sleep(0);  // a task of its own, after the caller's turn
    // The agent has already left the queue, so the user's choice must not meet a closed door: an
    // effect a tick started meanwhile, or a manual command, is waited for, as the monitor's first
    // effect waits. A new generation (switched off, asleep, another mode, the user's own command)
    // drops it; a lock or a sleep gives the agent back to the queue.
    while (self && (m_busy || m_manualCommandInFlight) && m_generation == generation && !lockedNow())
        co_await m_deps.sleep(kBusyPollSeconds);
    if (!self) co_return;
    // A lock stops every handoff; the agent it took is then still waiting, as if never taken.
    if (m_generation != generation || lockedNow()) {
        endTaken(taken, m_generation == generation);
        co_return;
    }
    co_await perform(std::move(effect), std::move(owner), confirming, std::move(taken));
}

std::shared_ptr<BasicNarrativeController::TakenAgent> BasicNarrativeController::recordTaken(
    const Effect& effect, AutomaticHandoff before) {
    if (!effect.agent) return nullptr;  // the return to the media takes nobody
    auto taken = std::make_shared<TakenAgent>(TakenAgent{*effect.agent, std::move(before)});
    m_takenAgents.push_back(taken);
    return taken;
}

void BasicNarrativeController::endTaken(const std::shared_ptr<TakenAgent>& taken, bool stoppedByLock) {
    const auto found = std::find(m_takenAgents.begin(), m_takenAgents.end(), taken);
    if (!taken || found == m_takenAgents.end()) return;
    if (stoppedByLock) {
        // A handoff that took its agent after this one saw this agent handled; given back later, it
        // must leave the desk as it was before this take as well, not with this agent handled again.
        for (auto later = std::next(found); later != m_takenAgents.end(); ++later)
            (*later)->before.giveBack(taken->agent, taken->before);
    }
    m_takenAgents.erase(found);
    if (!stoppedByLock) return;
    m_automatic.giveBack(taken->agent, taken->before);
    syncPresentation();
}

void BasicNarrativeController::confirmHandoff() {
    if (!m_enabled || m_busy) return;
    const auto owner = m_videoCountdownOwner;
    if (m_automatic.countdown && m_automatic.countdown->isVideo()) {
        const auto target = currentMediaTarget();
        if (!owner || !target || *owner != *target) {
            recordMediaFailure(MediaCommandAction::play, MediaCommandFailure::Reason::sourceChanged, owner);
            m_automatic.clearCountdown();
            m_videoCountdownOwner.reset();
            syncPresentation();
            return;
        }
    }
    auto before = m_automatic;
    auto effect = m_automatic.completeCountdown();
    if (!effect) return;
    m_videoCountdownOwner.reset();
    const auto generation = m_generation;
    setHovering(false);
    syncPresentation();
    auto taken = recordTaken(*effect, std::move(before));
    performLater(std::move(*effect), owner, true, generation, std::move(taken));
}

void BasicNarrativeController::handOff(const std::string& id) {
    if (!m_enabled || m_busy) return;
    auto before = m_automatic;
    auto effect = m_automatic.handOff(id);
    if (!effect) return;
    m_videoCountdownOwner.reset();
    const auto generation = m_generation;
    syncPresentation();
    auto taken = recordTaken(*effect, std::move(before));
    performLater(std::move(*effect), std::nullopt, false, generation, std::move(taken));
}

}  // namespace quorvin::handoff
