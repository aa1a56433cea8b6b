/*
 * Turns decibel and frequency settings into three filter sections and a linear gain, then runs
 * stereo blocks through them. The main thread edits m_configured and publishes a whole copy; the
 * audio thread renders from m_active, so it does not read a half-edited set.
 */
#include "app/sound/MusicEqualizer.h"

#include <algorithm>
#include <cmath>

namespace quorvin::sound {

void MusicEqualizer::configure(float gainDB, float lowGainDB, float midGainDB, float lowPassCutoffHz, double rate) {
    const double highest = kHighestFrequencyShare * rate;
    // At 44100 Hz the limit is 19845 Hz, so a 20000 Hz low-pass is lowered to it.
    const auto frequency = [highest](double hz) { return std::min(hz, highest); };
    const auto keep = [](BiquadCoefficients& section, const std::optional<BiquadCoefficients>& design) {
        if (design) {
            section = *design;
        }
    };
    keep(m_configured.sections[0], lowShelfCoefficients(frequency(kBands[0].frequencyHz), lowGainDB, rate));
    keep(m_configured.sections[1],
         peakingCoefficients(frequency(kBands[1].frequencyHz), midGainDB, kBands[1].bandwidthOctaves, rate));
    keep(m_configured.sections[2], lowPassCoefficients(frequency(lowPassCutoffHz), rate));
    // Decibels become an amplitude factor: 20 dB gives 10, 0 dB gives 1. A result that is not
    // finite keeps the earlier gain.
    const float gain = std::pow(10.0f, gainDB / 20);
    if (std::isfinite(gain)) {
        m_configured.gain = gain;
    }
    m_handover.publish(m_configured);
}

void MusicEqualizer::render(float* left, float* right, std::uint32_t frames) noexcept {
    m_handover.tryTake(m_active);
    float* channels[2] = {left, right};
    for (std::size_t c = 0; c < 2; ++c) {
        auto& states = m_states[c];
        float* samples = channels[c];
        for (std::uint32_t i = 0; i < frames; ++i) {
            double x = samples[i];
            for (std::size_t band = 0; band < 3; ++band) {
                x = states[band].process(m_active.sections[band], x);
            }
            // The gain comes after the sections and stays out of their memory, so changing it does
            // not disturb the filter history.
            samples[i] = static_cast<float>(x) * m_active.gain;
        }
    }
    // A non-finite sample would poison the filter memory for good: the block goes out as it is (the
    // depth stage silences it) and the next block starts from a clean history.
    for (const auto& states : m_states) {
        for (const BiquadState& state : states) {
            if (!std::isfinite(state.s1) || !std::isfinite(state.s2)) {
                reset();
                return;
            }
        }
    }
}

void MusicEqualizer::reset() noexcept {
    m_states = {};
}

// These are the main thread's values; the audio thread may still be rendering with an earlier set.
MusicEqualizer::Settings MusicEqualizer::settings() const {
    return m_configured;
}

}  // namespace quorvin::sound
