#pragma once
// A decoded sound in memory: planar 32-bit float samples at one sample rate, the shape the cue
// engine plays. Buffers are immutable once built and shared by pointer, so a buffer scheduled on a
// player stays alive until the real-time side has let go of it.
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvin::platform::audio {

struct PCMBuffer {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    std::uint32_t frameCapacity = 0;
    std::uint32_t frameLength = 0;   // frames holding sound, at most frameCapacity
    std::vector<float> samples;      // channel c occupies [c * frameCapacity, (c + 1) * frameCapacity)

    // A silent buffer of the given shape; its frame length is 0 until the writer sets it.
    static PCMBuffer make(double sampleRate, std::uint32_t channelCount, std::uint32_t frameCapacity);

    float* channel(std::uint32_t index) { return samples.data() + std::size_t(index) * frameCapacity; }
    const float* channel(std::uint32_t index) const { return samples.data() + std::size_t(index) * frameCapacity; }
    double seconds() const { return sampleRate > 0 ? frameLength / sampleRate : 0; }
};

using SharedPCMBuffer = std::shared_ptr<const PCMBuffer>;

}  // namespace quorvin::platform::audio
