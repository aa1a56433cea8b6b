/*
 * Adapts output blocks of either stereo layout to the planar music graph. Each block is copied
 * into two private planes, rendered there and copied back only on success. The constructor checks
 * the rate and allocates everything up front, so present itself allocates no planes.
 */
#include "app/sound/NativeAudioPresentation.h"

#include "app/sound/LabError.h"

#include <cmath>
#include <new>

namespace quorvin::sound {

namespace {

constexpr const char* kPreparationFailure = "无法准备外部音源效果";

std::unique_ptr<float[]> plane() {
    auto buffer = std::unique_ptr<float[]>(new (std::nothrow) float[NativeAudioPresentation::kCapacityFrames]());
    if (!buffer) {
        throw LabError(kPreparationFailure);
    }
    return buffer;
}

}  // namespace

NativeAudioPresentation::NativeAudioPresentation(const SnapshotParameters& parameters, double sampleRate)
    : m_appliedParameters(m_music.appliedParameters()) {
    // Checked before attach, which takes the rate as given and designs filters from it.
    if (!std::isfinite(sampleRate) || sampleRate <= 0) {
        throw LabError(kPreparationFailure);
    }
    m_left = plane();
    m_right = plane();
    m_music.attach(sampleRate);
    apply(parameters);
}

void NativeAudioPresentation::apply(const SnapshotParameters& parameters) {
    m_appliedParameters = parameters;
    m_music.apply(parameters);
}

bool NativeAudioPresentation::present(AudioBufferList list) noexcept {
    const auto layout = stereoLayout(list);
    if (!layout || layout->frames > kCapacityFrames) {
        silenceBuffers(list);
        return false;
    }
    const std::uint32_t n = layout->frames;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The stride is the distance between samples of one channel; with a stride of 2, frame 3
        // is read at index 6.
        m_left[i] = layout->left[i * layout->stride];
        m_right[i] = layout->right[i * layout->stride];
    }
    if (m_music.render(m_left.get(), m_right.get(), n) != 0) {
        // The failed graph silenced only the private planes; the list still holds the input and
        // has to be cleared too.
        silenceBuffers(list);
        return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        layout->left[i * layout->stride] = m_left[i];
        layout->right[i * layout->stride] = m_right[i];
    }
    return true;
}

}  // namespace quorvin::sound
