#pragma once
// The sound treatment of the captured music, named by situation: untouched, receded behind the
// work, or under water; and the numbers the presentation graph applies for it. Parameters move
// between snapshots over a time that depends on the pair, along a smoothstep curve, gains linearly in
// decibels and the low-pass cutoff evenly in octaves.
#include <array>
#include <optional>
#include <string_view>

namespace quorvin::sound {

enum class AudioSnapshot { neutral, cognitiveSpace, underwater };

inline constexpr std::array<AudioSnapshot, 3> kAllAudioSnapshots = {AudioSnapshot::neutral,
                                                                   AudioSnapshot::cognitiveSpace,
                                                                   AudioSnapshot::underwater};

std::string_view toRaw(AudioSnapshot snapshot);
// Exactly "neutral", "cognitiveSpace" or "underwater"; anything else, in any other case, is nothing.
std::optional<AudioSnapshot> audioSnapshotFromRaw(std::string_view raw);

// Seconds a move from one snapshot to another takes: sinking is nearly instant, surfacing quick,
// and moving between the untouched and the receded music takes two seconds.
double transitionDuration(AudioSnapshot from, AudioSnapshot to);

struct SnapshotParameters {
    float gainDB = 0;
    float lowGainDB = 0;
    float midGainDB = 0;
    float lowPassCutoffHz = 20000;   // above 0 wherever it is interpolated
    float extraLowPassMix = 0;       // 0...1: share of the low-passed signal
    friend bool operator==(const SnapshotParameters&, const SnapshotParameters&) = default;

    // Progress at or below 0 gives from, above 1 gives to; in between, gains and mix move linearly
    // and the cutoff geometrically, in single precision.
    static SnapshotParameters interpolated(const SnapshotParameters& from, const SnapshotParameters& to,
                                           double progress);
};

struct WaterPresentationState {
    bool isSubmerged = false;
};

// A move of the parameters as the controller keeps it; times in seconds on its monotonic clock.
struct SnapshotTransition {
    SnapshotParameters from;
    SnapshotParameters to;
    double start = 0;
    double duration = 0;   // above 0
};

// The parameters of a transition at a time, along a smoothstep of the elapsed share.
SnapshotParameters snapshotTransitionValue(const SnapshotTransition& transition, double time);

}  // namespace quorvin::sound
