#pragma once
// The system side of NowPlayingScout: who owns now-playing, which processes produce audio, and
// the commands relayed to the owner. The program logic runs against this interface.
#include "tools/now-playing-scout/ScoutRecords.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvin::scout {

enum class MediaCommand { play, pause, rewind5 };

class NowPlayingProvider {
public:
    virtual ~NowPlayingProvider() = default;
    // Reads the current client and remembers it as the target of sendToCurrentClient.
    virtual OwnerReading readOwner() = 0;
    // nullopt when the audio graph cannot be read.
    virtual std::optional<std::vector<AudioProcessRecord>> audioProcesses() = 0;
    // Sends the command to the client found by the last readOwner; true when it was handed over.
    virtual bool sendToCurrentClient(MediaCommand command) = 0;
    // One (name, state) pair per player known to the system, for the inspection listing.
    virtual std::vector<std::pair<std::string, std::string>> inspectPlayers() = 0;
};

}  // namespace quorvin::scout
