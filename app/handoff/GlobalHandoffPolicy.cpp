#include "app/handoff/GlobalHandoffPolicy.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace quorvin::handoff {
namespace {

using State = GlobalHandoffPolicy::State;

// Terminals whose agents carry no application of their own can still be matched by their tty.
bool isTtyMatchingTerminal(const std::string& application) {
    return application == "com.apple.Terminal" || application == "com.googlecode.iterm2";
}

template <typename Map>
bool differsFrom(const Map& map, const std::string& id, const typename Map::mapped_type& value) {
    const auto found = map.find(id);
    return found == map.end() || found->second != value;
}

}  // namespace

void GlobalHandoffPolicy::remove(const std::string& id) {
    std::erase_if(pending, [&](const Agent& entry) { return entry.id == id; });
}

void GlobalHandoffPolicy::requeue(const Agent& agent) {
    remove(agent.id);
    pending.push_back(agent);
}

void GlobalHandoffPolicy::update(const std::vector<Agent>& agents, double now) {
    if (!std::isfinite(now) || (lastTime && now < *lastTime)) {
        workingSince.reset();
        anyWorking = false;
        return;
    }
    lastTime = now;

    const auto present = [&](const std::string& id) {
        return std::any_of(agents.begin(), agents.end(), [&](const Agent& agent) { return agent.id == id; });
    };
    std::erase_if(pending, [&](const Agent& entry) { return !present(entry.id); });
    // The human cannot still be at an agent that has gone (its session ended, as when Codex is quit
    // and started again): holding on to it would keep every other agent's work from counting as
    // the AI's turn. An agent missing from one list only (its source failed a pass) is still there:
    // letting it go would resume the media, and its return would count as a new turn.
    if (handling && !present(*handling)) {
        if (!handlingAbsentSince) handlingAbsentSince = now;
        if (now - *handlingAbsentSince >= kHandledAbsenceSeconds) {
            handling.reset();
            handlingAbsentSince.reset();
        }
    } else {
        handlingAbsentSince.reset();
    }

    // Every lookup below sees the maps as the previous accepted update left them.
    for (const Agent& agent : agents) {
        const auto previousState = previous.find(agent.id);
        const bool sameState = previousState != previous.end() && previousState->second == agent.state;

        if (agent.state == State::ready && agent.handoffToken &&
            differsFrom(previousHandoffs, agent.id, *agent.handoffToken)) {
            if (handling == agent.id) handling.reset();
            requeue(agent);
        } else if (agent.questionToken && differsFrom(previousQuestions, agent.id, *agent.questionToken)) {
            requeue(agent);
        } else if (agent.state == State::unknown || (agent.state == State::working && !agent.questionToken)) {
            remove(agent.id);
        } else if (sameState) {
            // Nothing new since the last observation.
        } else if (agent.state == State::ready && previousState == previous.end()) {
            // First seen ready without a new handoff token: a turn that ended before we looked.
        } else {
            requeue(agent);
        }

        if (handling == agent.id && agent.state == State::working) {
            const bool wasWorking = previousState != previous.end() && previousState->second == State::working;
            const bool questionKept = !previousQuestions.contains(agent.id) || agent.questionToken.has_value();
            if (!(wasWorking && questionKept)) handling.reset();
        }
    }

    std::map<std::string, State> states;
    std::map<std::string, std::string> questions, handoffs;
    for (const Agent& agent : agents) {
        states[agent.id] = agent.state;
        if (agent.questionToken) questions[agent.id] = *agent.questionToken;
        if (agent.handoffToken) handoffs[agent.id] = *agent.handoffToken;
    }
    // The handled agent held while it is missing keeps its last state and tokens: back with the
    // same ones, it is no new turn.
    if (handling && !present(*handling)) {
        if (const auto found = previous.find(*handling); found != previous.end()) states.insert(*found);
        if (const auto found = previousQuestions.find(*handling); found != previousQuestions.end()) questions.insert(*found);
        if (const auto found = previousHandoffs.find(*handling); found != previousHandoffs.end()) handoffs.insert(*found);
    }
    previous = std::move(states);
    previousQuestions = std::move(questions);
    previousHandoffs = std::move(handoffs);

    anyWorking = std::any_of(agents.begin(), agents.end(), [](const Agent& agent) { return agent.state == State::working; });
    if (anyWorking && !handling) {
        if (!workingSince) workingSince = now;
    } else {
        workingSince.reset();
    }
}

std::optional<GlobalHandoffPolicy::Agent> GlobalHandoffPolicy::take(const std::string& id) {
    const auto found = std::find_if(pending.begin(), pending.end(), [&](const Agent& entry) { return entry.id == id; });
    if (found == pending.end()) return std::nullopt;
    Agent taken = *found;
    remove(id);
    handling = id;
    handlingAbsentSince.reset();
    workingSince.reset();
    return taken;
}

void GlobalHandoffPolicy::enqueueIfAbsent(const Agent& agent) {
    if (std::none_of(pending.begin(), pending.end(), [&](const Agent& entry) { return entry.id == agent.id; }))
        pending.push_back(agent);
}

std::optional<std::string> GlobalHandoffPolicy::foregroundAgentID(const std::vector<Agent>& agents,
                                                                  const std::optional<std::string>& application,
                                                                  const std::optional<std::string>& terminal,
                                                                  const std::set<std::string>& shownTerminals) {
    if (!application && shownTerminals.empty()) return std::nullopt;
    const Agent* match = nullptr;
    int matches = 0;
    for (const Agent& agent : agents) {
        bool matched = false;
        if (agent.terminal && shownTerminals.contains(*agent.terminal)) {
            matched = true;
        } else if (!application) {
            matched = false;
        } else if (agent.application) {
            matched = *agent.application == *application && (!agent.terminal || (terminal && *terminal == *agent.terminal));
        } else {
            matched = isTtyMatchingTerminal(*application) && terminal && std::string_view(*terminal).starts_with("/dev/tty") &&
                      agent.terminal && *agent.terminal == *terminal;
        }
        if (matched) {
            match = &agent;
            ++matches;
        }
    }
    if (matches != 1) return std::nullopt;
    return match->id;
}

}  // namespace quorvin::handoff
