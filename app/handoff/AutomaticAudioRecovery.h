#pragma once
// Spaces out retries after failed take-overs of one audio source (2, 8, 30 s, then none) and
// forgives the failures once that source has carried verified audio for 30 s without a break.
#include <array>
#include <optional>
#include <string>

namespace quorvin::handoff {

struct AutomaticAudioRecovery {
    static constexpr std::array<double, 3> kRetryDelaySeconds{2.0, 8.0, 30.0};
    static constexpr int kMaximumRetriedFailures = 3;  // the failure after these blocks the source
    static constexpr double kForgivenessSeconds = 30.0;

    std::optional<std::string> key;       // the source the counters belong to
    int failures = 0;                     // failed take-overs of that source in a row
    double retryAt = 0.0;                 // caller's clock; +infinity once attempts are over
    std::optional<double> verifiedSince;  // start of the current stretch of verified audio

    bool canAttempt(const std::string& key, double now) const;
    void recordFailure(const std::string& key, double now);
    // `verified`: the session that just started already carries verified audio.
    void recordStart(const std::string& key, bool verified, double now);
    // One health check of the running take-over.
    void recordHealth(const std::string& key, bool verified, double now);

    friend bool operator==(const AutomaticAudioRecovery&, const AutomaticAudioRecovery&) = default;
};

}  // namespace quorvin::handoff
