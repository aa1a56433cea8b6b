#include "app/platform/audio/LinuxProcessInfo.h"

#include "app/support/ApplicationIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvin::platform::audio {
namespace {

TEST(LinuxProcessInfoTest, readsTheOwnProcessAndRefusesImpossiblePids) {
    const auto self = std::int32_t(getpid());
    const auto start = linuxProcessStartTime(self);
    ASSERT_TRUE(start.has_value());
    EXPECT_GT(*start, 1'500'000'000'000'000ull) << "microseconds since 1970";
    EXPECT_EQ(linuxParentProcess(self), std::int32_t(getppid()));
    EXPECT_TRUE(linuxProcessExists(self));
    EXPECT_TRUE(linuxProcessIdentity(self).has_value());
    EXPECT_FALSE(linuxProcessStartTime(0).has_value());
    EXPECT_FALSE(linuxParentProcess(0).has_value());
    EXPECT_FALSE(linuxProcessExists(0));
    EXPECT_FALSE(linuxProcessExists(0x3FFFFFFF));
    EXPECT_FALSE(linuxProcessIdentity(0).has_value());
    EXPECT_FALSE(linuxProcessIdentity(0x3FFFFFFF).has_value());
}

TEST(LinuxProcessInfoTest, namesAPlayerAsTheNowPlayingHelperDoes) {
    // The sound sessions and the now-playing helper must give one process the same name, or a
    // player the helper reports could not be found among the processes that play sound.
    const auto self = std::int32_t(getpid());
    EXPECT_EQ(linuxProcessIdentity(self), support::applicationIdentity(self, support::IdentityScope::wholeUnit));
}

}  // namespace
}  // namespace quorvin::platform::audio
