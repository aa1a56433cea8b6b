/*
 * Converts connection phases to their text names and back, with the reverse lookup built on
 * toRaw() so both directions share one table.
 */
#include "app/controller/ExternalAudioConnectionStatus.h"

namespace quorvin::controller {

std::string_view toRaw(ExternalAudioConnectionStatus::Phase phase) {
    using Phase = ExternalAudioConnectionStatus::Phase;
    switch (phase) {
    case Phase::idle: return "idle";
    case Phase::waiting: return "waiting";
    case Phase::ready: return "ready";
    case Phase::failed: return "failed";
    case Phase::releaseBlocked: return "releaseBlocked";
    }
    return {};
}

std::optional<ExternalAudioConnectionStatus::Phase> externalPhaseFromRaw(std::string_view raw) {
    // The match is exact and case-sensitive: "ready" gives Phase::ready, while "Ready" gives
    // nullopt.
    for (const auto phase : ExternalAudioConnectionStatus::kAllPhases) {
        if (toRaw(phase) == raw) return phase;
    }
    return std::nullopt;
}

}  // namespace quorvin::controller
