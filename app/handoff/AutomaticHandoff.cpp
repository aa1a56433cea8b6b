/*
 * Advances the handoff between human and AI one step at a time, around an agent queue held in the
 * policy. A step first refreshes the policy, then drops countdowns whose reason has gone, then
 * takes an agent the user is already at, and only then starts a countdown, announces a turn or
 * lets time run. Skipped agents stay queued but are remembered as deferred, which keeps them from
 * raising a countdown again. A take that is not carried out is undone from a copy of the machine
 * made just before it.
 */
#include "app/handoff/AutomaticHandoff.h"

#include <algorithm>
#include <cmath>

namespace quorvin::handoff {
namespace {

using State = GlobalHandoffPolicy::State;
using Agent = GlobalHandoffPolicy::Agent;

bool waitsForHuman(State state) {
    return state == State::ready || state == State::permission || state == State::question;
}

}  // namespace

// The policy sees the agents before its queue is emptied, so a later update with the same agents
// is no news to it. When somebody is working, lastAI stays unset and the AI's turn can still be
// announced.
AutomaticHandoff AutomaticHandoff::primed(const std::vector<Agent>& agents, double now) {
    AutomaticHandoff machine;
    machine.policy.update(agents, now);
    machine.policy.pending.clear();
    if (!machine.policy.anyWorking) machine.lastAI = false;
    return machine;
}

// Compares the whole record, not just the id: an agent that queues again with changed details no
// longer matches its deferred entry and may raise a new countdown.
bool AutomaticHandoff::isPending(const Agent& record) const {
    return std::find(policy.pending.begin(), policy.pending.end(), record) != policy.pending.end();
}

void AutomaticHandoff::giveDeskToHuman() {
    humanOwned = true;
    lastAI = false;
    resumeSuppressed = false;
}

std::optional<AutomaticHandoff::Effect> AutomaticHandoff::update(const std::vector<Agent>& agents,
                                                                 const std::optional<std::string>& foreground,
                                                                 MediaMode mode, bool locked, bool paused, double now,
                                                                 bool hasMediaTarget,
                                                                 std::optional<AutomaticHandoff>* beforeTake) {
    double elapsed = lastTime ? now - *lastTime : 0.0;
    // Written as a negated comparison because a NaN fails every comparison and would slip through
    // `elapsed < 0.0`.
    if (!(elapsed >= 0.0)) elapsed = 0.0;  // negative or not a number
    lastTime = now;

    const bool wasHandling = policy.handling.has_value();
    policy.update(agents, now);

    std::erase_if(deferred, [&](const auto& entry) { return !isPending(entry.second); });

    // A gap of exactly 5 s still counts as continuous. Past that, or while locked, the queue is
    // deferred as a whole, so nobody who waited through the gap gets a countdown afterwards.
    if (!std::isfinite(now) || elapsed > kMaximumStepGapSeconds || locked) {
        clearCountdown();
        for (const Agent& agent : policy.pending) deferred.insert_or_assign(agent.id, agent);
        return std::nullopt;
    }

    if (wasHandling && !policy.handling) humanOwned = false;

    // Countdowns whose reason has gone.
    if (countdown && countdown->isHuman() && !isPending(*countdown->agent)) {
        countdown.reset();
        remaining = 0.0;
    }
    if (countdown && countdown->isVideo()) {
        // True for an empty queue as well: a return to the video goes on only while no waiting
        // agent could still claim a countdown.
        const bool allDeferred = std::all_of(policy.pending.begin(), policy.pending.end(),
                                             [&](const Agent& agent) { return deferred.contains(agent.id); });
        if (!(policy.anyWorking && !policy.handling && allDeferred)) {
            countdown.reset();
            remaining = 0.0;
        } else if (!hasMediaTarget) {
            // Unlike the plain reset above, this also sets resumeSuppressed, so the countdown does
            // not start again as soon as a media target reappears.
            clearCountdown();
        }
    }

    // The user is at a waiting agent.
    std::optional<Agent> foregroundAgent;
    if (foreground) {
        const auto found = std::find_if(agents.begin(), agents.end(), [&](const Agent& agent) {
            return agent.id == *foreground && waitsForHuman(agent.state);
        });
        if (found != agents.end()) foregroundAgent = *found;
    }
    // The handled agent held while missing from a list is still the one the user looks at: its
    // return is not the user coming to it again.
    const bool heldAbsent = !foregroundAgent && viewedForeground && policy.handlingAbsentSince &&
                            policy.handling == viewedForeground->id;
    const bool foregroundChanged = foregroundAgent != viewedForeground;
    if (!heldAbsent) viewedForeground = foregroundAgent;
    if (foregroundAgent) {
        const bool queued = std::any_of(policy.pending.begin(), policy.pending.end(),
                                        [&](const Agent& agent) { return agent.id == foregroundAgent->id; });
        if (foregroundChanged || queued) {
            // The user may be at a waiting agent that is not in the queue. Adding it before the
            // copy below is made also gives giveBack a place to find for it.
            policy.enqueueIfAbsent(*foregroundAgent);
            if (beforeTake) *beforeTake = *this;
            policy.take(foregroundAgent->id);
            giveDeskToHuman();
            // A countdown for another waiting agent keeps running.
            if (!countdown || countdown->isVideo() || countdown->agent->id == foregroundAgent->id) {
                countdown.reset();
                remaining = 0.0;
            }
            return Effect::human(foregroundAgent, false);
        }
    }

    if (!countdown) {
        // Takes the first entry in queue order that is not deferred. The countdown starts at the
        // full 5 s; this step's elapsed time is not charged to it.
        const auto next = std::find_if(policy.pending.begin(), policy.pending.end(),
                                       [&](const Agent& agent) { return !deferred.contains(agent.id); });
        if (next != policy.pending.end()) {
            countdown = Countdown::human(*next);
            remaining = kCountdownSeconds;
            return std::nullopt;
        }
    }

    // The user reached the countdown's agent before it ran out.
    if (countdown && countdown->isHuman() && foreground == countdown->agent->id) {
        Agent agent = *countdown->agent;
        if (beforeTake) *beforeTake = *this;
        policy.take(agent.id);
        giveDeskToHuman();
        countdown.reset();
        return Effect::human(std::move(agent), false);
    }

    if (!countdown) {
        bool aiTurn = false;
        if (policy.handling) {
            resumeSuppressed = false;
        } else if (policy.anyWorking) {
            aiTurn = true;
        } else if (!policy.pending.empty()) {
            // Without a countdown, whoever is still queued here is deferred. Nobody is working
            // either, so neither turn is announced.
            return std::nullopt;
        } else {
            resumeSuppressed = false;
        }
        // An unset lastAI equals neither value, so the first turn after a fresh start goes
        // through.
        if (lastAI == aiTurn) return std::nullopt;  // each turn is announced once

        if (!aiTurn) {
            // Also true for an empty list. lastAI is left as it was, so the human's turn can still
            // be announced once an agent with a known state appears.
            if (std::all_of(agents.begin(), agents.end(), [](const Agent& agent) { return agent.state == State::unknown; }))
                return std::nullopt;
            lastAI = false;
            humanOwned = true;
            return Effect::human(std::nullopt, false);
        }
        if (resumeSuppressed) return std::nullopt;
        if (mode != MediaMode::video) {
            lastAI = true;
            humanOwned = false;
            return Effect::ai(false);
        }
        if (hasMediaTarget) {
            countdown = Countdown::video();
            remaining = kCountdownSeconds;
            return std::nullopt;
        }
        lastAI = true;  // nothing to return to: the turn counts as announced
        return std::nullopt;
    }

    // Clamping makes the exact comparison with zero below reliable. From 5.0 with steps of 0.25 s,
    // the twentieth step reaches 0.
    if (!paused) remaining = std::max(0.0, remaining - elapsed);
    if (remaining != 0.0) return std::nullopt;
    if (beforeTake) *beforeTake = *this;
    return completeCountdown();
}

std::optional<AutomaticHandoff::Effect> AutomaticHandoff::completeCountdown() {
    if (!countdown) return std::nullopt;
    const Countdown finished = *countdown;
    countdown.reset();
    remaining = 0.0;

    if (finished.isHuman()) {
        if (!policy.take(finished.agent->id)) return std::nullopt;
        giveDeskToHuman();
        return Effect::human(finished.agent, true);
    }
    // Checked again because a caller may end the countdown at a moment of its own choosing, when
    // the work may have stopped or an agent may be in hand.
    if (policy.anyWorking && !policy.handling) {
        humanOwned = false;
        lastAI = true;
        return Effect::ai(true);
    }
    return std::nullopt;
}

std::optional<AutomaticHandoff::Effect> AutomaticHandoff::handOff(const std::string& id) {
    const auto found = std::find_if(policy.pending.begin(), policy.pending.end(),
                                    [&](const Agent& agent) { return agent.id == id; });
    if (found == policy.pending.end()) return std::nullopt;
    // Replaces whatever countdown is running, including one for another agent or for the video,
    // without deferring it.
    countdown = Countdown::human(*found);
    return completeCountdown();
}

void AutomaticHandoff::giveBack(const Agent& agent, const AutomaticHandoff& before) {
    // If another agent has been taken since, the desk belongs to that later handoff and its state
    // must not be overwritten.
    if (policy.handling == agent.id) {
        policy.handling = before.policy.handling;
        policy.handlingAbsentSince = before.policy.handlingAbsentSince;
        policy.workingSince = before.policy.workingSince;
        humanOwned = before.humanOwned;
        lastAI = before.lastAI;
        resumeSuppressed = before.resumeSuppressed;
    }
    // Queued again meanwhile (a new turn of it): that newer record is the one that waits.
    const auto sameID = [&](const Agent& entry) { return entry.id == agent.id; };
    if (std::any_of(policy.pending.begin(), policy.pending.end(), sameID)) return;
    // Ahead of the first entry that did not wait before it.
    std::vector<std::string> ahead;
    for (const Agent& entry : before.policy.pending) {
        if (sameID(entry)) break;
        ahead.push_back(entry.id);
    }
    // If A, B, C waited before B was taken and the queue is now A, C, D, then only A is in
    // `ahead`. The first entry outside it is C, so B goes in before C and the order becomes A, B,
    // C, D.
    const auto place = std::find_if(policy.pending.begin(), policy.pending.end(), [&](const Agent& entry) {
        return std::find(ahead.begin(), ahead.end(), entry.id) == ahead.end();
    });
    policy.pending.insert(place, agent);
    deferred.insert_or_assign(agent.id, agent);
}

void AutomaticHandoff::clearCountdown() {
    if (countdown) {
        if (countdown->isHuman()) deferred.insert_or_assign(countdown->agent->id, *countdown->agent);
        else resumeSuppressed = true;
    }
    countdown.reset();
    remaining = 0.0;
}

void AutomaticHandoff::restartCountdownClock(double now) {
    // Without a countdown the old time stays, so a long gap is still noticed by the next step.
    if (countdown) lastTime = now;
}

}  // namespace quorvin::handoff
