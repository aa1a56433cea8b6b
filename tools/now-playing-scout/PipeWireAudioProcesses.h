#pragma once
// The audio-producing processes on Linux: the PipeWire output stream nodes ("Stream/Output/Audio")
// grouped by the process that owns them. One record per process: its id is the node id of its
// first running stream (else its first stream), and it runs output while any of its streams runs.
#include "tools/now-playing-scout/ScoutRecords.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvin::scout {

struct OutputStreamNode {
    std::uint32_t id = 0;
    pid_t pid = 0;  // application.process.id of the node, else of its client; 0 when unknown
    bool running = false;
};

// Reads the graph of the PipeWire daemon named by the environment (as every PipeWire client
// does); nullopt when it cannot be reached or does not answer in time.
std::optional<std::vector<OutputStreamNode>> readOutputStreamNodes();

// Groups nodes by process in order of their first node, skipping nodes without a process, and
// adds each process's identity and start time.
std::vector<AudioProcessRecord> audioProcessesFromNodes(const std::vector<OutputStreamNode>& nodes);

}  // namespace quorvin::scout
