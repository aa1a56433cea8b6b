/*
 * Checks how a process is given an application id: first from the systemd unit name in cgroup text
 * passed as a string, with no process involved, then for the running test program itself, where
 * the executable's name is the expected answer. Both lookups return an optional, so "no id" is an
 * expected result.
 */
#include "app/terminals/ProcessIdentity.h"

#include <gtest/gtest.h>

#include <unistd.h>

using quorvin::terminals::ProcessIdentity;

namespace {

TEST(ProcessIdentity, readsTheDesktopApplicationIdOfTheUnitFromTheCgroupFile) {
    const std::string prefix = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    struct Case { std::string cgroup; std::optional<std::string> expected; };
    // A unit escapes a hyphen within a name as \x2d, so my\x2dterminal must come back as
    // my-terminal, while bare hyphens separate the parts. too-many-pieces has more parts than the
    // accepted shapes and gives no id.
    const Case cases[] = {
        {prefix + "app-gnome-com.mitchellh.ghostty-12345.scope\n", "com.mitchellh.ghostty"},
        {prefix + "app-com.mitchellh.ghostty-12345.scope\n", "com.mitchellh.ghostty"},
        {prefix + "app-flatpak-org.gnome.Ptyxis-4021.scope\n", "org.gnome.Ptyxis"},
        {prefix + "app-gnome-org.gnome.Terminal-77.scope", "org.gnome.Terminal"},
        {prefix + "app-kde-org.kde.konsole@0b9d8c.service\n", "org.kde.konsole"},
        {prefix + "app-org.kde.konsole.service\n", "org.kde.konsole"},
        {prefix + "app-gnome-my\\x2dterminal-99.scope\n", "my-terminal"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.firefox.firefox-0f1e.scope\n", "firefox"},
        {"12:pids:/other\n0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        {prefix + "app-gnome-too-many-pieces-1.scope\n", std::nullopt},
        {prefix + "dbus.service\n", std::nullopt},
        {"0::/\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessIdentity::applicationIDFromCgroup(c.cgroup), c.expected) << c.cgroup;
}

TEST(ProcessIdentity, aProcessWhoseParentSharesItsUnitIsNamedByItsExecutable) {
    // The test program is started by ctest in ctest's own unit, so it is not that unit's leader.
    const auto id = ProcessIdentity::applicationID(::getpid());
    // Stops here on an empty result, because the next line dereferences it.
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "terminals_tests");
    EXPECT_FALSE(ProcessIdentity::applicationID(0));
}

}  // namespace
