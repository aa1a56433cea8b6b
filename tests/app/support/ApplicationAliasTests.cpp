// Linux identities of real processes mapped onto the identifiers the application lists use.
#include "app/support/ApplicationAliases.h"
#include "app/support/ApplicationIdentity.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Declared outside the namespaces because inside them the name would refer to a separate variable
// that is defined nowhere.
extern char** environ;

namespace quorvin::support {
namespace {

namespace fs = std::filesystem;

// A real process whose executable carries the given name: a copy of sleep(1) in a private folder,
// so the identity is read from /proc exactly as for the application it stands for.
class NamedProcess {
public:
    NamedProcess(const fs::path& folder, const std::string& name) {
        const auto executable = folder / name;
        // Copying onto an existing file is an error by default, so a second process of the same
        // name reuses the first copy.
        if (!fs::exists(executable)) fs::copy_file("/bin/sleep", executable);
        std::string path = executable.string();
        // Limits the life of the child to 30 seconds if the destructor does not get to run.
        std::string seconds = "30";
        // The argument list needs writable character pointers, hence the local strings, which stay
        // alive until the spawn call has returned.
        char* argv[] = {path.data(), seconds.data(), nullptr};
        // posix_spawn returns once the child runs the new executable, so /proc names it at once.
        if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) m_pid = -1;
    }
    ~NamedProcess() {
        // This guard matters: kill() with -1 addresses every process the user may signal, and -1
        // is the value left by a failed spawn. The wait after the kill collects the child, so no
        // zombie remains.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Two owners of one process id would kill and wait for it twice, and by then the id could
    // belong to another process.
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

class ApplicationAliasTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and clock reading together keep test programs that run at the same time, and
        // successive tests in one program, out of each other's folders.
        m_folder = fs::temp_directory_path() /
                   ("quorvin-alias-" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // The identity the rest of the system sees for a process running under this executable name.
    std::string identityOfProcessNamed(const std::string& name) {
        // The child lives until this function returns, so its identity is read while /proc still
        // lists it. It is gone before TearDown removes the folder with its executable.
        NamedProcess process(m_folder, name);
        // The placeholder matches none of the names used here, so a failed launch shows up as a
        // plain mismatch in the calling test.
        if (process.pid() <= 0) return "<not started>";
        return applicationIdentity(process.pid(), IdentityScope::unitLeader);
    }

    fs::path m_folder;
};

TEST_F(ApplicationAliasTest, nativeExecutablesMapOntoTheListedIdentifiers) {
    struct Case {
        const char* executable;
        const char* listed;
    };
    const Case cases[] = {
        {"zoom", "us.zoom.xos"},
        {"slack", "com.tinyspeck.slackmacgap"},
        {"Discord", "com.hnc.Discord"},
        {"teams-for-linux", "com.microsoft.teams2"},
        {"code", "com.microsoft.VSCode"},
        {"cursor", "com.todesktop.230313mzl4w4u92"},
        {"kitty", "net.kovidgoyal.kitty"},
        {"alacritty", "org.alacritty"},
        {"wezterm-gui", "com.github.wez.wezterm"},
        {"ghostty", "com.mitchellh.ghostty"},
        {"zed-editor", "dev.zed.Zed"},
        {"Quorvin", "com.quorvin.app"},
    };
    for (const auto& c : cases) {
        const auto identity = identityOfProcessNamed(c.executable);
        // The identity itself stays what Linux calls the application; only the comparison maps it.
        EXPECT_EQ(identity, c.executable);
        // Checks the two steps separately: the executable zoom keeps the identity zoom, and the
        // lookup then turns it into us.zoom.xos. None of these names may count as a Linux-only
        // terminal, not even the terminals among them, because they have a listed identifier.
        EXPECT_EQ(listedApplicationIdentifier(identity), c.listed) << c.executable;
        EXPECT_FALSE(isLinuxOnlyTerminal(identity)) << c.executable;
    }
}

TEST_F(ApplicationAliasTest, terminalsWithoutAListedTwinCountAsTerminalsAndKeepTheirIdentity) {
    for (const char* executable : {"gnome-terminal-server", "konsole", "ptyxis", "tilix", "xterm", "foot"}) {
        const auto identity = identityOfProcessNamed(executable);
        EXPECT_TRUE(isLinuxOnlyTerminal(identity)) << executable;
        EXPECT_EQ(listedApplicationIdentifier(identity), executable);
    }
}

TEST_F(ApplicationAliasTest, unknownApplicationsPassThroughUnchanged) {
    // The last two names are near misses of mapped ones. Code differs from code in case and zoomer
    // merely begins with zoom, so the lookup must compare whole names with their case.
    for (const char* executable : {"mpv", "firefox-esr", "Code", "zoomer"}) {
        const auto identity = identityOfProcessNamed(executable);
        EXPECT_EQ(listedApplicationIdentifier(identity), executable);
        EXPECT_FALSE(isLinuxOnlyTerminal(identity)) << executable;
    }
}

// Applications the desktop launches carry their flatpak or desktop id in their unit's name.
TEST(ApplicationAliases, desktopAndFlatpakIdsMapOntoTheListedIdentifiers) {
    const std::string apps = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    struct Case {
        std::string cgroup;
        const char* listed;
        bool linuxOnlyTerminal;
    };
    // Each row takes a unit name through both steps. From app-flatpak-us.zoom.Zoom-2915.scope the
    // launcher prefix and trailing number are removed, leaving us.zoom.Zoom, which maps to
    // us.zoom.xos. In unit names \x2d is an escaped hyphen, so the second JetBrains row yields
    // jetbrains-idea-ce and then com.jetbrains.idea-ce. The konsole row covers a service, where
    // the instance part follows an @ sign.
    const Case cases[] = {
        {apps + "app-flatpak-us.zoom.Zoom-2915.scope\n", "us.zoom.xos", false},
        {apps + "app-flatpak-com.slack.Slack-12.scope\n", "com.tinyspeck.slackmacgap", false},
        {apps + "app-flatpak-com.discordapp.Discord-12.scope\n", "com.hnc.Discord", false},
        {apps + "app-flatpak-com.microsoft.Teams-12.scope\n", "com.microsoft.teams2", false},
        {apps + "app-flatpak-com.visualstudio.code-3.scope\n", "com.microsoft.VSCode", false},
        {apps + "app-gnome-code-44.scope\n", "com.microsoft.VSCode", false},
        {apps + "app-gnome-Alacritty-44.scope\n", "org.alacritty", false},
        {apps + "app-kde-org.wezfurlong.wezterm-44.scope\n", "com.github.wez.wezterm", false},
        // Already the listed identifier on Linux too.
        {apps + "app-gnome-com.mitchellh.ghostty-12345.scope\n", "com.mitchellh.ghostty", false},
        {apps + "app-gnome-dev.zed.Zed-7.scope\n", "dev.zed.Zed", false},
        {apps + "app-flatpak-com.jetbrains.PyCharm\\x2dCommunity-9.scope\n", "com.jetbrains.PyCharm-Community", false},
        {apps + "app-gnome-jetbrains\\x2didea\\x2dce-9.scope\n", "com.jetbrains.idea-ce", false},
        {apps + "app-gnome-org.gnome.Terminal-77.scope\n", "org.gnome.Terminal", true},
        {apps + "app-kde-org.kde.konsole@0b9d8c.service\n", "org.kde.konsole", true},
        {apps + "app-flatpak-org.gnome.Ptyxis-4021.scope\n", "org.gnome.Ptyxis", true},
    };
    for (const auto& c : cases) {
        const auto identity = applicationIdFromCgroup(c.cgroup);
        // Must hold before the value is dereferenced below. A failure here ends the test, so later
        // rows are not tried.
        ASSERT_TRUE(identity.has_value()) << c.cgroup;
        EXPECT_EQ(listedApplicationIdentifier(*identity), c.listed) << *identity;
        EXPECT_EQ(isLinuxOnlyTerminal(*identity), c.linuxOnlyTerminal) << *identity;
    }
}

TEST(ApplicationAliases, aBarePrefixOrAnEmptyIdentityIsNoApplication) {
    // The JetBrains rule rewrites what follows the prefix. With nothing after it the result would
    // be an identifier without a product, so the text has to come back unchanged.
    EXPECT_EQ(listedApplicationIdentifier("jetbrains-"), "jetbrains-");
    EXPECT_EQ(listedApplicationIdentifier(""), "");
    EXPECT_FALSE(isLinuxOnlyTerminal(""));
}

}  // namespace
}  // namespace quorvin::support
