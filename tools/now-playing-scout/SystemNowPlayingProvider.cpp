#include "tools/now-playing-scout/SystemNowPlayingProvider.h"

#include "tools/now-playing-scout/PipeWireAudioProcesses.h"

namespace quorvin::scout {

std::optional<std::vector<AudioProcessRecord>> SystemNowPlayingProvider::audioProcesses() {
    const auto nodes = readOutputStreamNodes();
    if (!nodes) return std::nullopt;
    return audioProcessesFromNodes(*nodes);
}

}  // namespace quorvin::scout
