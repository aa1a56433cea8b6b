#pragma once
// Judges a recorded steady tone in short windows, as a listener would hear dropouts: the tone's own
// level in each window (one DFT bin over whole periods, so other sounds at other pitches do not count),
// the runs of exact zeros a lost block leaves behind, and, sample by sample, the places where the
// tone is broken: for a pure tone x[n+1] + x[n-1] - 2cos(w)x[n] is zero except where samples were
// lost, repeated or zeroed.

#include <cstddef>
#include <vector>

namespace quorvin::testing {

struct ToneWindows {
    std::vector<double> levels;  // the tone's amplitude in each window
    std::size_t zeroRuns = 0;    // runs of at least `minimumZeroRun` exact zeros
    std::size_t discontinuities = 0;  // breaks of the tone; samples within 8 of each other count once
    double seconds = 0;               // length of the recording

    // The median window level.
    double medianLevel() const;
    // Percentage of windows whose level is more than `decibels` away from `reference`.
    double percentOff(double reference, double decibels) const;
};

// Windows of `windowSeconds` at `rate`; the window must hold whole periods of `frequency`
// (2900 Hz in 10 ms at 48 kHz: 29 periods in 480 samples).
ToneWindows judgeTone(const std::vector<float>& samples, double frequency, double rate = 48000,
                      double windowSeconds = 0.01, std::size_t minimumZeroRun = 32);

}  // namespace quorvin::testing
