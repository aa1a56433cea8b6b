/*
 * Builds the process records from one graph read per call.
 */
#include "tools/now-playing-scout/SystemNowPlayingProvider.h"


namespace quorvin::scout {

std::optional<std::vector<AudioProcessRecord>> SystemNowPlayingProvider::audioProcesses() {
    const auto nodes = m_graph.read();
    // Keeps a failed read distinct from an empty list.
    if (!nodes) return std::nullopt;
    return audioProcessesFromNodes(*nodes);
}

}  // namespace quorvin::scout
