#pragma once
// Remembers which desktop events of one kind ("QuestionAsked" or "Stop") have already sounded a cue,
// so each new question call or stopped turn sounds once. The first healthy call only learns.
#include <string>
#include <unordered_map>
#include <vector>

#include "app/activity/DesktopExperimentEvent.h"

namespace quorvin::activity {

class DesktopCueMemory {
public:
    static constexpr std::size_t kMaximumKeys = 4096;
    static constexpr double kFreshnessMs = 5000;

    explicit DesktopCueMemory(std::string event) : m_event(std::move(event)) {}

    // True when a new event of the watched kind appeared since the memory was primed.
    bool consume(const std::vector<DesktopExperimentEvent>& events, bool healthy, double nowMs);

    const std::string& event() const { return m_event; }
    bool primed() const { return m_primed; }
    std::size_t rememberedCount() const { return m_seen.size(); }

private:
    std::string m_event;
    std::unordered_map<std::string, double> m_seen;  // cue key → the event's observedAt
    bool m_primed = false;
};

}  // namespace quorvin::activity
