#pragma once
// Decides whether a Claude Code hook event may be applied: events reach us by more than one road
// (the loopback receiver and the replayed spool), so duplicates, stale or future events and events
// older than their session's last turn boundary are dropped. A plain value; time is an argument.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/activity/CodexEventEnvelope.h"

namespace quorvin::activity {

class ClaudeEventOrderGate {
public:
    static constexpr std::size_t kMaximumSeenIds = 1024;
    static constexpr std::size_t kMaximumBoundaries = 512;
    static constexpr double kFutureToleranceSeconds = 5;
    static constexpr double kMaximumAgeSeconds = 86400;

    using Times = std::map<std::string, double>;  // seconds since 1970

    ClaudeEventOrderGate() = default;
    ClaudeEventOrderGate(Times seen, Times boundaries)
        : m_seen(std::move(seen)), m_boundaries(std::move(boundaries)) {}

    // True when the envelope may be applied. An envelope without an event id or an observed time is
    // always admitted and leaves no trace. `nowSeconds` counts from 1970.
    bool admit(const CodexEventEnvelope& envelope, double nowSeconds);

    // True for the events that start or end a turn and so move the session's boundary.
    static bool isBoundaryEvent(CodexHookEvent event);

    const Times& seen() const { return m_seen; }              // event id → observed time
    const Times& boundaries() const { return m_boundaries; }  // session id → latest boundary time

    friend bool operator==(const ClaudeEventOrderGate&, const ClaudeEventOrderGate&) = default;

private:
    Times m_seen;
    Times m_boundaries;
};

// {"boundaries": {...}, "seen": {...}}, both required objects of numbers. Never throws.
std::optional<ClaudeEventOrderGate> orderGateFromJson(const nlohmann::json& object);
nlohmann::json toJson(const ClaudeEventOrderGate& gate);

}  // namespace quorvin::activity
