// Which application a process belongs to and when it started, from /proc records.
#include "app/support/ApplicationIdentity.h"
#include "app/support/ProcessStartTime.h"
#include "app/support/ProcessTable.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvin::support {
namespace {

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct CgroupCase {
    const char* name;
    std::string cgroup;
    std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CgroupCase. Failures then show the row's name instead of a dump of the struct's bytes.
void PrintTo(const CgroupCase& c, std::ostream* os) { *os << c.name; }

class CgroupIdentityTest : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupIdentityTest, namesTheApplicationOfTheInnermostUnit) {
    EXPECT_EQ(applicationIdFromCgroup(GetParam().cgroup), GetParam().expected);
}

// Every unit name form the desktop, flatpak and snap use, and the readings that must fall back to
// the executable's name because the id cannot be told apart.
const std::string kApps = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";

// Ids are cut out of the unit name at its dashes, and escapes are decoded only afterwards. In
// app-gnome-firefox\x2desr-4410.scope the launcher gnome and the random part 4410 fall away, and
// the rest decodes to firefox-esr. Were \x2d decoded first, the name would have one dash too many,
// like app-gnome-too-many-pieces-1.scope, which yields no id.
INSTANTIATE_TEST_SUITE_P(
    Table, CgroupIdentityTest,
    ::testing::Values(
        CgroupCase{"flatpak", kApps + "app-flatpak-org.mozilla.firefox-2915.scope\n", "org.mozilla.firefox"},
        CgroupCase{"flatpakTerminal", kApps + "app-flatpak-org.gnome.Ptyxis-4021.scope\n", "org.gnome.Ptyxis"},
        CgroupCase{"snap", kApps + "snap.spotify.spotify-8c3b.scope\n", "spotify"},
        CgroupCase{"snapFirefox", kApps + "snap.firefox.firefox-0f1e.scope\n", "firefox"},
        CgroupCase{"snapService", "0::/system.slice/snap.lxd.daemon.service\n", "lxd"},
        CgroupCase{"snapWithoutApp", kApps + "snap.spotify.scope\n", std::nullopt},
        CgroupCase{"launcherAndEscapedDash", kApps + "app-gnome-firefox\\x2desr-4410.scope\n", "firefox-esr"},
        CgroupCase{"escapedDashInTerminalName", kApps + "app-gnome-my\\x2dterminal-99.scope\n", "my-terminal"},
        CgroupCase{"otherEscapedByte", kApps + "app-gnome-notes\\x2bplus-5.scope\n", "notes+plus"},
        CgroupCase{"malformedEscapeKeptAsWritten", kApps + "app-gnome-odd\\xzz-5.scope\n", "odd\\xzz"},
        // Only two hex digits make an escape: no sign, no space.
        CgroupCase{"signedEscapeKeptAsWritten", kApps + "app-gnome-odd\\x+f-5.scope\n", "odd\\x+f"},
        CgroupCase{"launcher", kApps + "app-gnome-com.mitchellh.ghostty-12345.scope\n", "com.mitchellh.ghostty"},
        CgroupCase{"noLauncher", kApps + "app-org.gnome.Totem-77.scope\n", "org.gnome.Totem"},
        CgroupCase{"noLauncherTerminal", kApps + "app-com.mitchellh.ghostty-12345.scope\n", "com.mitchellh.ghostty"},
        // The random part of a scope is not always a number, and a launcher need not be a known desktop.
        CgroupCase{"hexRandomPart", kApps + "app-org.kde.dolphin-3f9a1c2e0b7d.scope\n", "org.kde.dolphin"},
        CgroupCase{"unknownLauncher", kApps + "app-sway-org.videolan.VLC-77.scope\n", "org.videolan.VLC"},
        CgroupCase{"noTrailingNewline", kApps + "app-gnome-org.gnome.Terminal-77.scope", "org.gnome.Terminal"},
        CgroupCase{"serviceWithRandomPart", kApps + "app-kde-org.kde.elisa@a1b2.service\n", "org.kde.elisa"},
        CgroupCase{"serviceTerminal", kApps + "app-kde-org.kde.konsole@0b9d8c.service\n", "org.kde.konsole"},
        CgroupCase{"serviceWithoutLauncherOrRandomPart", kApps + "app-org.kde.konsole.service\n", "org.kde.konsole"},
        CgroupCase{"subCgroupOfAService", kApps + "app-org.kde.konsole@1.service/tab-3\n", "org.kde.konsole"},
        CgroupCase{"desktopSuffixDropped", "0::/user.slice/user@1000.service/app.slice/app-vlc.desktop-5.scope\n", "vlc"},
        CgroupCase{"unifiedLineWinsOverLegacy",
                   "12:pids:/user.slice\n0::/user.slice/user@1000.service/app.slice/app-mpv-12.scope\n", "mpv"},
        CgroupCase{"legacyOnlyHierarchy", "1:name=systemd:/user.slice/user@1000.service/app.slice/app-mpv-12.scope\n", "mpv"},
        CgroupCase{"unifiedSessionWinsOverLegacy", "12:pids:/other\n0::/user.slice/user-1000.slice/session-2.scope\n",
                   std::nullopt},
        CgroupCase{"terminalTabIsNoApplication", kApps + "app-org.gnome.Terminal.slice/vte-spawn-5f1d.scope\n", std::nullopt},
        CgroupCase{"undelimitedIdInScope", kApps + "app-gnome-too-many-pieces-1.scope\n", std::nullopt},
        CgroupCase{"undelimitedIdInService", kApps + "app-kde-too-many@1.service\n", std::nullopt},
        CgroupCase{"otherService", kApps + "dbus.service\n", std::nullopt},
        CgroupCase{"initScopeAfterLegacy", "12:cpu:/\n0::/init.scope\n", std::nullopt},
        CgroupCase{"sessionScope", "0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        CgroupCase{"scopeWithoutRandomPart", "0::/app.slice/app-mpv.scope\n", std::nullopt},
        CgroupCase{"root", "0::/\n", std::nullopt},
        CgroupCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Leadership compares units, not applications or whole cgroup paths. A second Terminal scope, 78
// beside 77, is a different unit, so its child still leads. Konsole's tab-3 and main lie under the
// same service, so the process in the tab does not.
TEST(ApplicationIdentity, aProcessLeadsItsUnitOnlyWhenItsParentRunsOutsideIt) {
    const std::string terminal = kApps + "app-gnome-org.gnome.Terminal-77.scope\n";
    const std::string konsoleTab = kApps + "app-org.kde.konsole@1.service/tab-3\n";
    struct Case {
        const char* name;
        std::string own;
        std::optional<std::string> parent;
        bool leads;
    };
    // An unreadable parent counts as running outside the unit, so the process leads. That holds
    // only inside an application unit: the session scope in the last row gives false although its
    // parent is missing as well.
    const Case cases[] = {
        {"startedByTheDesktopShell", terminal, "0::/user.slice/user-1000.slice/user@1000.service/session.slice/org.gnome.Shell@x11.service\n", true},
        {"reparentedToTheUserManager", terminal, "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n", true},
        {"parentUnreadable", terminal, std::nullopt, true},
        {"anotherLaunchOfTheSameApplication", terminal, kApps + "app-gnome-org.gnome.Terminal-78.scope\n", true},
        {"shellInTheTerminalsUnit", terminal, terminal, false},
        {"parentInAnotherCgroupOfTheSameService", konsoleTab, kApps + "app-org.kde.konsole@1.service/main\n", false},
        {"outsideAnyApplicationUnit", "0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The view borrows the row's string, which outlives the call; an unset optional stands for
        // a parent whose cgroup could not be read.
        std::optional<std::string_view> parent;
        if (c.parent) parent = *c.parent;
        EXPECT_EQ(leadsApplicationUnit(c.own, parent), c.leads) << c.name;
    }
}

TEST(ProcessStartTime, convertsClockTicksAfterBootToMicrosecondsSince1970) {
    // A command name with spaces and a parenthesis must not shift the fields.
    const std::string stat =
        "4242 (tone (x) player) S 1 4242 4242 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 12345 1000 10 0\n";
    // The start is field 22, here 12345 ticks. At 100 ticks a second that is 123.45 s after boot,
    // or 123,450,000 microseconds, added to the boot time. Fields can be counted only after the
    // last closing parenthesis, since the command name itself holds blanks and parentheses.
    EXPECT_EQ(startTimeMicrosecondsFromStat(stat, 1'700'000'000, 100), 1'700'000'000'000'000ULL + 123'450'000ULL);
    // A record that ends before the start field gives no value rather than a zero, which would
    // read as the moment of boot.
    EXPECT_EQ(startTimeMicrosecondsFromStat("4242 (x) S 1 2 3", 1'700'000'000, 100), std::nullopt);
    EXPECT_EQ(startTimeMicrosecondsFromStat("no fields", 1'700'000'000, 100), std::nullopt);
    EXPECT_EQ(bootTimeSecondsFromProcStat("cpu  1 2 3\nintr 0\nbtime 1700000000\nprocesses 9\n"), 1'700'000'000u);
    EXPECT_EQ(bootTimeSecondsFromProcStat("cpu  1 2 3\n"), std::nullopt);
}

TEST(ProcessStartTime, isStableForOneProcessAndLiesInThePast) {
    const auto first = processStartTimeMicroseconds(::getpid());
    ASSERT_TRUE(first);
    EXPECT_EQ(processStartTimeMicroseconds(::getpid()), first);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(*first, static_cast<std::uint64_t>(now) + 1'000'000);  // btime is whole seconds
    // The lower bound takes for granted that this test program has been running for less than an
    // hour.
    EXPECT_GT(*first, static_cast<std::uint64_t>(now) - 3'600'000'000ULL);
    EXPECT_EQ(processStartTimeMicroseconds(-1), std::nullopt);
}

TEST(ApplicationIdentity, fallsBackToTheExecutableNameAndIsItsOwnMainProcess) {
    // Outside an application's scope (as under CI) the executable's name is the identity.
    std::ifstream cgroup("/proc/self/cgroup");
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(cgroup)), std::istreambuf_iterator<char>());
    // The literal must match the file name of the test executable; renaming that target breaks
    // this check and the unitLeader one below.
    EXPECT_EQ(applicationIdentity(::getpid()), applicationIdFromCgroup(text).value_or("support_tests"));
    EXPECT_EQ(responsibleProcessId(::getpid()), ::getpid());
    EXPECT_EQ(applicationIdentity(-5), "");
}

TEST(ApplicationIdentity, aProcessWhoseParentSharesItsUnitIsNamedByItsExecutable) {
    // The test program is started by ctest in ctest's own unit, so it is not that unit's leader.
    EXPECT_EQ(applicationIdentity(::getpid(), IdentityScope::unitLeader), "support_tests");
    EXPECT_EQ(applicationIdentity(0, IdentityScope::unitLeader), "");
}

// A child that waits to be ended: on a pseudo-terminal of its own (as a shell in a terminal
// emulator) with the given environment, running `program`.
class WaitingChild {
public:
    // Environment entries have the form NAME=value. They are taken by value because execve wants
    // writable pointers, and those pointers must stay valid until the fork.
    WaitingChild(const std::string& program, std::vector<std::string> environment, bool onTerminal) {
        if (onTerminal) {
            // O_NOCTTY keeps the test itself from adopting the terminal, and O_CLOEXEC closes the
            // child's copy of the master side at the exec.
            m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            // On failure no child is started: the pid stays -1 and ready() stays false, which the
            // tests assert on, while the destructor still closes a master that was opened.
            if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
            // ptsname returns a buffer that a later call may overwrite, so the path is copied at
            // once.
            terminal = ::ptsname(m_master);
        }
        // The pointer lists are built before the fork, which leaves the child with little more
        // than system calls to make. Both lists need a closing null pointer, as execve finds their
        // ends by it.
        std::vector<char*> variables;
        for (auto& entry : environment) variables.push_back(entry.data());
        variables.push_back(nullptr);
        std::string name = program;
        // Sleeping for 60 seconds outlasts the 30 second wait below, yet a child left behind by a
        // crashed test still ends by itself.
        char* const arguments[] = {name.data(), const_cast<char*>("60"), nullptr};
        const std::string slave = terminal;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only a session leader without a controlling terminal can acquire one, so setsid must
            // come before the open and the ioctl. Failures leave through _exit, which skips the
            // exit handlers and buffered output inherited from the test.
            if (!slave.empty()) {
                ::setsid();
                const int fd = ::open(slave.c_str(), O_RDWR);
                if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(126);
            }
            ::execve(program.c_str(), arguments, variables.data());
            ::_exit(127);
        }
        // Until the child has replaced itself with the program, /proc shows this test's records. The
        // executable is swapped in before the new arguments and environment are laid out, so a child
        // whose /proc names the program may still show an empty environment: the exec is done once
        // the program's own arguments show and it sleeps in the program. A loaded machine can take
        // seconds to get there.
        std::string expectedArguments = program + '\0' + "60" + '\0';
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polling ends on success, on the deadline, or at once when the fork failed. A child whose
        // exec failed never shows the expected arguments, so that case uses up the full 30 seconds
        // and leaves m_ready false.
        while (m_pid > 0 && !(m_ready = runsProgram(m_pid, program, expectedArguments)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // SIGKILL cannot be ignored, so waitpid returns soon, and it also reaps the child so that no
    // zombie stays behind. The master is closed last, which keeps the terminal alive for as long
    // as the child is.
    ~WaitingChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) ::close(m_master);
    }
    // Gives -1 when the terminal could not be set up or the fork failed.
    pid_t pid() const { return m_pid; }
    // The child runs the program: its exec has finished.
    bool ready() const { return m_ready; }
    // Path of the child's side of the pseudo-terminal; empty for a child started without one.
    std::string terminal;

private:
    // Reads to the end instead of asking for a size, because files in /proc report a size of zero.
    // A file that cannot be opened gives an empty string, which runsProgram treats as not ready
    // yet.
    static std::string fileText(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    // The three checks follow the stages of an exec: the executable changes first, then the
    // arguments appear, and at last the process sleeps. Requiring all of them keeps a
    // half-finished start from passing as ready.
    static bool runsProgram(pid_t pid, const std::string& program, const std::string& arguments) {
        const std::string folder = "/proc/" + std::to_string(pid) + "/";
        // The path in /proc has its symbolic links resolved, so the expected one must be resolved
        // too, for example where /bin is a link to /usr/bin.
        if (processExecutablePath(pid) != std::filesystem::canonical(program).string()) return false;
        // The kernel ends each argument with a NUL byte, so the expected text has one after the
        // path and one after 60.
        if (fileText(folder + "cmdline") != arguments) return false;
        const std::string stat = fileText(folder + "stat");
        // The search runs from the back because a command name may itself contain a parenthesis.
        // In "4242 (sleep) S 1" the match is at index 11 and the state letter at 13; the size
        // check covers a record cut off before that letter.
        const auto close = stat.rfind(") ");
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
    }

    pid_t m_pid = -1;
    bool m_ready = false;
    int m_master = -1;
};

TEST(ProcessTable, readsTheControllingTerminalAndTheEnvironmentAProcessStartedWith) {
    // TMUXX begins with the name TMUX, so a lookup that compares only a prefix could confuse the
    // two. EMPTY is set to nothing, which must read as an empty string and not as missing.
    WaitingChild child("/bin/sleep", {"TMUX=/tmp/tmux-1000/default,42,0", "TMUX_PANE=%3", "EMPTY=", "TMUXX=no"}, true);
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.ready()) << "the child never finished starting /bin/sleep";
    ASSERT_TRUE(child.terminal.starts_with("/dev/pts/")) << child.terminal;
    EXPECT_EQ(processTerminalPath(child.pid()), child.terminal);
    EXPECT_EQ(processEnvironmentValue(child.pid(), "TMUX"), "/tmp/tmux-1000/default,42,0");
    EXPECT_EQ(processEnvironmentValue(child.pid(), "TMUX_PANE"), "%3");
    EXPECT_EQ(processEnvironmentValue(child.pid(), "EMPTY"), "");
    // The equals sign is no part of a name, so asking with it finds nothing even though the
    // entry's text begins that way.
    EXPECT_EQ(processEnvironmentValue(child.pid(), "TMUXX="), std::nullopt);
    // HOME was not passed to the child, so finding it would mean that the test's own environment
    // had been read.
    EXPECT_EQ(processEnvironmentValue(child.pid(), "HOME"), std::nullopt);

    WaitingChild detached("/bin/sleep", {}, false);
    ASSERT_TRUE(detached.ready());
    EXPECT_EQ(processTerminalPath(detached.pid()), std::nullopt);  // started without a terminal
    EXPECT_EQ(processTerminalPath(-1), std::nullopt);
    EXPECT_EQ(processEnvironmentValue(-1, "TMUX"), std::nullopt);
}

TEST(ApplicationIdentity, aProcessBelongsToTheApplicationItsAliasNames) {
    // A program named as kitty's executable: the hook names kitty by its listed identifier.
    const auto folder = std::filesystem::temp_directory_path() / ("identity-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Outside an application unit the identity comes from the executable's file name, so a copy of
    // sleep under this name is enough to pass for the application.
    const auto kitty = folder / "kitty";
    std::filesystem::copy_file("/bin/sleep", kitty, std::filesystem::copy_options::overwrite_existing);
    {
        // The inner block ends the child before its executable's folder is removed.
        WaitingChild child(kitty.string(), {}, false);
        ASSERT_GT(child.pid(), 0);
        ASSERT_TRUE(child.ready());
        // A child inherits the test's cgroup. Inside an application unit its identity would be
        // that application and not kitty, so the table below would not apply.
        if (applicationIdentity(child.pid()) != "kitty") GTEST_SKIP() << "the tests run inside an application unit";
        struct Case {
            const char* application;
            bool belongs;
        };
        // Both the executable's name and the listed identifier match. A .desktop suffix is not
        // stripped from the name asked for, and an empty name matches nothing.
        for (const auto& given : {Case{"kitty", true}, Case{"net.kovidgoyal.kitty", true}, Case{"org.alacritty", false},
                                  Case{"kitty.desktop", false}, Case{"", false}})
            EXPECT_EQ(processBelongsToApplication(child.pid(), given.application), given.belongs) << given.application;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorvin::support
