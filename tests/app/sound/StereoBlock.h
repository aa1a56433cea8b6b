/*
 * Builds test audio whose float samples live in vectors inside the block, while a small array of
 * buffer descriptions points into them. The constructor sizes the storage for the chosen layout
 * and fills in those descriptions, and list() exposes them as one two-channel buffer or two
 * one-channel buffers. Reads and writes by frame and channel go through sample(), which hides the
 * layout, so a test can run the same steps on both. A list refers to the block's memory, so the
 * block must outlive it.
 */
#pragma once
// A block of stereo samples that owns its storage and hands out a buffer list in either layout.
#include "app/platform/audio/ring/AudioBufferList.h"

#include <array>
#include <cstdint>
#include <vector>

namespace quorvin::sound::testing {

enum class Layout { interleaved, planar };

class StereoBlock {
public:
    StereoBlock(std::uint32_t frames, Layout layout) : m_layout(layout), m_frames(frames) {
        if (layout == Layout::interleaved) {
            m_storage[0].assign(static_cast<std::size_t>(frames) * 2, 0.0f);
            // A frame is two 4-byte floats here, so 128 frames give 256 floats and 1024 bytes. The
            // planar branch describes 512 bytes per channel instead.
            m_buffers[0] = {2, frames * 8, m_storage[0].data()};
        } else {
            m_storage[0].assign(frames, 0.0f);
            m_storage[1].assign(frames, 0.0f);
            m_buffers[0] = {1, frames * 4, m_storage[0].data()};
            m_buffers[1] = {1, frames * 4, m_storage[1].data()};
        }
    }
    // The buffer descriptions hold raw pointers into this object's vectors. A member-wise copy
    // would still point at the original's samples.
    StereoBlock(const StereoBlock&) = delete;
    StereoBlock& operator=(const StereoBlock&) = delete;

    AudioBufferList list() { return {m_buffers.data(), m_layout == Layout::interleaved ? 1u : 2u}; }
    std::uint32_t frames() const { return m_frames; }

    float& sample(std::uint32_t frame, int channel) {
        // Interleaved samples alternate left and right, so the right sample of frame 3 is at index
        // 7. Neither the frame nor the channel is range checked.
        return m_layout == Layout::interleaved ? m_storage[0][2 * frame + channel] : m_storage[channel][frame];
    }
    float& left(std::uint32_t frame) { return sample(frame, 0); }
    float& right(std::uint32_t frame) { return sample(frame, 1); }

    // Left = first + i, right = -(first + i): every frame distinct, the channels told apart.
    void fillRamp(float first) {
        for (std::uint32_t i = 0; i < m_frames; ++i) {
            left(i) = first + static_cast<float>(i);
            right(i) = -(first + static_cast<float>(i));
        }
    }
    void fill(float value) {
        for (std::uint32_t i = 0; i < m_frames; ++i) left(i) = right(i) = value;
    }
    // Compares exactly with zero: negative zero counts as silent, NaN does not, and a block of no
    // frames is silent.
    bool silent() {
        for (std::uint32_t i = 0; i < m_frames; ++i) {
            if (left(i) != 0.0f || right(i) != 0.0f) return false;
        }
        return true;
    }
    // Hands out the array that list() points at, so a change made here shows in lists already
    // taken.
    std::array<AudioBuffer, 2>& buffers() { return m_buffers; }

private:
    Layout m_layout;
    std::uint32_t m_frames;
    std::array<std::vector<float>, 2> m_storage;
    std::array<AudioBuffer, 2> m_buffers{};
};

}  // namespace quorvin::sound::testing
