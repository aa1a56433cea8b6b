#pragma once
// The provider NowPlayingScout runs with: MPRIS on the session bus for the client and its
// commands, PipeWire for the audio processes (one connection each, kept while the program runs).
#include "tools/now-playing-scout/MprisNowPlaying.h"
#include "tools/now-playing-scout/NowPlayingProvider.h"
#include "tools/now-playing-scout/PipeWireAudioProcesses.h"

namespace quorvin::scout {

class SystemNowPlayingProvider final : public NowPlayingProvider {
public:
    OwnerReading readOwner() override { return m_mpris.readOwner(); }
    std::optional<std::vector<AudioProcessRecord>> audioProcesses() override;
    bool sendToCurrentClient(MediaCommand command) override { return m_mpris.sendToCurrentClient(command); }
    std::vector<std::pair<std::string, std::string>> inspectPlayers() override { return m_mpris.inspectPlayers(); }

private:
    MprisNowPlaying m_mpris;
    OutputStreamFollower m_graph;
};

}  // namespace quorvin::scout
