/*
 * Checks how a media owner's id becomes a name, an icon and a running state. Parsing is tested on
 * plain text first, then the search through data folders, then the combined look-up that also asks
 * whether the application runs. The folder tests point the XDG variables at temporary directories
 * and put the old values back afterwards. That environment belongs to the whole process, so these
 * tests must not run in parallel threads.
 */
#include "app/interface/DesktopMediaApplications.h"
#include "app/support/ApplicationIdentity.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quorvin::interface {
namespace {

// One desktop file given as text, with the interface language to read it in. An expected nullopt
// means that the text yields no entry at all, unlike a missing icon, which leaves an empty string.
struct EntryCase {
    const char* what;
    const char* text;
    const char* language;
    std::optional<DesktopEntry> expected;
};

// The language tag has to be mapped to the file's locale keys: zh-Hans picks Name[zh_CN] before
// Name[zh], and en-GB falls back to Name[en] when there is no regional key. The order of the lines
// must not matter, as the region case puts the plain name last.
TEST(DesktopEntry, readsTheNameAndIconOfTheMainGroupInTheInterfaceLanguage) {
    const EntryCase cases[] = {
        {"plain", "[Desktop Entry]\nName=Player\nIcon=player\n", "", DesktopEntry{"Player", "player"}},
        {"localized by region", "[Desktop Entry]\nName=Player\nName[zh_CN]=播放器\nIcon=p\n", "zh-Hans",
         DesktopEntry{"播放器", "p"}},
        {"localized by language only", "[Desktop Entry]\nName=Player\nName[en]=Music Player\n", "en-GB",
         DesktopEntry{"Music Player", ""}},
        {"region wins over language", "[Desktop Entry]\nName[zh]=播放\nName[zh_CN]=播放器\nName=Player\n", "zh-Hans",
         DesktopEntry{"播放器", ""}},
        {"other languages ignored", "[Desktop Entry]\nName=Player\nName[de]=Spieler\n", "en",
         DesktopEntry{"Player", ""}},
        {"actions do not override", "[Desktop Entry]\nName=Player\nIcon=a\n[Desktop Action New]\nName=New\nIcon=b\n", "",
         DesktopEntry{"Player", "a"}},
        {"comments and spaces", "# x\n[Desktop Entry]\n  Name = Player  \r\n#Name=No\n", "", DesktopEntry{"Player", ""}},
        {"no main group", "[Other]\nName=Player\n", "", std::nullopt},
        {"no name", "[Desktop Entry]\nIcon=player\n", "", std::nullopt},
        {"empty", "", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDesktopEntry(c.text, c.language), c.expected) << c.what;
}

class DesktopFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid() && system.isValid());
        save("XDG_DATA_HOME", home.path().toStdString());
        // The relative folder stands first in the list, so the search has to get past it to reach
        // the system folder.
        save("XDG_DATA_DIRS", "relative/ignored:" + system.path().toStdString());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            // A variable that was unset before is removed again, since an empty value is not the
            // same as none.
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    static void write(const QTemporaryDir& root, const std::string& file, const std::string& text) {
        const auto folder = std::filesystem::path(root.path().toStdString()) / "applications";
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // look-up reads it.
        std::ofstream(folder / file) << text;
    }
    QTemporaryDir home, system;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(DesktopFolders, theUsersEntryWinsAndIdsMatchInLowerCaseToo) {
    write(system, "org.example.Player.desktop", "[Desktop Entry]\nName=System Player\n");
    write(home, "org.example.Player.desktop", "[Desktop Entry]\nName=My Player\n");
    write(system, "vlc.desktop", "[Desktop Entry]\nName=VLC\nIcon=vlc\n");
    // Has no name, so the file is found but gives no entry.
    write(system, "broken.desktop", "[Desktop Entry]\nIcon=x\n");

    EXPECT_EQ(findDesktopEntry("org.example.Player"), (DesktopEntry{"My Player", ""}));
    // Only vlc.desktop exists, so this succeeds through the lower-case match.
    EXPECT_EQ(findDesktopEntry("VLC"), (DesktopEntry{"VLC", "vlc"}));
    EXPECT_EQ(findDesktopEntry("broken"), std::nullopt);
    EXPECT_EQ(findDesktopEntry("missing"), std::nullopt);
    // An owner id is a name, never a path into or out of the folders.
    EXPECT_EQ(findDesktopEntry("../applications/vlc"), std::nullopt);
    EXPECT_EQ(findDesktopEntry(""), std::nullopt);
}

TEST_F(DesktopFolders, lookUpTellsWhetherTheOwnersApplicationRuns) {
    // The test's own process serves as the running application, which needs no other program to be
    // started.
    const std::string own = support::applicationIdentity(::getpid());
    ASSERT_FALSE(own.empty());
    write(home, own + ".desktop", "[Desktop Entry]\nName=Own Player\nIcon=own-icon\n");
    DesktopMediaApplications applications;

    const auto running = applications.lookUp(QString::fromStdString(own));
    EXPECT_EQ(running.value("name").toString(), "Own Player");
    EXPECT_EQ(running.value("iconName").toString(), "own-icon");
    EXPECT_TRUE(running.value("runs").toBool());

    const auto absent = applications.lookUp("org.example.NotRunning");
    // An unknown id still gives a map with an empty name and runs false; only an empty id gives an
    // empty map.
    EXPECT_EQ(absent.value("name").toString(), "");
    EXPECT_FALSE(absent.value("runs").toBool());
    EXPECT_TRUE(applications.lookUp("").isEmpty());
}

}  // namespace
}  // namespace quorvin::interface
