/*
 * Folds the host-time distance between an input and an output stamp into the snapshot's minimum,
 * maximum, latest, total and count.
 */
#include "app/sound/RenderMetrics.h"

#include <algorithm>
#include <cmath>

namespace quorvin::sound {

void RenderMetrics::measureLatency(const AudioTimeStamp& input, const AudioTimeStamp& output) noexcept {
    if ((input.flags & kAudioTimeStampHostTimeValid) == 0 || (output.flags & kAudioTimeStampHostTimeValid) == 0 ||
        output.hostTime < input.hostTime) {
        return;
    }
    const double nanoseconds = static_cast<double>(output.hostTime - input.hostTime) * nanosPerTick;
    // Written negated so that NaN is dropped too; the limit is tested before the cast because an
    // out-of-range double has no defined integer value.
    if (!(nanoseconds >= 0) || nanoseconds >= static_cast<double>(kLatencyLimitNS)) {
        return;
    }
    const auto ns = static_cast<std::uint64_t>(nanoseconds);
    if (ns >= kLatencyLimitNS) {
        return;
    }
    // Needs the count from before this measurement, so timed is raised afterwards.
    snapshot.minNS = snapshot.timed == 0 ? ns : std::min(snapshot.minNS, ns);
    snapshot.maxNS = std::max(snapshot.maxNS, ns);
    snapshot.timed += 1;
    snapshot.latestNS = ns;
    snapshot.totalNS += ns;
}

}  // namespace quorvin::sound
