/*
 * Chains the equaliser and the depth stage into one in-place stereo render. The depth stage
 * drives: it pulls its input through a callback that runs the equaliser on the same buffers.
 * Attach comes before the first render, because it makes the depth stage's memory.
 */
#include "app/sound/MusicPresentationGraph.h"

#include <cmath>
#include <limits>

namespace quorvin::sound {

MusicPresentationGraph::MusicPresentationGraph() {
    apply(m_appliedParameters);
}

void MusicPresentationGraph::attach(double sampleRate) {
    // The rate is stored first because apply designs the filters of both stages from it.
    m_sampleRate = sampleRate;
    m_equalizer.reset();
    m_depth.allocateRenderResources(kMaximumFramesToRender);
    apply(m_appliedParameters);
}

void MusicPresentationGraph::apply(const SnapshotParameters& parameters) {
    m_appliedParameters = parameters;
    m_equalizer.configure(parameters.gainDB, parameters.lowGainDB, parameters.midGainDB, parameters.lowPassCutoffHz,
                          m_sampleRate);
    m_depth.setTarget(parameters.lowPassCutoffHz, parameters.extraLowPassMix, m_sampleRate);
}

void MusicPresentationGraph::fade(double seconds) {
    const double frames = seconds * m_sampleRate;
    // Rounded half away from zero; a length that is not a number of frames fades at once.
    const std::int64_t rounded =
        std::isfinite(frames) && std::fabs(frames) < 9.0e18 ? std::llround(frames)
                                                            : (frames > 0 ? std::numeric_limits<std::int64_t>::max() : 1);
    m_depth.setFade(rounded);
}

std::int32_t MusicPresentationGraph::pullThroughEqualizer(void* context, std::uint32_t&, std::uint32_t frames,
                                                          AudioBufferList list) {
    static_cast<MusicEqualizer*>(context)->render(list[0].data, list[1].data, frames);
    return 0;
}

std::int32_t MusicPresentationGraph::render(float* left, float* right, std::uint32_t frames) noexcept {
    // Both buffers already point at the caller's planes, so the depth stage does not substitute
    // its scratch memory.
    AudioBuffer buffers[2] = {{1, frames * 4, left}, {1, frames * 4, right}};
    std::uint32_t flags = 0;
    return m_depth.render(flags, frames, buffers, {&pullThroughEqualizer, &m_equalizer});
}

}  // namespace quorvin::sound
