/*
 * Checks how sound files turn into PCM buffers: the sounds bundled with the application, generated
 * files at other rates and channel counts, and input that must give no buffer. The generated files
 * are sines written with libsndfile into a temporary folder that goes away with its object. Levels
 * are compared through the RMS, which for a sine is its amplitude divided by √2. The last test
 * pins which rates and channel counts count as playable.
 */
#include "app/platform/audio/AudioFileLoader.h"
#include "app/platform/Bundle.h"
#include "tests/common/BuildTree.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace quorvin::platform::audio {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test. mkdtemp replaces the XXXXXX inside the writable array with
// a unique suffix, and the destructor removes the directory with whatever was written into it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        char pattern[] = "/tmp/quorvin-loader-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TemporaryFolder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Writes a sine of `frames` frames with `channels` channels (channel c at (c + 1) × 0.1 amplitude).
fs::path writeSine(const fs::path& path, int rate, int channels, int frames, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // Interleaved, as libsndfile takes it: sample i × channels + c belongs to channel c of frame
    // i.
    std::vector<float> samples(std::size_t(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[std::size_t(i) * channels + c] = float((c + 1) * 0.1 * std::sin(2 * M_PI * 440.0 * i / rate));
    // The count is in frames, not samples. With 0 frames the result is a valid file without audio,
    // which the test for undecodable input uses.
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    return path;
}

// Root mean square of one channel, summed in double so that long sounds do not lose small samples
// to float rounding. `frames` must be above zero, otherwise 0 / 0 gives NaN.
double rms(const float* samples, std::uint32_t frames) {
    double sum = 0;
    for (std::uint32_t i = 0; i < frames; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / frames);
}

// The sounds the application ships, made by resources/sounds/make-sounds.py: each decodes to two
// channels at 48 kHz, as long as the time the application holds it.
struct BundledSound {
    const char* name;
    const char* extension;
    double seconds;
};
class BundledSounds : public ::testing::TestWithParam<BundledSound> {};

TEST_P(BundledSounds, decodeToStereoAt48kHzWithTheirLength) {
    const Bundle bundle(quorvin::testing::stageRoot());
    const auto& sound = GetParam();
    const auto buffer = loadBundledPCMBuffer(sound.name, sound.extension, bundle);
    // An assertion that ends the test here, because the checks below dereference the buffer.
    ASSERT_TRUE(buffer) << sound.name;
    EXPECT_TRUE(isPlayableCueBuffer(*buffer));
    EXPECT_EQ(buffer->channelCount, 2u);
    EXPECT_EQ(buffer->sampleRate, 48000);
    // Rounds instead of truncating, since a product can land just below a whole number: 1.979875 s
    // × 48000 stands for 95034 frames, and a cut would lose one.
    EXPECT_EQ(buffer->frameLength, std::uint32_t(std::lround(sound.seconds * 48000)));
    EXPECT_GT(rms(buffer->channel(0), buffer->frameLength), 0.01) << "the sound is audible";
    EXPECT_GT(rms(buffer->channel(1), buffer->frameLength), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Resources, BundledSounds,
                         ::testing::Values(BundledSound{"completion-cue", "wav", 1.983},
                                           BundledSound{"question-cue", "wav", 1.979875},
                                           BundledSound{"error-cue", "wav", 2.241},
                                           BundledSound{"water-entry", "mp3", 3.0},
                                           BundledSound{"water-exit", "mp3", 3.0},
                                           BundledSound{"water-rise", "mp3", 1.5},
                                           BundledSound{"underwater-ambience", "mp3", 8.0}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest does not accept hyphens in parameter names, so
                             // completion-cue is listed as completioncue.
                             std::erase(name, '-');
                             return name;
                         });

TEST(AudioFileLoader, convertsOtherRatesAndChannelCountsTo48kHzStereo) {
    TemporaryFolder folder;
    struct Case {
        int rate, channels, frames;
    };
    // Covers stereo and mono raised to 48 kHz, four channels brought down from 96 kHz, and mono
    // that needs no rate change.
    for (const Case c : {Case{44100, 2, 44100}, Case{22050, 1, 11025}, Case{96000, 4, 9600}, Case{48000, 1, 480}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const auto buffer = loadStereoPCMBuffer(writeSine(folder.path() / "in.wav", c.rate, c.channels, c.frames));
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->sampleRate, 48000);
        EXPECT_EQ(buffer->channelCount, 2u);
        // The source length scaled to the new rate: 11025 frames at 22050 Hz become 24000, and
        // 9600 at 96000 Hz become 4800.
        const auto capacity = std::uint32_t(std::ceil(double(c.frames) * 48000 / c.rate));
        EXPECT_EQ(buffer->frameCapacity, capacity);
        // A rate converter may yield slightly fewer frames than the exact ratio, so up to 2
        // percent may be missing, but the length must stay within the capacity.
        EXPECT_GT(buffer->frameLength, capacity * 0.98);
        EXPECT_LE(buffer->frameLength, capacity);
        // Mono plays on both sides; otherwise the first two channels keep their levels.
        const double left = rms(buffer->channel(0), buffer->frameLength);
        const double right = rms(buffer->channel(1), buffer->frameLength);
        EXPECT_NEAR(left, 0.1 / std::sqrt(2.0), 0.005);
        // Channel 1 was written at twice the level of channel 0, so about 0.141 on the right shows
        // that the second channel arrived there, against 0.071 for a copied mono channel.
        EXPECT_NEAR(right, (c.channels == 1 ? 0.1 : 0.2) / std::sqrt(2.0), 0.005);
    }
}

TEST(AudioFileLoader, answersNothingForWhatItCannotDecode) {
    TemporaryFolder folder;
    const auto garbage = folder.path() / "garbage.wav";
    std::FILE* file = std::fopen(garbage.c_str(), "w");
    // The name ends in .wav but the content has no sound header, so the extension alone must not
    // be enough.
    std::fputs("not a sound file at all", file);
    std::fclose(file);
    EXPECT_FALSE(loadStereoPCMBuffer(garbage));
    EXPECT_FALSE(loadStereoPCMBuffer(folder.path() / "missing.wav"));
    // This file opens properly but has no frames, and that too must give no buffer.
    EXPECT_FALSE(loadStereoPCMBuffer(writeSine(folder.path() / "empty.wav", 48000, 2, 0)));
    EXPECT_FALSE(loadBundledPCMBuffer("error-cue", "wav", Bundle(folder.path()))) << "a bundle without the resource";
}

TEST(AudioFileLoader, playsOnlyStereoBuffersAt48kHz) {
    struct Case {
        double rate;
        std::uint32_t channels;
        bool playable;
    };
    // The limits fit a rate rounded to whole hertz: 48000.4 and 47999.6 round to 48000, while
    // 48000.5 rounds up to 48001.
    for (const Case c : {Case{48000, 2, true}, Case{48000.4, 2, true}, Case{47999.6, 2, true}, Case{48000.5, 2, false},
                         Case{44100, 2, false}, Case{48000, 1, false}, Case{48000, 3, false}}) {
        EXPECT_EQ(isPlayableCueBuffer(PCMBuffer::make(c.rate, c.channels, 4)), c.playable) << c.rate << " Hz " << c.channels;
    }
}

}  // namespace
}  // namespace quorvin::platform::audio
