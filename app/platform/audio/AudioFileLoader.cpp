/*
 * Decodes a whole file to interleaved floats, brings it to two channels, resamples it if its rate
 * differs and splits the result into a planar buffer. Channels are reduced first, so the resampler
 * handles two whatever the file holds. A step that fails returns null, never a partly filled
 * buffer. Bundled sounds take the same path once their resource is found to be a regular file.
 */
#include "app/platform/audio/AudioFileLoader.h"

#include "app/platform/Bundle.h"

#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvin::platform::audio {
namespace {

constexpr sf_count_t kMaximumFrames = std::numeric_limits<std::uint32_t>::max();

struct FileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// The first two channels of interleaved samples as interleaved stereo (mono doubled).
std::vector<float> stereoFrom(const std::vector<float>& samples, std::size_t frames, int channels) {
    if (channels == 2) return samples;
    std::vector<float> stereo(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // With six channels, frame 1 starts at sample 6: samples 6 and 7 become stereo samples 2
        // and 3.
        const float left = samples[i * std::size_t(channels)];
        stereo[2 * i] = left;
        stereo[2 * i + 1] = channels > 1 ? samples[i * std::size_t(channels) + 1] : left;
    }
    return stereo;
}

}  // namespace

SharedPCMBuffer loadStereoPCMBuffer(const std::filesystem::path& file) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, FileCloser> handle(sf_open(file.c_str(), SFM_READ, &info));
    if (!handle || info.channels <= 0 || info.samplerate <= 0 || info.frames <= 0 || info.frames > kMaximumFrames)
        return nullptr;
    std::vector<float> samples(std::size_t(info.frames) * std::size_t(info.channels));
    const sf_count_t read = sf_readf_float(handle.get(), samples.data(), info.frames);
    if (read <= 0) return nullptr;
    const auto frames = std::size_t(read);
    // The decoder may deliver fewer frames than the file's header announced; from here on only
    // those read count.
    samples.resize(frames * std::size_t(info.channels));
    const std::vector<float> stereo = stereoFrom(samples, frames, info.channels);

    const double sourceRate = info.samplerate;
    // 1000 frames at 44100 Hz come to 1088.4, so the buffer gets room for 1089.
    const double capacity = std::ceil(double(frames) * kStereoPCMSampleRate / sourceRate);
    // Upsampling can pass the limit though the file's own count did not: at 8000 Hz each frame
    // becomes six.
    if (capacity > double(kMaximumFrames)) return nullptr;
    auto buffer = std::make_shared<PCMBuffer>(PCMBuffer::make(kStereoPCMSampleRate, 2, std::uint32_t(capacity)));
    std::vector<float> converted;
    const float* interleaved = stereo.data();
    std::size_t outFrames = frames;
    if (sourceRate != kStereoPCMSampleRate) {
        converted.resize(std::size_t(capacity) * 2);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        std::size_t done = 0;
        // A non-null return is soxr's error; done receives the frames written, which may be fewer
        // than the capacity.
        if (soxr_oneshot(sourceRate, kStereoPCMSampleRate, 2, stereo.data(), frames, nullptr, converted.data(),
                         std::size_t(capacity), &done, &io, &quality, nullptr))
            return nullptr;
        interleaved = converted.data();
        outFrames = done;
    }
    if (outFrames == 0) return nullptr;
    float* left = buffer->channel(0);
    float* right = buffer->channel(1);
    for (std::size_t i = 0; i < outFrames; ++i) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
    buffer->frameLength = std::uint32_t(outFrames);
    return buffer;
}

SharedPCMBuffer loadBundledPCMBuffer(std::string_view name, std::string_view extension, const Bundle& bundle) {
    const auto path = bundle.resourcePath(std::string("sounds/") + std::string(name) + "." + std::string(extension));
    std::error_code error;
    // With an error code passed in, a check that fails counts as no file instead of throwing.
    if (!std::filesystem::is_regular_file(path, error)) return nullptr;
    return loadStereoPCMBuffer(path);
}

bool isPlayableCueBuffer(const PCMBuffer& buffer) {
    return buffer.channelCount == 2 && std::abs(buffer.sampleRate - kStereoPCMSampleRate) < 0.5;
}

}  // namespace quorvin::platform::audio
