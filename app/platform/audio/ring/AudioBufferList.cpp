/*
 * Checks the shape of a callback's buffer list and reduces both supported shapes to channel
 * pointers plus a stride, so that callers can use one sample loop for either.
 */
#include "app/platform/audio/ring/AudioBufferList.h"

#include <cstring>

namespace quorvin::sound {

std::optional<StereoLayout> stereoLayout(AudioBufferList list) noexcept {
    if (list.size() == 1) {
        const AudioBuffer& buffer = list[0];
        if (buffer.numberChannels != 2 || buffer.data == nullptr || buffer.dataByteSize % 8 != 0) {
            return std::nullopt;
        }
        // 4096 bytes give 512 frames of two 4-byte samples; the right channel starts one float
        // later and both step by 2.
        return StereoLayout{buffer.dataByteSize / 8, buffer.data, buffer.data + 1, 2};
    }
    if (list.size() == 2) {
        const AudioBuffer& left = list[0];
        const AudioBuffer& right = list[1];
        if (left.numberChannels != 1 || right.numberChannels != 1 || left.data == nullptr ||
            right.data == nullptr || left.dataByteSize != right.dataByteSize || left.dataByteSize % 4 != 0) {
            return std::nullopt;
        }
        return StereoLayout{left.dataByteSize / 4, left.data, right.data, 1};
    }
    return std::nullopt;
}

// A result of 0 does not tell an unsupported list from a supported one without frames.
std::uint32_t stereoFrameCount(AudioBufferList list) noexcept {
    const auto layout = stereoLayout(list);
    return layout ? layout->frames : 0;
}

// Works without a layout check, so even unsupported lists are silenced.
void silenceBuffers(AudioBufferList list) noexcept {
    for (AudioBuffer& buffer : list) {
        if (buffer.data != nullptr) {
            std::memset(buffer.data, 0, buffer.dataByteSize);
        }
    }
}

}  // namespace quorvin::sound
