#pragma once
// One run of the now-playing helper without arguments, turned into an observation. Used right
// before a pause or resume to learn the current now-playing client.
#include "app/handoff/MediaSourceObservation.h"

#include <functional>
#include <optional>
#include <string>

namespace quorvin::handoff {

constexpr double kSnapshotDeadlineSeconds = 3.0;
constexpr std::size_t kMaximumSnapshotBytes = 65'535;

// Runs the helper and waits for it (reading its output meanwhile, so a large output cannot stall
// it) for at most three seconds. nullopt when it cannot start, overruns the deadline (it is then
// terminated, and killed 0.1 s later), exits non-zero, writes more than 65,535 bytes or writes
// something that is not an observation.
std::optional<MediaSourceObservation> runNowPlayingSnapshot(const std::optional<std::string>& helper);

}  // namespace quorvin::handoff
