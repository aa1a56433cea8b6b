/*
 * Maps snapshots to their raw names and transition times, and computes the parameters between two
 * settings. Both public forms end in the same interpolate step: one passes progress straight
 * through, the other first shapes elapsed time with a smoothstep.
 */
#include "app/sound/AudioSnapshot.h"

#include <algorithm>
#include <cmath>

namespace quorvin::sound {

namespace {

constexpr double kSinkSeconds = 0.08;
constexpr double kSurfaceSeconds = 0.28;
constexpr double kDefaultSeconds = 2.0;

// Steps 2 to 4 of interpolation, shared by the plain and the smoothstep forms.
SnapshotParameters interpolate(const SnapshotParameters& from, const SnapshotParameters& to, double progress) {
    if (progress <= 0) {
        return from;
    }
    if (progress > 1) {
        return to;
    }
    const auto t = static_cast<float>(progress);
    // Narrowing to float can round a tiny progress to 0 or one just below 1 to 1. Returning the
    // endpoint itself avoids the small error that a trip through log and exp could leave in the
    // cutoff.
    if (t == 0) {
        return from;
    }
    if (t == 1) {
        return to;
    }
    const auto linear = [t](float a, float b) { return (b - a) * t + a; };
    // Interpolating logarithms gives equal ratios for equal steps: halfway from 20000 Hz to 200 Hz
    // is 2000 Hz, where a linear move would give 10100 Hz.
    const float logFrom = std::log(from.lowPassCutoffHz);
    return {linear(from.gainDB, to.gainDB), linear(from.lowGainDB, to.lowGainDB),
            linear(from.midGainDB, to.midGainDB),
            std::exp((std::log(to.lowPassCutoffHz) - logFrom) * t + logFrom),
            linear(from.extraLowPassMix, to.extraLowPassMix)};
}

}  // namespace

std::string_view toRaw(AudioSnapshot snapshot) {
    switch (snapshot) {
        case AudioSnapshot::neutral: return "neutral";
        case AudioSnapshot::cognitiveSpace: return "cognitiveSpace";
        case AudioSnapshot::underwater: return "underwater";
    }
    return "neutral";
}

std::optional<AudioSnapshot> audioSnapshotFromRaw(std::string_view raw) {
    for (const AudioSnapshot snapshot : kAllAudioSnapshots) {
        if (toRaw(snapshot) == raw) {
            return snapshot;
        }
    }
    return std::nullopt;
}

double transitionDuration(AudioSnapshot from, AudioSnapshot to) {
    // The target is tested first, so underwater to underwater counts as sinking and takes 0.08 s.
    if (to == AudioSnapshot::underwater) {
        return kSinkSeconds;
    }
    if (from == AudioSnapshot::underwater) {
        return kSurfaceSeconds;
    }
    return kDefaultSeconds;
}

SnapshotParameters SnapshotParameters::interpolated(const SnapshotParameters& from, const SnapshotParameters& to,
                                                    double progress) {
    if (from == to) {
        return from;
    }
    return interpolate(from, to, progress);
}

SnapshotParameters snapshotTransitionValue(const SnapshotTransition& transition, double time) {
    if (transition.from == transition.to) {
        return transition.from;
    }
    double p = std::min((time - transition.start) / transition.duration, 1.0);
    // Needed before the smoothstep, whose polynomial rises again below zero: one full duration
    // before the start, p is -1 and would yield 5, jumping straight to the target.
    if (p <= 0) {
        p = 0;
    }
    // Starts and ends with zero slope: a quarter of the time gives 0.0625 * 2.5 = 0.15625 of the
    // way, and half the time gives exactly half.
    return interpolate(transition.from, transition.to, p * p * (3 - 2 * p));
}

}  // namespace quorvin::sound
