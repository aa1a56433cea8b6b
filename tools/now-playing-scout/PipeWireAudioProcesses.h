#pragma once
// The audio-producing processes on Linux: the PipeWire output stream nodes ("Stream/Output/Audio")
// grouped by the process that owns them. One record per process: its id is the node id of its
// first running stream (else its first stream), and it runs output while any of its streams runs.
#include "tools/now-playing-scout/ScoutRecords.h"

#include <memory>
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

// Follows the graph of the PipeWire daemon named by the environment (as every PipeWire client
// does) over one connection kept for the follower's life, so that a served request costs one
// round trip instead of a new connection. Not thread-safe: one reader at a time.
class OutputStreamFollower {
public:
    OutputStreamFollower();
    ~OutputStreamFollower();
    OutputStreamFollower(const OutputStreamFollower&) = delete;
    OutputStreamFollower& operator=(const OutputStreamFollower&) = delete;

    // The output streams as the daemon knows them when the read starts; nullopt when it cannot be
    // reached, does not answer in time or has gone (the follower then stays failed).
    std::optional<std::vector<OutputStreamNode>> read();

private:
    class Graph;
    std::unique_ptr<Graph> m_graph;
};

// Groups nodes by process in order of their first node, skipping nodes without a process, and
// adds each process's identity and start time.
std::vector<AudioProcessRecord> audioProcessesFromNodes(const std::vector<OutputStreamNode>& nodes);

}  // namespace quorvin::scout
