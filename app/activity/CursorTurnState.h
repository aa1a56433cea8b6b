#pragma once
// The state of one Cursor conversation: its latest turn, that turn's phase and when the phase began.
#include <string>

#include "app/activity/CursorTurnPhase.h"

namespace quorvin::activity {

struct CursorTurnState {
    std::string session{};  // conversation id (the controller later prefixes "cursor:<pid>:")
    std::string turn{};     // turn id
    CursorTurnPhase phase = CursorTurnPhase::unknown;
    double changedAt = 0;  // milliseconds since 1970

    friend bool operator==(const CursorTurnState&, const CursorTurnState&) = default;
};

}  // namespace quorvin::activity
