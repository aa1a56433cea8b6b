#pragma once
// Frequency response of a biquad section and the level of a rendered tone, for tests that check
// what a filter does rather than which numbers it holds.
#include "app/sound/Biquad.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace quorvin::sound::testing {

inline double responseDB(const BiquadCoefficients& c, double frequencyHz, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * frequencyHz / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    return 20 * std::log10(std::abs(h));
}

inline std::vector<float> tone(double frequencyHz, double rate, std::size_t frames, double amplitude = 0.5) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequencyHz * i / rate));
    }
    return samples;
}

// RMS level in dB of the samples from `from` on.
inline double levelDB(const std::vector<float>& samples, std::size_t from = 0) {
    double energy = 0;
    for (std::size_t i = from; i < samples.size(); ++i) energy += double(samples[i]) * samples[i];
    return 10 * std::log10(energy / static_cast<double>(samples.size() - from));
}

}  // namespace quorvin::sound::testing
