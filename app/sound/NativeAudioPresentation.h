#pragma once
// The processing stage of the sound sessions in music mode: one output block at a time goes through
// the music presentation graph, in place, inside the output callback.
#include "app/sound/AudioBufferPresentation.h"
#include "app/sound/MusicPresentationGraph.h"

#include <memory>

namespace quorvin::sound {

class NativeAudioPresentation : public AudioBufferPresentation {
public:
    static constexpr std::uint32_t kCapacityFrames = MusicPresentationGraph::kMaximumFramesToRender;

    // Throws LabError "无法准备外部音源效果" when the rate cannot carry a stream or the buffers cannot
    // be had.
    NativeAudioPresentation(const SnapshotParameters& parameters, double sampleRate);

    // Main thread, also while audio renders.
    void apply(const SnapshotParameters& parameters);
    const SnapshotParameters& appliedParameters() const { return m_appliedParameters; }
    MusicPresentationGraph& music() { return m_music; }

    // Blocks of an unsupported layout or above 8192 frames, and blocks the graph fails on, come back
    // as silence with false.
    bool present(AudioBufferList list) noexcept override;

private:
    MusicPresentationGraph m_music;
    std::unique_ptr<float[]> m_left, m_right;   // the block in planar form, kCapacityFrames each
    SnapshotParameters m_appliedParameters;
};

}  // namespace quorvin::sound
