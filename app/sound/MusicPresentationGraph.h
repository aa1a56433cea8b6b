#pragma once
// The music presentation: the equaliser, then the music-depth stage, driven by snapshot parameters.
// Blocks render in place on the audio thread; parameters and fades are set on the main thread while
// audio renders.
#include "app/sound/AudioSnapshot.h"
#include "app/sound/MusicDepthKernel.h"
#include "app/sound/MusicEqualizer.h"

#include <cstdint>

namespace quorvin::sound {

class MusicPresentationGraph {
public:
    static constexpr std::uint32_t kMaximumFramesToRender = 8192;
    static constexpr double kDefaultSampleRate = 48000;

    MusicPresentationGraph();   // at 48 kHz with the neutral parameters applied

    // Prepares the graph for a stream of the rate: makes the render memory (clean filter history,
    // no fade) and applies the parameters again so that both stages follow the new rate.
    void attach(double sampleRate);
    void apply(const SnapshotParameters& parameters);
    // Fades the output to silence over the seconds (at least one frame) and keeps it silent until the
    // next fade restarts from full level or the graph is attached again.
    void fade(double seconds);

    // Audio thread: one planar block of at most 8192 frames, in place. 0, or the status of the
    // failure, after which the block is silence.
    std::int32_t render(float* left, float* right, std::uint32_t frames) noexcept;

    double sampleRate() const { return m_sampleRate; }
    const SnapshotParameters& appliedParameters() const { return m_appliedParameters; }
    const MusicDepthKernel& depth() const { return m_depth; }
    const MusicEqualizer& equalizer() const { return m_equalizer; }

private:
    static std::int32_t pullThroughEqualizer(void* context, std::uint32_t& flags, std::uint32_t frames,
                                             AudioBufferList list);

    MusicEqualizer m_equalizer;
    MusicDepthKernel m_depth;
    double m_sampleRate = kDefaultSampleRate;
    SnapshotParameters m_appliedParameters;
};

}  // namespace quorvin::sound
