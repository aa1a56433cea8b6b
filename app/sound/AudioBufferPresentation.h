#pragma once
// The processing stage a sound session runs inside its output callback.
#include "app/platform/audio/ring/AudioBufferList.h"

namespace quorvin::sound {

class AudioBufferPresentation {
public:
    virtual ~AudioBufferPresentation() = default;
    // Processes one output block (stereo float, planar or interleaved) in place on the audio thread.
    // False when it could not: the block then holds silence and the caller marks its processing failed.
    virtual bool present(AudioBufferList list) noexcept = 0;
};

}  // namespace quorvin::sound
