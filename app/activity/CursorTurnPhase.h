#pragma once
// The phase of the latest turn of one Cursor conversation.
#include <optional>
#include <string_view>

namespace quorvin::activity {

enum class CursorTurnPhase { working, completed, failed, cancelled, unknown };

std::string_view toRaw(CursorTurnPhase phase);  // the case name
std::optional<CursorTurnPhase> cursorTurnPhaseFromRaw(std::string_view raw);

}  // namespace quorvin::activity
