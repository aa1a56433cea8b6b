/*
 * Derives filter coefficients from a frequency, a gain and a sample rate. Each design checks its
 * inputs, converts the frequency to an angle w per sample, and passes six raw coefficients to
 * normalised, which scales them and rejects results that are not finite. An empty answer therefore
 * covers both bad input and numeric overflow.
 */
#include "app/sound/Biquad.h"

#include <cmath>
#include <numbers>

namespace quorvin::sound {

namespace {

// The strict upper bound keeps w below pi, so sin(w) stays above zero; the peaking design divides
// by it. At a rate of 48000, 24000 Hz is refused.
bool usable(double frequencyHz, double rate) {
    return std::isfinite(frequencyHz) && std::isfinite(rate) && rate > 0 && frequencyHz > 0 &&
           frequencyHz < rate / 2;
}

// BiquadState::process has no a0 term, so all the others must be divided by it here.
std::optional<BiquadCoefficients> normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    const BiquadCoefficients c{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    for (const double value : {c.b0, c.b1, c.b2, c.a1, c.a2}) {
        // Finite inputs can still overflow: a gain of 20000 dB makes the power of ten infinite.
        if (!std::isfinite(value)) {
            return std::nullopt;
        }
    }
    return c;
}

}  // namespace

std::optional<BiquadCoefficients> lowPassCoefficients(double cutoffHz, double rate) {
    if (!usable(cutoffHz, rate)) {
        return std::nullopt;
    }
    const double w = 2 * std::numbers::pi * cutoffHz / rate;
    const double cosw = std::cos(w);
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    // At DC the numerator and the denominator both sum to 2 - 2 * cosw, so low frequencies pass at
    // unity gain.
    return normalised((1 - cosw) / 2, 1 - cosw, (1 - cosw) / 2, 1 + alpha, -2 * cosw, 1 - alpha);
}

std::optional<BiquadCoefficients> lowShelfCoefficients(double frequencyHz, double gainDB, double rate) {
    if (!usable(frequencyHz, rate) || !std::isfinite(gainDB)) {
        return std::nullopt;
    }
    // Divides by 40, not 20, because a is the square root of the amplitude ratio: 12 dB gives a of
    // about 2 and a gain of about 4.
    const double a = std::pow(10.0, gainDB / 40);
    const double w = 2 * std::numbers::pi * frequencyHz / rate;
    const double cosw = std::cos(w);
    const double twoRootAAlpha = 2 * std::sqrt(a) * std::sin(w) / std::numbers::sqrt2;
    return normalised(a * ((a + 1) - (a - 1) * cosw + twoRootAAlpha), 2 * a * ((a - 1) - (a + 1) * cosw),
                      a * ((a + 1) - (a - 1) * cosw - twoRootAAlpha), (a + 1) + (a - 1) * cosw + twoRootAAlpha,
                      -2 * ((a - 1) + (a + 1) * cosw), (a + 1) + (a - 1) * cosw - twoRootAAlpha);
}

std::optional<BiquadCoefficients> peakingCoefficients(double frequencyHz, double gainDB, double bandwidthOctaves,
                                                      double rate) {
    if (!usable(frequencyHz, rate) || !std::isfinite(gainDB) || !std::isfinite(bandwidthOctaves) ||
        bandwidthOctaves <= 0) {
        return std::nullopt;
    }
    const double a = std::pow(10.0, gainDB / 40);
    const double w = 2 * std::numbers::pi * frequencyHz / rate;
    const double sinw = std::sin(w);
    // The factor w / sinw compensates for the frequency warping of the digital design, which would
    // otherwise narrow bands near half the rate.
    const double alpha = sinw * std::sinh(std::numbers::ln2 / 2 * bandwidthOctaves * w / sinw);
    const double cosw = std::cos(w);
    // At 0 dB a is 1, so numerator and denominator are equal and the signal passes unchanged.
    return normalised(1 + alpha * a, -2 * cosw, 1 - alpha * a, 1 + alpha / a, -2 * cosw, 1 - alpha / a);
}

}  // namespace quorvin::sound
