#pragma once
// Second-order filter sections after the audio-EQ cookbook, run in transposed direct form II in
// double precision. Coefficients are normalised (a0 = 1).
#include <optional>

namespace quorvin::sound {

struct BiquadCoefficients {
    double b0 = 1;
    double b1 = 0;
    double b2 = 0;
    double a1 = 0;
    double a2 = 0;
    friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) = default;
};

// Each design answers nothing unless the frequency lies strictly between 0 and half the rate, the
// rate and the other inputs are finite and positive where they must be, and the result is finite.
// Butterworth low-pass (Q = 1/sqrt 2): -3 dB at the cutoff.
std::optional<BiquadCoefficients> lowPassCoefficients(double cutoffHz, double rate);
// Low shelf of shelf slope 1: the full gain at DC, half of it (in dB) at the corner frequency.
std::optional<BiquadCoefficients> lowShelfCoefficients(double frequencyHz, double gainDB, double rate);
// Peaking band of a bandwidth in octaves: the full gain at the centre frequency.
std::optional<BiquadCoefficients> peakingCoefficients(double frequencyHz, double gainDB, double bandwidthOctaves,
                                                      double rate);

// One channel's filter memory.
struct BiquadState {
    double s1 = 0;
    double s2 = 0;

    double process(const BiquadCoefficients& c, double x) noexcept {
        const double y = c.b0 * x + s1;
        s1 = s2 + (c.b1 * x - c.a1 * y);
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

}  // namespace quorvin::sound
