#pragma once
// The three-band equaliser of the music presentation with its global gain: a low shelf at 120 Hz,
// a peaking band at 1750 Hz and a low-pass at 20 kHz. Settings are computed on the main thread and
// handed to the audio thread, which renders blocks in place without waiting for them.
#include "app/sound/Biquad.h"
#include "app/sound/RealtimeHandover.h"

#include <array>
#include <cstdint>

namespace quorvin::sound {

class MusicEqualizer {
public:
    enum class FilterType { lowShelf, parametric, lowPass };
    struct Band {
        FilterType type;
        double frequencyHz;
        double bandwidthOctaves;   // used by the peaking band; the shelf and the low-pass are plain types
    };
    static constexpr std::array<Band, 3> kBands = {Band{FilterType::lowShelf, 120, 1.0},
                                                   Band{FilterType::parametric, 1750, 1.4},
                                                   Band{FilterType::lowPass, 20000, 0.5}};
    // Band frequencies are kept below this share of the rate so that each section stays stable.
    static constexpr double kHighestFrequencyShare = 0.45;

    // What the audio thread renders with: one section per band and the linear global gain.
    struct Settings {
        std::array<BiquadCoefficients, 3> sections{};
        float gain = 1;
    };

    // Main thread. A value that gives no usable section leaves that band as it was.
    void configure(float gainDB, float lowGainDB, float midGainDB, float lowPassCutoffHz, double rate);

    // Audio thread: runs both planar channels through the bands and the gain, in place.
    void render(float* left, float* right, std::uint32_t frames) noexcept;
    // Clears the filter memory; only while the equaliser does not render.
    void reset() noexcept;

    Settings settings() const;   // the latest configured settings

private:
    Settings m_configured;                 // main thread
    RealtimeHandover<Settings> m_handover;
    Settings m_active;                     // audio thread
    std::array<std::array<BiquadState, 3>, 2> m_states{};
};

}  // namespace quorvin::sound
