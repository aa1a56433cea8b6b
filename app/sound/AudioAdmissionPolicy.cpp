/*
 * Judges a connection from timed audio counters and answers with one action at a time; it makes no
 * connection itself. observe compares each sample with the one before and, once it decides, seals
 * the action and stays silent. The caller carries out a renewal or promotion and reports it
 * through the matching apply method, which restarts the counting under a new generation. Verifying
 * and releasing have no such way back, so they end the policy's work.
 */
#include "app/sound/AudioAdmissionPolicy.h"

#include <algorithm>
#include <cmath>

namespace quorvin::sound {

namespace {

bool grewStrictly(const AudioAdmissionPolicy::SignalCounters& now, const AudioAdmissionPolicy::SignalCounters& before) {
    return now.blocks > before.blocks && now.frames > before.frames && now.nonzeroBlocks > before.nonzeroBlocks;
}

bool noneFell(const AudioAdmissionPolicy::SignalCounters& now, const AudioAdmissionPolicy::SignalCounters& before) {
    return now.blocks >= before.blocks && now.frames >= before.frames && now.nonzeroBlocks >= before.nonzeroBlocks &&
           now.invalidBlocks >= before.invalidBlocks && now.nonFiniteSamples >= before.nonFiniteSamples;
}

}  // namespace

// Intervals may repeat but not fall: {2, 4, 4} passes, {4, 2} does not. The finite tests keep out
// NaN, which the comparisons alone would let through.
std::optional<AudioAdmissionPolicy::Configuration> makeAdmissionConfiguration(std::vector<double> observationIntervals,
                                                                              double freshnessWindow,
                                                                              double verificationTimeout) {
    if (observationIntervals.empty()) {
        return std::nullopt;
    }
    double before = 0;
    for (const double interval : observationIntervals) {
        if (!std::isfinite(interval) || interval <= 0 || interval < before) {
            return std::nullopt;
        }
        before = interval;
    }
    for (const double value : {freshnessWindow, verificationTimeout}) {
        if (!std::isfinite(value) || value <= 0) {
            return std::nullopt;
        }
    }
    return AudioAdmissionPolicy::Configuration{std::move(observationIntervals), freshnessWindow, verificationTimeout};
}

AudioAdmissionPolicy::SignalCounters signalCounters(const StageStatistics& statistics) {
    return {.blocks = statistics.blocks,
            .frames = statistics.frames,
            .nonzeroBlocks = statistics.nonzeroBlocks,
            .invalidBlocks = statistics.invalidBlocks,
            .nonFiniteSamples = statistics.nonFiniteSamples};
}

// No blocks at all passes, but 3 blocks with 0 frames fails, as do more nonzero blocks than
// blocks.
bool countersClean(const AudioAdmissionPolicy::SignalCounters& counters) {
    return counters.invalidBlocks == 0 && counters.nonFiniteSamples == 0 && counters.nonzeroBlocks <= counters.blocks &&
           (counters.blocks == 0 || counters.frames > 0);
}

std::optional<AudioAdmissionPolicy> AudioAdmissionPolicy::create(Generation generation, double startTime,
                                                                 Configuration configuration) {
    const auto valid = makeAdmissionConfiguration(configuration.observationIntervals, configuration.freshnessWindow,
                                                  configuration.verificationTimeout);
    if (!valid) {
        return std::nullopt;
    }
    const double renewalAt = startTime + valid->observationIntervals.front();
    if (!std::isfinite(renewalAt)) {
        return std::nullopt;
    }
    AudioAdmissionPolicy policy;
    policy.generation = std::move(generation);
    policy.observationRenewalAt = renewalAt;
    policy.configuration = std::move(configuration);
    policy.startedAt = startTime;
    return policy;
}

// A sealed action blocks observe until restart clears it, so the caller gets each decision once.
std::optional<AudioAdmissionPolicy::Action> AudioAdmissionPolicy::seal(Action action) {
    sealedAction = action;
    return action;
}

std::optional<AudioAdmissionPolicy::Action> AudioAdmissionPolicy::observe(const Generation& sampleGeneration,
                                                                         const Sample& sample, double time) {
    if (sampleGeneration != generation || phase == Phase::verified || sealedAction) {
        return std::nullopt;
    }
    // Time that stands still or runs back cannot measure a window, so the comparison base is
    // dropped and counting begins again. lastTime keeps the last good value.
    if (!std::isfinite(time) || time < startedAt || (lastTime && time <= *lastTime)) {
        previous.reset();
        freshPCMWindows = 0;
        return std::nullopt;
    }
    lastTime = time;
    const bool verifying = phase == Phase::verifying;
    // Tested before the counters, so audio at the deadline comes too late: with a timeout of 2.0,
    // a connection started at 10.0 is released at 12.0 even if sound flows.
    if (verifying && verificationDeadline && time >= *verificationDeadline) {
        return seal(Action::releaseUnverified);
    }
    if (sample.raw.invalidBlocks > 0 || sample.raw.nonFiniteSamples > 0 || sample.processingFailed) {
        return seal(Action::releaseUnverified);
    }
    if (verifying && (sample.pre.invalidBlocks > 0 || sample.pre.nonFiniteSamples > 0)) {
        return seal(Action::releaseUnverified);
    }
    const std::optional<TimedSample> old = previous;
    previous = TimedSample{time, sample};

    // With a window of 0.5, samples at 1.0 and 1.4 can form a fresh pair, 1.0 and 1.6 cannot. A
    // stale sample still becomes the base for the next one.
    const bool fresh = old && time - old->time <= configuration.freshnessWindow &&
                       sample.raw.blocks >= old->sample.raw.blocks && sample.raw.frames >= old->sample.raw.frames &&
                       sample.raw.nonzeroBlocks >= old->sample.raw.nonzeroBlocks &&
                       old->sample.raw.invalidBlocks == 0 && old->sample.raw.nonFiniteSamples == 0;
    if (!fresh) {
        freshPCMWindows = 0;
        return std::nullopt;
    }
    const Sample& before = old->sample;
    if (!verifying) {
        if (grewStrictly(sample.raw, before.raw)) {
            // Needs at least three samples: the first is only a base, the second makes the count 1
            // and the third 2.
            return ++freshPCMWindows >= 2 ? seal(Action::promoteToFull) : std::nullopt;
        }
        freshPCMWindows = 0;
        // Reached only by a fresh pair without strict growth, so a renewal that is due does not
        // cut off a first growing window.
        if (observationRenewalAt && time >= *observationRenewalAt) {
            return seal(Action::renewObservation);
        }
        return std::nullopt;
    }
    // All three stages must grow in the same window; raw input moving alone proves nothing about
    // the output and resets the count.
    if (noneFell(sample.pre, before.pre) && sample.outputFrames >= before.outputFrames &&
        grewStrictly(sample.raw, before.raw) && grewStrictly(sample.pre, before.pre) &&
        sample.outputFrames > before.outputFrames) {
        if (++freshPCMWindows >= 2) {
            phase = Phase::verified;
            return seal(Action::markVerified);
        }
        return std::nullopt;
    }
    freshPCMWindows = 0;
    return std::nullopt;
}

// Accepts only the sealed action, under a different generation and no earlier than the last
// accepted sample. A policy that is already verifying is refused.
bool AudioAdmissionPolicy::applicable(Action sealed, const Generation& newGeneration, double time) const {
    return phase == Phase::observing && sealedAction == sealed && newGeneration != generation &&
           std::isfinite(time) && time >= lastTime.value_or(startedAt);
}

void AudioAdmissionPolicy::restart(Generation newGeneration, double time) {
    generation = std::move(newGeneration);
    startedAt = time;
    lastTime.reset();
    sealedAction.reset();
    previous.reset();
    freshPCMWindows = 0;
}

bool AudioAdmissionPolicy::applyRenewObservation(Generation newGeneration, double time) {
    if (!applicable(Action::renewObservation, newGeneration, time)) {
        return false;
    }
    // With {2, 4, 8, 10}, index 0 moves to 1 and the next renewal is due after 4; index 3 stays
    // and repeats 10. Nothing is changed before the sum proves finite, so a false result leaves
    // the policy as it was.
    const std::size_t index = std::min(observationBackoffIndex + 1, configuration.observationIntervals.size() - 1);
    const double renewalAt = time + configuration.observationIntervals[index];
    if (!std::isfinite(renewalAt)) {
        return false;
    }
    observationBackoffIndex = index;
    restart(std::move(newGeneration), time);
    observationRenewalAt = renewalAt;
    return true;
}

bool AudioAdmissionPolicy::applyPromoteToFull(Generation newGeneration, double time) {
    if (!applicable(Action::promoteToFull, newGeneration, time)) {
        return false;
    }
    const double deadline = time + configuration.verificationTimeout;
    if (!std::isfinite(deadline)) {
        return false;
    }
    restart(std::move(newGeneration), time);
    phase = Phase::verifying;
    observationRenewalAt.reset();
    verificationDeadline = deadline;
    return true;
}

}  // namespace quorvin::sound
