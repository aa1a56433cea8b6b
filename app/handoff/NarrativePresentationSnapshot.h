#pragma once
// What the menu shows about the handoff: whether a controllable media application is known and
// what the handoff coordinator is doing.
namespace quorvin::handoff {

struct NarrativePresentationSnapshot {
    enum class Activity {
        waiting,    // nothing to do, or the handoff is off
        handling,   // the human handles a waiting agent
        available,  // the AI works and the media may play
        manual,     // the user took media control, or the automatic resume is blocked
    };

    bool hasAvailableMedia = false;
    Activity activity = Activity::waiting;

    friend bool operator==(const NarrativePresentationSnapshot&, const NarrativePresentationSnapshot&) = default;
};

}  // namespace quorvin::handoff
