/*
 * Converts phases to their text names and back through one table, so the two directions cannot
 * drift apart.
 */
#include "app/activity/CursorTurnPhase.h"

#include "app/activity/RawNameTable.h"

namespace quorvin::activity {
namespace {

// A phase added to the enum needs a row here and a higher count.
constexpr RawNameTable<CursorTurnPhase, 5> kNames{{{
    {CursorTurnPhase::working, "working"},
    {CursorTurnPhase::completed, "completed"},
    {CursorTurnPhase::failed, "failed"},
    {CursorTurnPhase::cancelled, "cancelled"},
    {CursorTurnPhase::unknown, "unknown"},
}}};

}  // namespace

std::string_view toRaw(CursorTurnPhase value) {
    return kNames.name(value);
}

std::optional<CursorTurnPhase> cursorTurnPhaseFromRaw(std::string_view raw) {
    return kNames.value(raw);
}

}  // namespace quorvin::activity
