#pragma once
// The queue of AI agents that wait for the human (a finished turn, a permission, a question), the
// agent the human is handling, and which agents newly need the human from one observation of all
// agents to the next. The caller passes every agent list and the time; nothing here reads a clock.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvin::handoff {

struct GlobalHandoffPolicy {
    // A list source that fails one pass (the Cursor journal reads every second, the desktop
    // journal every 2 s) drops its agents from that list only: the handled agent is let go when it
    // stays away longer than the slowest source's pass, as when its session has ended.
    static constexpr double kHandledAbsenceSeconds = 3.0;

    enum class State {
        working,     // the AI is working
        ready,       // the turn has ended; the work is handed to the human
        permission,  // waits for a permission
        question,    // waits for an answer
        unknown,
    };

    struct Agent {
        std::string id;                           // stable identity of the agent session
        std::string label;                        // short name shown in the reminder
        std::optional<std::string> application;   // application hosting the agent's terminal or editor
        std::optional<std::string> terminal;      // terminal device path ("/dev/tty…" for terminal sessions)
        State state = State::unknown;
        // Opaque tokens from the list provider: a value not seen before for this agent is a new
        // question or permission request, or (while ready) a new finished turn.
        std::optional<std::string> questionToken;
        std::optional<std::string> handoffToken;

        friend bool operator==(const Agent&, const Agent&) = default;
    };

    std::vector<Agent> pending;  // oldest first; at most one entry per id
    std::optional<std::string> handling;
    std::map<std::string, State> previous;
    std::map<std::string, std::string> previousQuestions;
    std::map<std::string, std::string> previousHandoffs;
    // Since when the handled agent has been missing from every list; it is let go only after
    // kHandledAbsenceSeconds of that.
    std::optional<double> handlingAbsentSince;
    std::optional<double> workingSince;  // start of the current stretch of unattended AI work
    std::optional<double> lastTime;      // time of the last accepted update
    bool anyWorking = false;

    // One observation of all agents at `now` (seconds of the caller's monotonic clock). A time that
    // is not finite or runs backwards only clears the work flags. While the handled agent is
    // missing, it stays the handled one (with its last state and tokens) for kHandledAbsenceSeconds.
    void update(const std::vector<Agent>& agents, double now);
    // Takes the queued agent with this id out of the queue and makes it the handled one.
    std::optional<Agent> take(const std::string& id);
    void enqueueIfAbsent(const Agent& agent);

    // The agent in front of the user, given the frontmost application and focused terminal, and
    // the terminal devices the active window is known to show (whatever the application: the
    // window was found from the device); none unless exactly one agent matches.
    static std::optional<std::string> foregroundAgentID(const std::vector<Agent>& agents,
                                                        const std::optional<std::string>& application,
                                                        const std::optional<std::string>& terminal,
                                                        const std::set<std::string>& shownTerminals = {});

    friend bool operator==(const GlobalHandoffPolicy&, const GlobalHandoffPolicy&) = default;

private:
    void remove(const std::string& id);
    void requeue(const Agent& agent);
};

}  // namespace quorvin::handoff
