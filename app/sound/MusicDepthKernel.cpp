/*
 * Low-passes a stereo block in place, blends it with the dry signal and applies a fade. Setters
 * leave a target or a fade length in pending slots under the lock; render moves them into its own
 * working values at the start of a block. Render memory has to be allocated first, since render
 * answers with silence and a status without it. Every failure inside render leaves through
 * silence, which also resets both filter histories.
 */
#include "app/sound/MusicDepthKernel.h"

#include "app/sound/LabError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace quorvin::sound {

void MusicDepthKernel::setTarget(double cutoffHz, float mix, double rate) {
    if (!std::isfinite(cutoffHz) || cutoffHz <= 0 || !std::isfinite(rate) || rate <= 0 || !std::isfinite(mix)) {
        return;
    }
    // At 44100 Hz the cutoff is held to 19845 Hz, so a request for 20000 Hz is lowered. When no
    // coefficients come back, the earlier target stays in force.
    const auto filter = lowPassCoefficients(std::min(cutoffHz, kHighestCutoffShare * rate), rate);
    if (!filter) {
        return;
    }
    const Target target{*filter, std::clamp(mix, 0.0f, 1.0f)};
    std::lock_guard lock(m_lock);
    // A newer target replaces one that no block has picked up yet; only the latest counts.
    m_pending = target;
}

void MusicDepthKernel::setFade(std::int64_t frames) {
    std::lock_guard lock(m_lock);
    m_pendingFadeFrames = std::max<std::int64_t>(frames, 1);
}

std::optional<MusicDepthKernel::Target> MusicDepthKernel::pendingTarget() const {
    std::lock_guard lock(m_lock);
    return m_pending;
}

std::optional<std::int64_t> MusicDepthKernel::pendingFadeFrames() const {
    std::lock_guard lock(m_lock);
    return m_pendingFadeFrames;
}

void MusicDepthKernel::allocateRenderResources(std::uint32_t maximumFrames) {
    // The members change only after the check, so a throw leaves the previous memory and state as
    // they were.
    auto scratch = std::unique_ptr<float[]>(new (std::nothrow) float[2 * static_cast<std::size_t>(maximumFrames)]());
    if (!scratch || maximumFrames == 0) {
        throw LabError("音乐滤波无法准备双声道格式");
    }
    m_scratch = std::move(scratch);
    m_scratchFrames = maximumFrames;
    m_fadeFrames = 0;
    m_fadePosition = 0;
    m_left = {};
    m_right = {};
}

void MusicDepthKernel::deallocateRenderResources() noexcept {
    m_scratch.reset();
    m_scratchFrames = 0;
}

std::int32_t MusicDepthKernel::silence(std::uint32_t& flags, AudioBufferList list,
                                       std::int32_t status) noexcept {
    // Whole buffers: a list of another layout (one interleaved buffer holds twice the frame count's
    // bytes) must not keep half of its samples.
    silenceBuffers(list);
    m_left = {};
    m_right = {};
    flags |= kRenderOutputIsSilence;
    return status;
}

std::int32_t MusicDepthKernel::render(std::uint32_t& flags, std::uint32_t frames, AudioBufferList list,
                                      PullInput pull) noexcept {
    // A block larger than the allocated planes is refused here, because the scratch memory could
    // not hold it.
    if (!m_scratch || pull.function == nullptr || frames > m_scratchFrames) {
        return silence(flags, list, kAudioNoConnectionError);
    }
    if (list.size() != 2) {
        return silence(flags, list, kAudioParameterError);
    }
    for (std::size_t c = 0; c < 2; ++c) {
        // A null data pointer asks for memory: channel 0 gets the first scratch plane, channel 1
        // the one starting at m_scratchFrames.
        if (list[c].data == nullptr) {
            list[c].data = m_scratch.get() + c * m_scratchFrames;
        }
        list[c].dataByteSize = frames * 4;
    }
    if (const std::int32_t status = pull.function(pull.context, flags, frames, list); status != 0) {
        return silence(flags, list, status);
    }
    // Checked after the pull, so the loops below touch only mono buffers that hold at least the
    // requested frames.
    for (const AudioBuffer& buffer : list) {
        if (buffer.numberChannels != 1 || buffer.data == nullptr || buffer.dataByteSize < frames * 4) {
            return silence(flags, list, kAudioParameterError);
        }
    }
    // Silent input becomes real zeros and the flag is cleared, because the filter may still ring
    // out from its history and the output is then not silent.
    if ((flags & kRenderOutputIsSilence) != 0) {
        std::memset(list[0].data, 0, frames * 4);
        std::memset(list[1].data, 0, frames * 4);
        flags &= ~kRenderOutputIsSilence;
    }
    // If a setter holds the lock, the block renders with the values it has and the pending ones
    // wait for a later block.
    if (std::unique_lock lock(m_lock, std::try_to_lock); lock.owns_lock()) {
        if (m_pending) {
            m_current = *m_pending;
            m_pending.reset();
        }
        if (m_pendingFadeFrames) {
            m_fadeFrames = *m_pendingFadeFrames;
            // A new fade starts from full level, even when an earlier one is still running or has
            // finished.
            m_fadePosition = 0;
            m_pendingFadeFrames.reset();
        }
    }
    const BiquadCoefficients& c = m_current.filter;
    const float mix = m_current.mix;
    // The block works on copies of the histories; they are stored back only once both channels
    // have passed every check.
    BiquadState states[2] = {m_left, m_right};
    for (std::size_t channel = 0; channel < 2; ++channel) {
        float* samples = list[channel].data;
        BiquadState& state = states[channel];
        for (std::uint32_t j = 0; j < frames; ++j) {
            const float x = samples[j];
            const double xd = x;
            // The filter runs even at mix 0, so its history is up to date when the mix rises
            // later.
            const double y = state.process(c, xd);
            const auto yf = static_cast<float>(y);
            // The float is tested as well as the double, since a finite double can exceed the
            // float range and turn infinite.
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(yf)) {
                return silence(flags, list, kAudioParameterError);
            }
            float out = x;
            if (mix >= 1) {
                out = yf;
            } else if (mix > 0) {
                out = (yf - x) * mix + x;
            }
            if (m_fadeFrames > 0) {
                // With a fade of 48000 frames, frame 24000 gives p = 0.5 and a gain of 0.25. Past
                // the end p is held at 1, so the gain stays 0.
                const double p = static_cast<double>(j + m_fadePosition) / static_cast<double>(m_fadeFrames);
                const double remaining = 1 - std::min(p, 1.0);
                out *= static_cast<float>(remaining * remaining);
            }
            samples[j] = out;
            if (!std::isfinite(out)) {
                return silence(flags, list, kAudioParameterError);
            }
        }
    }
    m_left = states[0];
    m_right = states[1];
    // Advanced once per block, after both channels have used the same starting position. Stopping
    // at the length keeps a finished fade silent.
    if (m_fadeFrames > 0) {
        m_fadePosition = std::min<std::int64_t>(m_fadePosition + frames, m_fadeFrames);
    }
    return 0;
}

}  // namespace quorvin::sound
