#include "app/platform/audio/LinuxProcessInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvin::platform::audio {
namespace {

struct CgroupCase {
    const char* text;
    std::optional<std::string> expected;
};

class ApplicationIdFromCgroupTest : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(ApplicationIdFromCgroupTest, namesTheApplicationOfTheScope) {
    EXPECT_EQ(applicationIdFromCgroup(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApplicationIdFromCgroupTest,
    ::testing::Values(
        CgroupCase{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.mozilla.firefox-4242.scope\n",
                   "org.mozilla.firefox"},
        CgroupCase{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.videolan.VLC-77.scope",
                   "org.videolan.VLC"},
        CgroupCase{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.elisa@a1b2.service", "org.kde.elisa"},
        CgroupCase{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.spotify.spotify-5f3c.scope", "spotify"},
        CgroupCase{"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-google\\x2dchrome-99.scope",
                   "google-chrome"},
        CgroupCase{"0::/user.slice/user-1000.slice/session-2.scope", std::nullopt},
        CgroupCase{"12:cpu:/\n0::/init.scope\n", std::nullopt}, CgroupCase{"", std::nullopt}));

TEST(LinuxProcessInfoTest, readsTheOwnProcessAndRefusesImpossiblePids) {
    const auto self = std::int32_t(getpid());
    const auto start = linuxProcessStartTime(self);
    ASSERT_TRUE(start.has_value());
    EXPECT_GT(*start, 1'500'000'000'000'000ull) << "microseconds since 1970";
    EXPECT_EQ(linuxParentProcess(self), std::int32_t(getppid()));
    EXPECT_TRUE(linuxProcessExists(self));
    EXPECT_TRUE(linuxProcessIdentity(self).has_value());
    EXPECT_FALSE(linuxProcessStartTime(0).has_value());
    EXPECT_FALSE(linuxProcessExists(0));
    EXPECT_FALSE(linuxProcessExists(0x3FFFFFFF));
}

}  // namespace
}  // namespace quorvin::platform::audio
