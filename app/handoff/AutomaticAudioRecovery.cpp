/*
 * Keeps one failure record for a single source key and answers from it whether a take-over may be
 * tried at a given time. Recording a failure or a start for another key replaces the record, while
 * a health check for another key is ignored.
 */
#include "app/handoff/AutomaticAudioRecovery.h"

#include <cmath>
#include <limits>

namespace quorvin::handoff {

bool AutomaticAudioRecovery::canAttempt(const std::string& candidateKey, double now) const {
    if (!std::isfinite(now)) return false;
    if (key != candidateKey) return true;
    if (failures > kMaximumRetriedFailures) return false;
    return now >= retryAt;
}

void AutomaticAudioRecovery::recordFailure(const std::string& failedKey, double now) {
    if (key != failedKey) {
        key = failedKey;
        failures = 0;
    }
    ++failures;
    verifiedSince.reset();
    // With failures at time 100, the first allows a retry at 102, the second at 108, the third at
    // 130 and the fourth never. The limit equals the table's length, so the index stays within 0
    // to 2.
    retryAt = failures > kMaximumRetriedFailures ? std::numeric_limits<double>::infinity()
                                                 : now + kRetryDelaySeconds[static_cast<std::size_t>(failures - 1)];
}

void AutomaticAudioRecovery::recordStart(const std::string& startedKey, bool verified, double now) {
    if (key != startedKey) {
        key = startedKey;
        failures = 0;
        retryAt = 0.0;
    }
    verifiedSince = verified && std::isfinite(now) ? std::optional<double>(now) : std::nullopt;
}

void AutomaticAudioRecovery::recordHealth(const std::string& checkedKey, bool verified, double now) {
    if (key != checkedKey) return;
    if (!verified || !std::isfinite(now)) {
        verifiedSince.reset();
        return;
    }
    // A clock reading earlier than the start of the stretch falls through and begins a new stretch
    // at `now`.
    if (verifiedSince && now >= *verifiedSince) {
        if (now - *verifiedSince >= kForgivenessSeconds) {
            failures = 0;
            retryAt = 0.0;
        }
        return;
    }
    verifiedSince = now;
}

}  // namespace quorvin::handoff
