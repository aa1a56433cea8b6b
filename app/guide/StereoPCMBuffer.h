#pragma once
// Decoded audio the guide plays from memory: two planar float channels at one rate.
//
// loadStereoPCMBuffer reads a whole audio file (any container libsndfile reads: Ogg Vorbis, FLAC,
// WAV, CAF) and converts it to 48 kHz stereo. It stands in until the controller's own file loader
// is shared; callers go through this one function so that the swap touches nothing else.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvin::guide {

struct StereoPCMBuffer {
    double sampleRate = 48000;
    std::vector<float> left;
    std::vector<float> right;   // as long as left

    std::size_t frameLength() const { return left.size(); }
    double seconds() const { return sampleRate > 0 ? double(frameLength()) / sampleRate : 0; }
};

using SharedStereoBuffer = std::shared_ptr<const StereoPCMBuffer>;

inline constexpr double kGuideSampleRate = 48000;

// None on any failure: missing file, unreadable data, no channels, conversion error. Mono is played
// on both sides; of more channels the first two are kept.
std::optional<StereoPCMBuffer> loadStereoPCMBuffer(const std::string& path);

}  // namespace quorvin::guide
