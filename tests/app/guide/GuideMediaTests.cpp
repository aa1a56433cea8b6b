// The guide's own media as committed: every file decodes to 48 kHz stereo of its expected length,
// and the song joins its end to its start without a jump.
#include "app/guide/ExperiencePlayer.h"
#include "app/platform/audio/AudioFileLoader.h"
#include "tests/common/BuildTree.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

using namespace quorvin::guide;
using quorvin::platform::audio::loadStereoPCMBuffer;

namespace {

std::string resource(const std::string& name) {
    return (quorvin::testing::sourceRoot() / "resources/guide" / name).string();
}

struct MediaCase {
    std::string name;
    double minimumSeconds;
    double maximumSeconds;
};

class GuideMedia : public ::testing::TestWithParam<MediaCase> {};

TEST_P(GuideMedia, decodesToFortyEightKilohertzStereoOfItsLength) {
    const auto buffer = loadStereoPCMBuffer(resource(GetParam().name));
    ASSERT_TRUE(buffer) << GetParam().name;
    EXPECT_EQ(buffer->sampleRate, 48000);
    EXPECT_EQ(buffer->channelCount, 2u);
    EXPECT_GE(buffer->seconds(), GetParam().minimumSeconds);
    EXPECT_LE(buffer->seconds(), GetParam().maximumSeconds);
    const float* left = buffer->channel(0);
    const auto peak = std::max(*std::max_element(left, left + buffer->frameLength),
                               -*std::min_element(left, left + buffer->frameLength));
    EXPECT_GT(peak, 0.1f);    // something is heard
    EXPECT_LT(peak, 1.0f);    // and nothing clips
}

INSTANTIATE_TEST_SUITE_P(Committed, GuideMedia,
                         ::testing::Values(MediaCase{ExperiencePlayer::songResourceName(), 72.0, 72.0},
                                           MediaCase{ExperiencePlayer::narrationResourceName("zh-Hans"), 20, 60},
                                           MediaCase{ExperiencePlayer::narrationResourceName("en"), 15, 60}));

TEST(GuideMedia, theSongLoopsWithoutAJumpAtItsSeam) {
    const auto song = loadStereoPCMBuffer(resource(ExperiencePlayer::songResourceName()));
    ASSERT_TRUE(song);
    ASSERT_EQ(song->frameLength, 72u * 48000u);   // 24 bars of 0.75 s beats, to the frame
    const float* left = song->channel(0);
    const float* right = song->channel(1);
    const auto last = song->frameLength - 1;
    // The step from the last frame to the first is an ordinary step of the waveform, not a click.
    std::vector<float> steps;
    for (std::size_t i = 1; i < song->frameLength; ++i) steps.push_back(std::fabs(left[i] - left[i - 1]));
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() * 999 / 1000), steps.end());
    const float typicalLargeStep = steps[steps.size() * 999 / 1000];
    EXPECT_LE(std::fabs(left[0] - left[last]), typicalLargeStep);
    EXPECT_LE(std::fabs(right[0] - right[last]), typicalLargeStep);
    // And the start is not silent: the end of the previous pass still rings into it.
    float opening = 0;
    for (std::size_t i = 0; i < 4800; ++i) opening = std::max(opening, std::fabs(left[i]));
    EXPECT_GT(opening, 0.01f);
}

// The music card links its title to these notes: both name the same song.
TEST(GuideMedia, theSongNotesShipBesideItUnderTheCardsTitle) {
    std::ifstream notes(resource("onboarding-look-at-it-now-notes.html"));
    ASSERT_TRUE(notes.good());
    const std::string page{std::istreambuf_iterator<char>(notes), {}};
    const std::string title = ExperiencePlayer::kSampleSongTitle;
    EXPECT_NE(page.find("<title>" + title + " "), std::string::npos) << page;
    EXPECT_NE(page.find("<h1>" + title + "</h1>"), std::string::npos) << page;
    EXPECT_NE(ExperiencePlayer::sampleSongSourceURL().toLocalFile().indexOf(
                  QString::fromStdString("guide/onboarding-look-at-it-now-notes.html")),
              -1);
}

}  // namespace
