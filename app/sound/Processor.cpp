/*
 * Ramps the mix between dry and low-passed sound and derives the gain from it. Setting a target
 * computes a length and a step, which the per-sample path then counts down once per frame.
 */
#include "app/sound/Processor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvin::sound {

Processor::Processor(bool enabled, double rate)
    : m_rate(rate), m_coefficient(static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * kLowPassHz / rate))) {
    setEnabled(enabled);
}

void Processor::setEnabled(bool enabled) {
    const float target = enabled ? 1.0f : 0.0f;
    if (target == m_destination) {
        return;
    }
    m_destination = target;
    const double frames = (enabled ? kEnableRampSeconds : kDisableRampSeconds) * m_rate;
    // Any real device rate gives a finite length; anything else still ends in one frame.
    const auto whole = std::isfinite(frames) && frames < 9.0e18 ? static_cast<std::int64_t>(frames) : 1;
    m_remaining = std::max<std::int64_t>(whole, 1);
    // Starts from the present mix, so reversing halfway does not jump: from 0.5 to 0 at 48 kHz the
    // step is -0.5 / 43200.
    m_step = (target - m_mix) / static_cast<float>(m_remaining);
}

void Processor::advanceRamp() {
    if (--m_remaining == 0) {
        // Landing on the destination itself removes the rounding error gathered over the steps.
        m_mix = m_destination;
    } else {
        const float next = std::min(m_mix + m_step, 1.0f);
        m_mix = (next < 0 || std::isnan(next)) ? 0.0f : next;
    }
    m_gain = (kQuietGain - 1.0f) * m_mix + 1.0f;
}

}  // namespace quorvin::sound
