/*
 * Turns a recorded tone into figures a test can hold against limits. judgeTone goes over the
 * samples in separate passes: one correlates each window with the tone, one finds the peak, one
 * looks for breaks and one counts runs of zeros. The two member functions then sum up the window
 * levels, so they mean something only on a filled result.
 */
#include "tests/app/platform/audio/ToneWindows.h"

#include <algorithm>
#include <cmath>

namespace quorvin::testing {

// Sorts a copy only as far as the middle, so `levels` keeps its time order. An even count gives
// the upper middle: of four levels, the third smallest.
double ToneWindows::medianLevel() const {
    if (levels.empty()) return 0;
    auto sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    return sorted[sorted.size() / 2];
}

double ToneWindows::percentOff(double reference, double decibels) const {
    // With nothing to compare, every window counts as off, so an empty recording cannot pass for a
    // good one.
    if (levels.empty() || reference <= 0) return 100;
    const auto off = std::count_if(levels.begin(), levels.end(), [&](double level) {
        return level <= 0 || std::abs(20 * std::log10(level / reference)) > decibels;
    });
    return 100.0 * double(off) / double(levels.size());
}

ToneWindows judgeTone(const std::vector<float>& samples, double frequency, double rate, double windowSeconds,
                      std::size_t minimumZeroRun) {
    ToneWindows result;
    const auto window = std::size_t(std::lround(windowSeconds * rate));
    const double omega = 2 * M_PI * frequency / rate;
    // A window of zero samples would never advance `start`; a tail shorter than a window is left
    // out.
    for (std::size_t start = 0; window > 0 && start + window <= samples.size(); start += window) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < window; ++i) {
            re += samples[start + i] * std::cos(omega * double(i));
            im -= samples[start + i] * std::sin(omega * double(i));
        }
        // Over whole periods the sum has length amplitude * window / 2: 0.5 over 480 samples gives
        // 120, and 2 * 120 / 480 is 0.5 again, whatever the phase.
        result.levels.push_back(2 * std::hypot(re, im) / double(window));
    }
    result.seconds = double(samples.size()) / rate;
    // A break leaves a residue of the order of the tone's amplitude; 16-bit quantisation and smooth
    // level changes leave less than a thousandth of it. The threshold follows the tone's own level.
    double peak = 0;
    for (const float sample : samples) peak = std::max(peak, double(std::abs(sample)));
    const double threshold = 0.02 * peak;
    const double twoCos = 2 * std::cos(omega);
    std::size_t lastBreak = 0;
    for (std::size_t n = 1; peak > 0 && n + 1 < samples.size(); ++n) {
        const double residue = double(samples[n + 1]) + double(samples[n - 1]) - twoCos * double(samples[n]);
        if (std::abs(residue) <= threshold) continue;
        // `lastBreak` starts at 0, so the first break is counted without the distance test;
        // otherwise one within the first 8 samples would be lost.
        if (result.discontinuities == 0 || n > lastBreak + 8) ++result.discontinuities;
        lastBreak = n;
    }
    std::size_t run = 0;
    for (const float sample : samples) {
        if (sample == 0.0f) {
            // Equality counts a run once, when it reaches the minimum, however long it goes on.
            if (++run == minimumZeroRun) ++result.zeroRuns;
        } else {
            run = 0;
        }
    }
    return result;
}

}  // namespace quorvin::testing
