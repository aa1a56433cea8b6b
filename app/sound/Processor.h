#pragma once
// The recede treatment: when enabled it fades over 0.6 s from the untouched sound to a version
// low-passed at 8 kHz and 4.5 dB quieter, so that the music steps behind the work; when disabled it
// fades back over 0.9 s. Runs per sample on the audio thread of one session; no allocation, no lock.
#include <array>
#include <bit>
#include <cstdint>

namespace quorvin::sound {

class Processor {
public:
    // -4.5 dB, exactly as the treatment has always sounded.
    static constexpr float kQuietGain = std::bit_cast<float>(std::uint32_t{0x3F187D51});
    static constexpr double kLowPassHz = 8000;
    static constexpr double kEnableRampSeconds = 0.6;
    static constexpr double kDisableRampSeconds = 0.9;

    Processor(bool enabled, double rate);

    // Starts a ramp towards the low-passed, quieter sound (true) or back to the dry sound; a call
    // whose target is the current destination changes nothing, so a running ramp is not restarted.
    void setEnabled(bool enabled);

    // One sample of one channel (0 left, 1 right); for each frame channel 0 comes before channel 1.
    float process(int channel, float x) {
        if (channel == 0 && m_remaining > 0) {
            advanceRamp();
        }
        float& p = m_previous[static_cast<std::size_t>(channel)];
        const float lp = p + m_coefficient * (x - p);
        p = lp;
        return ((lp - x) * m_mix + x) * m_gain;
    }

    float mix() const { return m_mix; }
    float gain() const { return m_gain; }
    float step() const { return m_step; }
    float destination() const { return m_destination; }
    std::int64_t remaining() const { return m_remaining; }
    float coefficient() const { return m_coefficient; }
    double rate() const { return m_rate; }

    // Set by the owning callback when its rendering path failed.
    bool failed = false;

private:
    void advanceRamp();

    std::array<float, 2> m_previous{0, 0};
    float m_gain = 1;
    float m_mix = 0;
    float m_destination = 0;
    float m_step = 0;
    std::int64_t m_remaining = 0;
    double m_rate;
    float m_coefficient;
};

}  // namespace quorvin::sound
