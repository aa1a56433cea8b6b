#pragma once
// How the controller's connection machines reach back into the controller: the cues they ask for,
// the verified-tool set, the host search and the sound decision. The controller fills these in
// when it builds the machines; tests record the calls.
#include "app/terminals/AgentConnectionTool.h"

#include <functional>
#include <optional>
#include <string>

namespace quorvin::controller {

// The sound a connection event asks for; the controller plays it as its matching earcon.
enum class ConnectionCue { completion, error, question, permission };

struct ConnectionCallbacks {
    // Locates a tool's host (an executable or application path), recording a host problem for the
    // tool's row when there is none; nullopt then.
    std::function<std::optional<std::string>(terminals::AgentConnectionTool, std::optional<std::string> executable)>
        resolveHost;
    std::function<bool(terminals::AgentConnectionTool)> isVerified;
    std::function<void(terminals::AgentConnectionTool)> markVerified;
    std::function<void(terminals::AgentConnectionTool)> unverify;
    // An event cue that ducks the music (question, completion, error, and the desktop permission).
    std::function<void(ConnectionCue)> playEventCue;
    std::function<void()> recomputeSoundState;
    std::function<bool()> assistanceEnabled;
};

}  // namespace quorvin::controller
