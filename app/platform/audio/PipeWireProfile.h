#pragma once
// What the PipeWire server's profiler reports, once per cycle of each driver: the driver, the
// cycle's length in frames and the nodes it drove. The profiler is the only place the graph tells
// the quantum it actually runs (pw-top reads it the same way); a client's node.latency is a wish.
// Loading PW_EXTENSION_MODULE_PROFILER into a context lets its clients bind the profiler.

#include <spa/pod/pod.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace quorvin::platform::audio {

struct DriverCycle {
    std::uint32_t driver = 0;            // the driver's node id
    std::string_view driverName;         // its node.name
    std::uint32_t frames = 0;            // the cycle's quantum
    std::vector<std::uint32_t> followers;  // node ids of the nodes it drove
};

// Calls `cycle` for every driver cycle in one profile event.
void forEachDriverCycle(const spa_pod* profile, const std::function<void(const DriverCycle&)>& cycle);

}  // namespace quorvin::platform::audio
