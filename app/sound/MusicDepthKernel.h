#pragma once
// The music-depth stage: a second-order low-pass blended with the dry signal, then an optional
// quadratic fade to silence. Targets and fades arrive from the main thread under a lock that the
// audio thread only tries, once per block; any non-finite value silences the block and clears the
// filter history. Statuses follow the audio system's codes.
#include "app/sound/Biquad.h"
#include "app/platform/audio/ring/AudioBufferList.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvin::sound {

inline constexpr std::int32_t kAudioParameterError = -50;
inline constexpr std::int32_t kAudioNoConnectionError = -10876;
// Render flag: the block holds only silence.
inline constexpr std::uint32_t kRenderOutputIsSilence = 1u << 4;

// Fills a planar stereo list with the stage's input for the frame count; nonzero status on failure.
struct PullInput {
    std::int32_t (*function)(void* context, std::uint32_t& flags, std::uint32_t frames, AudioBufferList list) = nullptr;
    void* context = nullptr;
};

class MusicDepthKernel {
public:
    static constexpr double kHighestCutoffShare = 0.45;

    struct Target {
        BiquadCoefficients filter;   // pass-through until the first target
        float mix = 0;               // share of the filtered signal
        friend bool operator==(const Target&, const Target&) = default;
    };

    // Main thread. Ignored unless the cutoff and the rate are finite and above 0 and the mix finite;
    // the cutoff is held below 0.45 of the rate and the mix clamped to 0...1.
    void setTarget(double cutoffHz, float mix, double rate);
    // Main thread: fade the output to silence over the frames (at least 1) and keep it silent.
    void setFade(std::int64_t frames);

    // Makes the render memory and returns to an unfaded, clean-history state; throws LabError.
    void allocateRenderResources(std::uint32_t maximumFrames);
    void deallocateRenderResources() noexcept;

    // Audio thread: pulls the input into the two buffers of the list and processes it in place.
    std::int32_t render(std::uint32_t& flags, std::uint32_t frames, AudioBufferList list, PullInput pull) noexcept;

    // Inspection.
    Target current() const { return m_current; }
    std::optional<Target> pendingTarget() const;
    std::optional<std::int64_t> pendingFadeFrames() const;
    std::int64_t fadeFrames() const { return m_fadeFrames; }
    std::int64_t fadePosition() const { return m_fadePosition; }
    bool historyClear() const { return m_left.s1 == 0 && m_left.s2 == 0 && m_right.s1 == 0 && m_right.s2 == 0; }

private:
    std::int32_t silence(std::uint32_t& flags, AudioBufferList list, std::int32_t status) noexcept;

    mutable std::mutex m_lock;                    // guards the two pending values
    std::optional<Target> m_pending;
    std::optional<std::int64_t> m_pendingFadeFrames;
    std::int64_t m_fadeFrames = 0;
    std::int64_t m_fadePosition = 0;
    Target m_current;
    BiquadState m_left, m_right;
    std::unique_ptr<float[]> m_scratch;           // two planes of m_scratchFrames
    std::uint32_t m_scratchFrames = 0;
};

}  // namespace quorvin::sound
