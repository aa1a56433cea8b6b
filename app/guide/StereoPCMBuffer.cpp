/*
 * Decodes an audio file with libsndfile into two separate float channels and brings them to 48
 * kHz. A file at another rate goes on to a soxr pass, which interleaves the channels, converts
 * them in one call and splits them again. Errors give an empty optional, while a readable file
 * without frames gives an empty buffer.
 */
#include "app/guide/StereoPCMBuffer.h"

#include <limits>
#include <sndfile.h>
#include <soxr.h>

namespace quorvin::guide {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

std::optional<StereoPCMBuffer> resampled(const StereoPCMBuffer& input, double rate) {
    const auto frames = input.frameLength();
    std::vector<float> interleaved(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = input.left[i];
        interleaved[2 * i + 1] = input.right[i];
    }
    // Adding 0.5 rounds to the nearest frame: 1000 frames at 44100 Hz make 1088.4, so 1088.
    const auto outputFrames = std::size_t(double(frames) * rate / input.sampleRate + 0.5);
    std::vector<float> output(outputFrames * 2);
    std::size_t done = 0;
    const auto quality = soxr_quality_spec(SOXR_HQ, 0);
    const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    if (soxr_oneshot(input.sampleRate, rate, 2, interleaved.data(), frames, nullptr, output.data(), outputFrames,
                     &done, &io, &quality, nullptr) != nullptr) {
        return std::nullopt;
    }
    StereoPCMBuffer result;
    result.sampleRate = rate;
    // soxr may deliver fewer frames than there is room for; only those written are kept.
    result.left.resize(done);
    result.right.resize(done);
    for (std::size_t i = 0; i < done; ++i) {
        result.left[i] = output[2 * i];
        result.right[i] = output[2 * i + 1];
    }
    return result;
}

}  // namespace

std::optional<StereoPCMBuffer> loadStereoPCMBuffer(const std::string& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file || info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) return std::nullopt;
    // A whole file in memory: keep it to what a guide recording can be (an hour at 192 kHz).
    if (info.frames > sf_count_t(3600) * 192000) return std::nullopt;
    const auto channels = std::size_t(info.channels);
    const auto frames = std::size_t(info.frames);
    std::vector<float> samples(frames * channels);
    const auto read = sf_readf_float(file.get(), samples.data(), sf_count_t(frames));
    if (read < 0) return std::nullopt;
    StereoPCMBuffer buffer;
    buffer.sampleRate = info.samplerate;
    // Sized by what was read, which can be less than the header promised.
    buffer.left.resize(std::size_t(read));
    buffer.right.resize(std::size_t(read));
    for (std::size_t i = 0; i < std::size_t(read); ++i) {
        buffer.left[i] = samples[i * channels];
        // Mono adds 0, so both sides take the same sample; with six channels, frame 2 takes
        // samples 12 and 13.
        buffer.right[i] = samples[i * channels + (channels > 1 ? 1 : 0)];
    }
    // An empty buffer skips the conversion and is just labelled with the target rate.
    if (buffer.sampleRate == kGuideSampleRate || buffer.frameLength() == 0) {
        buffer.sampleRate = kGuideSampleRate;
        return buffer;
    }
    return resampled(buffer, kGuideSampleRate);
}

}  // namespace quorvin::guide
