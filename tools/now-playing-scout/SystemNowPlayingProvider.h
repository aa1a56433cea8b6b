#pragma once
// The provider NowPlayingScout runs with: MPRIS on the session bus for the client and its
// commands, PipeWire for the audio processes.
#include "tools/now-playing-scout/MprisNowPlaying.h"
#include "tools/now-playing-scout/NowPlayingProvider.h"

namespace quorvin::scout {

class SystemNowPlayingProvider final : public NowPlayingProvider {
public:
    OwnerReading readOwner() override { return m_mpris.readOwner(); }
    std::optional<std::vector<AudioProcessRecord>> audioProcesses() override;
    bool sendToCurrentClient(MediaCommand command) override { return m_mpris.sendToCurrentClient(command); }
    std::vector<std::pair<std::string, std::string>> inspectPlayers() override { return m_mpris.inspectPlayers(); }

private:
    MprisNowPlaying m_mpris;
};

}  // namespace quorvin::scout
