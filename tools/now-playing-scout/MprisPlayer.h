#pragma once
// One MPRIS player as a reading of the session bus found it.
#include <optional>
#include <string>
#include <sys/types.h>

namespace quorvin::scout {

struct MprisPlayer {
    std::string name;        // the well-known "org.mpris.MediaPlayer2.*" name
    std::string uniqueName;  // the bus connection that owns it
    std::optional<pid_t> pid;
    std::string playbackStatus;  // "" when the player did not answer
};

}  // namespace quorvin::scout
