#pragma once
// Decides whether a new audio connection really carries the media application's sound. The
// connection first only observes the tapped sound; after two consecutive windows of fresh,
// non-silent audio it is promoted to full processing, where two more such windows must show the
// audio advancing through every stage to the output; otherwise it is released and the application's
// own sound given back. While nothing is heard the observation is renewed at growing intervals.
// A pure value: the owner passes the time (seconds on a monotonic clock) and carries out the actions.
#include "app/platform/audio/ring/CallbackMailbox.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::sound {

class AudioAdmissionPolicy {
public:
    struct SignalCounters {
        std::uint64_t blocks = 0;
        std::uint64_t frames = 0;
        std::uint64_t nonzeroBlocks = 0;
        std::uint64_t invalidBlocks = 0;
        std::uint64_t nonFiniteSamples = 0;
        friend bool operator==(const SignalCounters&, const SignalCounters&) = default;
    };

    struct Sample {
        SignalCounters raw;   // stage "rawTap": the tapped input
        SignalCounters pre;   // stage "preEQ": the signal entering processing
        std::uint64_t outputFrames = 0;
        bool processingFailed = false;
        friend bool operator==(const Sample&, const Sample&) = default;
    };

    struct Configuration {
        std::vector<double> observationIntervals;   // seconds, never decreasing
        double freshnessWindow = 0;
        double verificationTimeout = 0;
        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    enum class Phase { observing, verifying, verified };
    enum class Action { renewObservation, promoteToFull, markVerified, releaseUnverified };

    // Identity of the connection being judged.
    using Generation = std::string;

    // Nothing when the configuration is not valid or the first renewal time is not finite.
    static std::optional<AudioAdmissionPolicy> create(Generation generation, double startTime,
                                                      Configuration configuration);

    // Judges one sample of the connection; an action is sealed until the owner applies it, and every
    // sample is ignored meanwhile. A sealed markVerified or releaseUnverified is final.
    std::optional<Action> observe(const Generation& generation, const Sample& sample, double time);

    // Carry out a sealed renewal or promotion for the connection that replaces the judged one.
    bool applyRenewObservation(Generation newGeneration, double time);
    bool applyPromoteToFull(Generation newGeneration, double time);

    Phase phase = Phase::observing;
    Generation generation;
    std::optional<double> observationRenewalAt;
    std::optional<double> verificationDeadline;
    std::optional<Action> sealedAction;
    std::size_t observationBackoffIndex = 0;
    Configuration configuration;
    double startedAt = 0;
    std::optional<double> lastTime;
    struct TimedSample {
        double time;
        Sample sample;
    };
    std::optional<TimedSample> previous;
    int freshPCMWindows = 0;

private:
    AudioAdmissionPolicy() = default;
    std::optional<Action> seal(Action action);
    bool applicable(Action sealed, const Generation& newGeneration, double time) const;
    // A new connection: its samples are judged from scratch.
    void restart(Generation newGeneration, double time);
};

// Valid only with at least one interval, each finite, above 0 and not below the one before, and a
// finite, positive freshness window and verification timeout.
std::optional<AudioAdmissionPolicy::Configuration> makeAdmissionConfiguration(std::vector<double> observationIntervals,
                                                                              double freshnessWindow,
                                                                              double verificationTimeout);

// The counters of a stage's statistics, field by field by name (the peak is not a counter).
AudioAdmissionPolicy::SignalCounters signalCounters(const StageStatistics& statistics);

// No invalid or non-finite samples, no more nonzero blocks than blocks, frames whenever blocks.
bool countersClean(const AudioAdmissionPolicy::SignalCounters& counters);

}  // namespace quorvin::sound
