#include "tests/app/platform/audio/ToneWindows.h"

#include <algorithm>
#include <cmath>

namespace quorvin::testing {

double ToneWindows::medianLevel() const {
    if (levels.empty()) return 0;
    auto sorted = levels;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    return sorted[sorted.size() / 2];
}

double ToneWindows::percentOff(double reference, double decibels) const {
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
    for (std::size_t start = 0; window > 0 && start + window <= samples.size(); start += window) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < window; ++i) {
            re += samples[start + i] * std::cos(omega * double(i));
            im -= samples[start + i] * std::sin(omega * double(i));
        }
        result.levels.push_back(2 * std::hypot(re, im) / double(window));
    }
    std::size_t run = 0;
    for (const float sample : samples) {
        if (sample == 0.0f) {
            if (++run == minimumZeroRun) ++result.zeroRuns;
        } else {
            run = 0;
        }
    }
    return result;
}

}  // namespace quorvin::testing
