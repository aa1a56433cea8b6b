#pragma once
// The buffer list that the audio callbacks hand around: one interleaved stereo buffer or two mono
// buffers of 32-bit float samples, described the way the audio system describes them (channels per
// buffer, size in bytes, data pointer), so that every layout check can be made before a sample is read.
#include <cstdint>
#include <optional>
#include <span>

namespace quorvin::sound {

struct AudioBuffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    float* data = nullptr;
};

// A view of the buffers of one callback; an empty span stands for a missing list.
using AudioBufferList = std::span<AudioBuffer>;

// Where the two channels of a supported stereo list live. Sample i of a channel is at
// channel[i * stride]: stride 2 for one interleaved buffer, 1 for two planar buffers.
struct StereoLayout {
    std::uint32_t frames = 0;
    float* left = nullptr;
    float* right = nullptr;
    std::uint32_t stride = 1;
};

// The layout of a supported stereo list, else nothing. Supported: one buffer of 2 channels whose
// size is a multiple of 8 bytes, or two buffers of 1 channel each with equal sizes that are a
// multiple of 4 bytes (buffer 0 left, buffer 1 right); every buffer needs a data pointer.
// A supported list may hold 0 frames.
std::optional<StereoLayout> stereoLayout(AudioBufferList list) noexcept;

// Frames of a supported stereo list, else 0.
std::uint32_t stereoFrameCount(AudioBufferList list) noexcept;

// Zeroes every buffer that has a data pointer, over its whole byte size.
void silenceBuffers(AudioBufferList list) noexcept;

}  // namespace quorvin::sound
