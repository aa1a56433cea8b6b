#pragma once
// Whole audio files decoded into memory as 48 kHz planar stereo float, the format every cue and the
// guide's music play in, and the check a buffer must pass before the cue engine plays it.
// Decoding is libsndfile's (WAV, FLAC, Ogg, MP3), rate conversion libsoxr's. Keeps no shared state;
// callable from any thread.
#include "app/platform/audio/PCMBuffer.h"

#include <filesystem>
#include <string_view>

namespace quorvin::platform {
class Bundle;
}

namespace quorvin::platform::audio {

inline constexpr double kStereoPCMSampleRate = 48000;

// Nothing when the file cannot be opened or read, holds no frames, is longer than an unsigned
// 32-bit frame count, or cannot be converted. Mono plays on both sides; of more channels the first
// two are kept. The capacity is ceil(frames × 48000 / file rate).
SharedPCMBuffer loadStereoPCMBuffer(const std::filesystem::path& file);

// The resource "<name>.<extension>" of a bundle's resources, loaded as above; nothing when absent.
SharedPCMBuffer loadBundledPCMBuffer(std::string_view name, std::string_view extension, const Bundle& bundle);

// Two channels at 48000 Hz (within half a hertz): the only buffers the cue engine plays.
bool isPlayableCueBuffer(const PCMBuffer& buffer);

}  // namespace quorvin::platform::audio
