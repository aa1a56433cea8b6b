#pragma once
// A turn event of a Codex thread: started, completed (perhaps failed), or an error.
#include <optional>
#include <string>

namespace quorvin::connections {

struct AppServerLifecycleEvent {
    enum class Kind { turnStarted, turnCompleted, error };

    Kind kind = Kind::turnStarted;
    std::optional<std::string> threadID;  // always present except, possibly, for error
    bool failed = false;                  // turnCompleted only

    static AppServerLifecycleEvent turnStarted(std::string threadID) {
        return {Kind::turnStarted, std::move(threadID), false};
    }
    static AppServerLifecycleEvent turnCompleted(std::string threadID, bool failed) {
        return {Kind::turnCompleted, std::move(threadID), failed};
    }
    static AppServerLifecycleEvent error(std::optional<std::string> threadID) {
        return {Kind::error, std::move(threadID), false};
    }

    friend bool operator==(const AppServerLifecycleEvent&, const AppServerLifecycleEvent&) = default;
};

}  // namespace quorvin::connections
