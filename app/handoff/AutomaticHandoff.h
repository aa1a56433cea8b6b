#pragma once
// The daily loop's state machine: advanced every tick with the agents, the agent in front of the
// user and the media mode, it decides when the desk goes to the human (after a 5 s countdown, or at
// once when the user is already at the waiting agent) and when it goes back to the AI (in video
// mode after a second 5 s countdown). It returns at most one effect per step for its owner to
// carry out; it reads no clock.
#include "app/handoff/GlobalHandoffPolicy.h"
#include "app/handoff/MediaMode.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::handoff {

struct AutomaticHandoff {
    using Agent = GlobalHandoffPolicy::Agent;

    // The length of every countdown, and the largest gap between two steps that still counts as
    // continuous time (sleep, a lock or a stalled main thread must never complete a countdown).
    static constexpr double kCountdownSeconds = 5.0;
    static constexpr double kMaximumStepGapSeconds = 5.0;

    struct Countdown {
        enum class Kind { human, video };
        Kind kind = Kind::video;
        std::optional<Agent> agent;  // the waiting agent of a human countdown

        static Countdown human(Agent agent) { return {Kind::human, std::move(agent)}; }
        static Countdown video() { return {Kind::video, std::nullopt}; }
        bool isHuman() const { return kind == Kind::human; }
        bool isVideo() const { return kind == Kind::video; }
        friend bool operator==(const Countdown&, const Countdown&) = default;
    };

    struct Effect {
        enum class Kind { human, ai };
        Kind kind = Kind::human;
        std::optional<Agent> agent;      // human: the agent taken over, none when the AI simply stopped
        bool navigate = false;           // human: take the user to the agent as well
        bool bringMediaForward = false;  // ai: bring the media application to the front

        static Effect human(std::optional<Agent> agent, bool navigate) {
            return {Kind::human, std::move(agent), navigate, false};
        }
        static Effect ai(bool bringMediaForward) { return {Kind::ai, std::nullopt, false, bringMediaForward}; }
        friend bool operator==(const Effect&, const Effect&) = default;
    };

    GlobalHandoffPolicy policy;
    std::optional<Countdown> countdown;
    double remaining = 0.0;   // seconds left on the running countdown
    bool humanOwned = false;  // the desk belongs to the human
    // Agents whose countdown was skipped; no new countdown while their queued record stays the same.
    std::map<std::string, Agent> deferred;
    std::optional<double> lastTime;
    std::optional<bool> lastAI;     // the turn last announced: true for the AI's, false for the human's
    bool resumeSuppressed = false;  // the automatic resume of the media is blocked
    std::optional<Agent> viewedForeground;

    // A fresh machine that has seen `agents` once and forgotten whoever already waits, so that only
    // later changes raise countdowns; with nobody working, the human's turn counts as announced.
    static AutomaticHandoff primed(const std::vector<Agent>& agents, double now);

    // One step. `locked`: no handoff may happen now; `paused`: the running countdown must not
    // advance; `hasMediaTarget`: a controllable media application is known. When this step takes a
    // waiting agent (its countdown ran out, or the user is at it), `beforeTake` (if given) receives
    // this machine as it was right before the take, which giveBack needs should the handoff not be
    // carried out.
    std::optional<Effect> update(const std::vector<Agent>& agents, const std::optional<std::string>& foreground,
                                 MediaMode mode, bool locked, bool paused, double now, bool hasMediaTarget,
                                 std::optional<AutomaticHandoff>* beforeTake = nullptr);
    // Ends the running countdown at once and returns its effect.
    std::optional<Effect> completeCountdown();
    // Makes the handoff to this waiting agent happen now.
    std::optional<Effect> handOff(const std::string& id);
    // Undoes a handoff to `agent` that could not be carried out (a lock came first); `before` is
    // this machine as it was right before the handoff. The agent waits again in its former place,
    // deferred as every agent waiting through a lock is; while nobody else was taken meanwhile, the
    // desk and the announced turn are as they were, so the undone handoff announces nothing.
    void giveBack(const Agent& agent, const AutomaticHandoff& before);
    // Cancels the running countdown: its agent is deferred, or a video return is blocked.
    void clearCountdown();
    // Measures the next step's elapsed time from `now` (when the reminder has finished opening).
    void restartCountdownClock(double now);

    friend bool operator==(const AutomaticHandoff&, const AutomaticHandoff&) = default;

private:
    bool isPending(const Agent& record) const;
    void giveDeskToHuman();
};

}  // namespace quorvin::handoff
