#pragma once
// Progress of one play or pause the user asked for from the menu.
#include "app/handoff/MediaCommandAction.h"

#include <string>

namespace quorvin::handoff {

struct ManualMediaFeedback {
    enum class Phase { sending, submitted };

    MediaCommandAction action = MediaCommandAction::pause;
    Phase phase = Phase::sending;
    std::string requestID;  // upper-case UUID text

    friend bool operator==(const ManualMediaFeedback&, const ManualMediaFeedback&) = default;
};

}  // namespace quorvin::handoff
