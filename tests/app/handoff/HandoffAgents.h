#pragma once
// The agents and media readings the handoff tests hand to the policy, the machine and the
// coordinator: an agent in a terminal of one repository, and a client that is playing.
#include "app/handoff/GlobalHandoffPolicy.h"
#include "app/handoff/MediaSourceObservation.h"

#include <optional>
#include <string>

namespace quorvin::handoff::testing {

inline MediaSourceObservation playing(std::string client, std::string parent = {}) {
    MediaSourceObservation observation;
    observation.available = true;
    observation.bundleIdentifier = std::move(client);
    observation.parentApplicationBundleIdentifier = std::move(parent);
    return observation;
}

inline GlobalHandoffPolicy::Agent agent(std::string id, GlobalHandoffPolicy::State state,
                                        std::optional<std::string> handoffToken = std::nullopt,
                                        std::optional<std::string> questionToken = std::nullopt) {
    GlobalHandoffPolicy::Agent result;
    result.id = std::move(id);
    result.label = "repo";
    result.application = "kitty";
    result.state = state;
    result.handoffToken = std::move(handoffToken);
    result.questionToken = std::move(questionToken);
    return result;
}

}  // namespace quorvin::handoff::testing
