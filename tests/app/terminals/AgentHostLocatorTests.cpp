/*
 * Checks how AgentHostLocator turns a tool into a path to start or an Issue explaining why there
 * is none, with temporary folders standing for the machine. LocatorTest lays out application
 * bundles and swaps the locator's lookups for lambdas that read and record fixture state;
 * CursorInstalls builds a Linux tree and keeps the real desktop entry lookup. The tests install
 * files below root, call locate and compare the whole Result, so a wrong kind of issue fails just
 * as a wrong path does. Both fixtures must redirect the locator's folders and environment before
 * the first call, or it would look at the real machine.
 */
#include "app/terminals/AgentHostLocator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <unistd.h>

using namespace quorvin::terminals;
namespace fs = std::filesystem;

namespace {

using Issue = AgentHostLocator::Issue;
using Kind = AgentHostLocator::IssueKind;

// Application bundles laid out in temporary folders: a system Applications folder, a home with its
// own Applications folder, and elsewhere for registered copies.
class LocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string
        // and holds the real folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "quorvin-locator-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "Applications");
        fs::create_directories(root / "home" / "Applications");
        fs::create_directories(root / "elsewhere");
        locator.home = (root / "home").string();
        locator.environment = {{"PATH", "/usr/bin"}};
        locator.systemBinDirectories = {"/opt/homebrew/bin", "/usr/local/bin"};
        locator.systemApplications = (root / "Applications").string();
        // This one path is exempt from the signature check; the same bundle in any other folder
        // has to pass signedDesktop.
        locator.trustedDesktopApplication = (root / "Applications" / "ChatGPT.app").string();
        // The lambdas capture the fixture and read its fields when called, so a test can change
        // registered, signedPaths or brokenDesktops between two locate calls without installing
        // new lambdas.
        locator.registeredApps = [this](const std::string& identifier, const std::string&,
                                        const AgentHostLocator::Environment&) {
            registeredQueries.push_back(identifier);
            return registered;
        };
        locator.signedDesktop = [this](const std::string& path) {
            signatureChecks.push_back(path);
            return signedPaths.contains(path);
        };
        // An empty result means the desktop application is compatible; a text is the reason it is
        // not, which locate reports as incompatibleDesktop.
        locator.checkDesktopApp = [this](const std::optional<std::string>& path) -> std::optional<std::string> {
            if (path && brokenDesktops.contains(*path)) return "当前桌面应用版本暂不兼容，请更新 Quorvin。无需重复安装或信任插件。";
            return std::nullopt;
        };
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes a minimal bundle and returns its path. With runnable false the main executable exists
    // but has mode 0600, so a check for mere existence would wrongly accept it.
    std::string bundle(const fs::path& folder, const std::string& name, const std::string& identifier,
                       const std::string& executable, bool runnable = true) {
        const auto path = folder / name;
        fs::create_directories(path / "Contents" / "MacOS");
        // The identifier key appears a second time inside CFBundleURLTypes with the value
        // "nested", so a reader must take the key of the outer dictionary and not simply the last
        // match in the text.
        std::ofstream(path / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
            << "  <key>CFBundleExecutable</key>\n  <string>" << executable << "</string>\n"
            << "  <key>CFBundleIdentifier</key>\n  <string>" << identifier << "</string>\n"
            << "  <key>LSMinimumSystemVersion</key>\n  <string>14.0</string>\n"
            << "  <key>CFBundleURLTypes</key>\n  <array><dict><key>CFBundleIdentifier</key><string>nested</string></dict></array>\n"
            << "</dict>\n</plist>\n";
        const auto binary = path / "Contents" / "MacOS" / executable;
        std::ofstream(binary) << "#!/bin/sh\n";
        fs::permissions(binary, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path.string();
    }
    // Passing another executable name gives a bundle with the right identifier but the wrong main
    // program, which counts as incompatible.
    std::string desktop(const fs::path& folder, const std::string& executable = "ChatGPT") {
        return bundle(folder, "ChatGPT.app", "com.openai.codex", executable);
    }

    fs::path root;
    AgentHostLocator locator;
    // What the replaced application lookup returns for any identifier, in this order.
    std::vector<std::string> registered;
    std::vector<std::string> registeredQueries;
    // Paths the replaced signature check accepts; the comparison is by exact text, so a link to a
    // signed bundle would not match.
    std::set<std::string> signedPaths;
    std::vector<std::string> signatureChecks;
    std::set<std::string> brokenDesktops;
};

// These wrap a value in the Result type, so that EXPECT_EQ compares two Results.
AgentHostLocator::Result path(const std::string& text) { return text; }
AgentHostLocator::Result issue(Kind kind) { return Issue{kind, std::nullopt}; }

TEST_F(LocatorTest, codexDesktopRules) {
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), AgentHostLocator::Result(Issue::missing(AgentConnectionTool::codexDesktop)));
    // The lookup is asked by bundle identifier, and only once for one locate call.
    EXPECT_EQ(registeredQueries, std::vector<std::string>{"com.openai.codex"});

    // A copy in the trusted place is taken without a signature check.
    const auto trusted = desktop(root / "Applications");
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), path(trusted));
    EXPECT_TRUE(signatureChecks.empty());

    // ...also when registered through a link that resolves there.
    fs::create_directory_symlink(trusted, root / "elsewhere" / "Linked.app");
    registered = {(root / "elsewhere" / "Linked.app").string()};
    // The copy in the trusted place is still installed, so this result shows that registered
    // places are preferred. The link's own path is returned, although trust depends on where it
    // resolves.
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), path(registered[0]));
    EXPECT_TRUE(signatureChecks.empty());
}

// The user's own Applications folder is searched but not trusted: the same bundle is first
// reported as unverified and is accepted once its path is in signedPaths.
TEST_F(LocatorTest, aRelocatedDesktopClientNeedsItsSignature) {
    const auto home = desktop(root / "home" / "Applications");
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), issue(Kind::unverifiedDesktop));
    signedPaths = {home};
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), path(home));
    // The Linux checker trusts no signature.
    EXPECT_FALSE(AgentHostLocator::isSignedDesktopClient(home));
}

TEST_F(LocatorTest, theLastIssueWinsAndALaterGoodCandidateWinsOverAll) {
    const auto unverified = desktop(root / "elsewhere");                   // registered, unsigned
    const auto incompatible = desktop(root / "Applications", "Codex");     // wrong main executable
    registered = {unverified};
    // Two candidates fail for different reasons, the registered one as unverified and the one in
    // Applications as incompatible; the reason met last is the one reported.
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), issue(Kind::incompatibleDesktop));

    fs::remove_all(incompatible);
    const auto broken = desktop(root / "Applications");
    // The rebuilt bundle now has the right executable and sits in the trusted place, so only
    // checkDesktopApp can turn it down. Trust spares a copy the signature check but not this one.
    brokenDesktops = {broken};
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), issue(Kind::incompatibleDesktop));

    // Both earlier candidates are still in place and still fail, so an issue found on the way must
    // not end the search.
    const auto good = desktop(root / "home" / "Applications");
    signedPaths = {good};
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), path(good));
}

// Covers a foreign identifier, a main executable that cannot run, a bundle without Info.plist and
// a path that does not exist. None of them counts as a faulty desktop client, so the answer stays
// "missing" and not "incompatible" or "unverified".
TEST_F(LocatorTest, bundlesThatAreNotTheToolAreSkippedSilently) {
    bundle(root / "Applications", "ChatGPT.app", "com.example.other", "ChatGPT");
    bundle(root / "home" / "Applications", "ChatGPT.app", "com.openai.codex", "ChatGPT", /*runnable=*/false);
    fs::create_directories(root / "elsewhere" / "Empty.app");
    registered = {(root / "elsewhere" / "Empty.app").string(), (root / "elsewhere" / "Missing.app").string()};
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop),
              AgentHostLocator::Result(Issue::missing(AgentConnectionTool::codexDesktop)));
}

// ---- Cursor where Linux installs it -----------------------------------------------------------------

// A temporary machine: a home with its own data folder, system data folders, a PATH folder and the
// package places, each empty until a case installs something.
class CursorInstalls : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvin-cursor-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        locator.home = (root / "home").string();
        // PATH and the data folders all lie below root. The relative first entry of XDG_DATA_DIRS
        // is invalid under the XDG base directory rules and must not keep the absolute one after
        // it from being used.
        locator.environment = {{"PATH", (root / "usr/local/bin").string() + ":" + (root / "usr/bin").string()},
                               {"XDG_DATA_HOME", (root / "home/.local/share").string()},
                               {"XDG_DATA_DIRS", "relative/share:" + (root / "usr/share").string()}};
        locator.cursorPackagePrograms = {(root / "usr/share/cursor/cursor").string(), (root / "opt/Cursor/cursor").string(),
                                         (root / "opt/cursor/cursor").string()};
        // The real lookup is used here, so the .desktop files written by entry() are what
        // registers an application.
        locator.registeredApps = &AgentHostLocator::registeredApplications;
    }
    void TearDown() override { fs::remove_all(root); }

    // Creates a small script with its parent folders and returns its absolute path; with runnable
    // false it gets mode 0600.
    std::string program(const std::string& relative, bool runnable = true) const {
        const auto path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path.string();
    }
    // The target is stored as given, so a relative one is resolved from the link's own folder:
    // "../share/cursor/cursor" in usr/bin leads to usr/share/cursor/cursor.
    void link(const std::string& relative, const std::string& target) const {
        fs::create_directories((root / relative).parent_path());
        fs::create_symlink(target, root / relative);
    }
    // The body lands in the main group. The action group that follows has an Exec of its own,
    // which must not be taken for the application's program.
    void entry(const std::string& relative, const std::string& body) const {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << "[Desktop Entry]\nType=Application\nName=Cursor\n" << body
                                       << "\n[Desktop Action new-empty-window]\nExec=/somewhere/else %F\n";
    }
    std::string at(const std::string& relative) const { return (root / relative).string(); }

    fs::path root;
    AgentHostLocator locator;
};

AgentHostLocator::Result found(const std::string& text) { return text; }

TEST_F(CursorInstalls, eachInstallIsFoundOrExplained) {
    const auto missing = AgentHostLocator::Result(Issue::missing(AgentConnectionTool::cursor));
    const auto incompatible = AgentHostLocator::Result(Issue{Kind::incompatibleDesktop, std::nullopt});
    // Both steps are functions because the tree is wiped between rows: install has to run just
    // before its own check, not while the table is being built.
    struct Case {
        const char* name;
        std::function<void()> install;
        std::function<AgentHostLocator::Result()> expected;
    };
    const Case cases[] = {
        {"nothing at all", [] {}, [&] { return missing; }},
        {"package with its desktop entry, Exec by name through PATH",
         [&] {
             program("usr/share/cursor/cursor");
             // The expected path is this link and not the file it resolves to, so a program found
             // by name is reported as PATH names it.
             link("usr/bin/cursor", "../share/cursor/cursor");
             entry("usr/share/applications/cursor.desktop", "Exec=cursor --no-sandbox %F\nStartupWMClass=Cursor");
         },
         [&] { return found(at("usr/bin/cursor")); }},
        {"package without a desktop entry", [&] { program("usr/share/cursor/cursor"); },
         [&] { return found(at("usr/share/cursor/cursor")); }},
        {"entry pointing into a mounted AppImage",
         [&] {
             program("tmp/.mount_CursorQ1x2/cursor");
             entry("home/.local/share/applications/cursor-url-handler.desktop",
                   "Exec=\"" + at("tmp/.mount_CursorQ1x2/cursor") + "\" --open-url %U\nStartupWMClass=Cursor");
         },
         [&] { return found(at("tmp/.mount_CursorQ1x2/cursor")); }},
        {"entry left behind by an AppImage no longer mounted, the AppImage kept in ~/Applications",
         [&] {
             // The mount folder is never created in this row, so the entry's program does not
             // exist; the search has to go on to the AppImage instead of stopping at the stale
             // entry.
             entry("home/.local/share/applications/cursor.desktop", "Exec=" + at("tmp/.mount_CursorGone/cursor") + " %U");
             program("home/Applications/Cursor-1.4.2-x86_64.AppImage");
         },
         [&] { return found(at("home/Applications/Cursor-1.4.2-x86_64.AppImage")); }},
        {"AppImage in ~/.local/bin, any case", [&] { program("home/.local/bin/cursor.appimage"); },
         [&] { return found(at("home/.local/bin/cursor.appimage")); }},
        {"AppImage in ~/Downloads, newest version first",
         [&] {
             // Versions compare by number, so 1.10.0 beats 1.9.3 because 10 is more than 9, where
             // plain text order would choose 1.9.3. Other-9.9 has the highest number but the wrong
             // name.
             program("home/Downloads/CURSOR-1.9.3.AppImage");
             program("home/Downloads/Cursor-1.10.0.AppImage");
             program("home/Downloads/Other-9.9.AppImage");
         },
         [&] { return found(at("home/Downloads/Cursor-1.10.0.AppImage")); }},
        {"renamed entry with StartupWMClass=Cursor, its program quoted for a space in its path",
         [&] {
             // An Exec split at spaces without regard to quotes would look for a program ending in
             // "opt/my". The entry's file name does not mention Cursor either, so only
             // StartupWMClass ties it to the application.
             program("opt/my tools/usr/share/cursor/cursor");
             entry("usr/share/applications/com.example.Editor.desktop",
                   "Exec=\"" + at("opt/my tools/usr/share/cursor/cursor") + "\" %F\nStartupWMClass=Cursor");
         },
         [&] { return found(at("opt/my tools/usr/share/cursor/cursor")); }},
        {"the user's own entry before the system's",
         [&] {
             // Both entries name a program that can run, so the result depends only on
             // XDG_DATA_HOME coming before XDG_DATA_DIRS.
             program("usr/share/cursor/cursor");
             entry("usr/share/applications/cursor.desktop", "Exec=" + at("usr/share/cursor/cursor") + " %F");
             program("home/apps/Cursor.AppImage");
             entry("home/.local/share/applications/cursor.desktop", "Exec=" + at("home/apps/Cursor.AppImage") + " %U");
         },
         [&] { return found(at("home/apps/Cursor.AppImage")); }},
        {"AppImage that cannot be run", [&] { program("home/Downloads/Cursor.AppImage", /*runnable=*/false); },
         [&] { return missing; }},
        {"entry the user deleted (Hidden) and entries of other applications",
         [&] {
             // The program is real and runnable but lies outside PATH and the package places, so
             // it can be reached only if one of these two entries is wrongly honoured.
             program("opt/ide/usr/share/cursor/cursor");
             entry("home/.local/share/applications/cursor.desktop",
                   "Exec=" + at("opt/ide/usr/share/cursor/cursor") + "\nHidden=true");
             entry("usr/share/applications/code.desktop",
                   "Exec=" + at("opt/ide/usr/share/cursor/cursor") + "\nStartupWMClass=Code");
         },
         [&] { return missing; }},
        {"entry naming a program that is not Cursor",
         [&] {
             // The entry claims to be Cursor's and its program exists, but that program is called
             // code. This is reported as incompatible, since something was found, and not as
             // missing.
             program("usr/bin/code");
             entry("usr/share/applications/cursor.desktop", "Exec=code %F");
         },
         [&] { return incompatible; }},
        {"package tree under /opt, its entry naming the launcher script through PATH",
         [&] {
             // PATH leads to the script in bin, yet the expected answer is the program one folder
             // up, so here the launcher found by name is not the final result.
             program("opt/cursor/cursor");
             program("opt/cursor/bin/cursor");
             link("usr/bin/cursor", "../../opt/cursor/bin/cursor");
             entry("usr/share/applications/cursor.desktop", "Exec=cursor %F");
         },
         [&] { return found(at("opt/cursor/cursor")); }},
        {"package place holding another editor",
         [&] {
             program("usr/bin/code");
             // The path looks exactly like a package's program; only resolving the link shows that
             // it is another editor.
             link("opt/Cursor/cursor", "../../usr/bin/code");
         },
         [&] { return incompatible; }},
        {"a program that is not Cursor before a real one",
         [&] {
             // The mismatch is met first and would be reported as incompatible on its own; the
             // AppImage found later replaces that issue.
             program("usr/bin/code");
             entry("usr/share/applications/cursor.desktop", "Exec=code %F");
             program("home/Downloads/cursor.AppImage");
         },
         [&] { return found(at("home/Downloads/cursor.AppImage")); }},
    };
    for (const auto& c : cases) {
        // Removing the whole root keeps one row's files from satisfying the next; the home is then
        // made again because the rows start from an existing one.
        fs::remove_all(root);
        fs::create_directories(root / "home");
        c.install();
        EXPECT_EQ(locator.locate(AgentConnectionTool::cursor), c.expected()) << c.name;
        // Any explicit executable is ignored for an application.
        EXPECT_EQ(locator.locate(AgentConnectionTool::cursor, at("usr/bin/code")), c.expected()) << c.name;
    }
}

// Both entries name the same runnable program. The Codex identifier gets nothing even though an
// entry carries the class ChatGPT, while the Cursor identifier gets the path exactly once.
TEST_F(CursorInstalls, nothingRegistersTheCodexDesktopClient) {
    program("usr/share/cursor/cursor");
    entry("usr/share/applications/chatgpt.desktop", "Exec=" + at("usr/share/cursor/cursor") + "\nStartupWMClass=ChatGPT");
    entry("usr/share/applications/cursor.desktop", "Exec=" + at("usr/share/cursor/cursor"));
    EXPECT_TRUE(AgentHostLocator::registeredApplications("com.openai.codex", locator.home, locator.environment).empty());
    EXPECT_EQ(AgentHostLocator::registeredApplications("com.todesktop.230313mzl4w4u92", locator.home, locator.environment),
              std::vector<std::string>{at("usr/share/cursor/cursor")});
}

TEST_F(LocatorTest, commandLineToolsComeFromTheSearchOrAValidatedExplicitPath) {
    std::vector<std::string> searches;
    // The stub checks that locate passes on its own home, environment and extra folders with no
    // preferred path, and then finds only claude, so codex shows the failing search.
    locator.findOriginalExecutable = [&](const std::string& name, const std::optional<std::string>& preferred,
                                         const std::string& home, const std::map<std::string, std::string>& environment,
                                         const std::vector<std::string>& extra) -> std::optional<std::string> {
        EXPECT_FALSE(preferred);
        EXPECT_EQ(home, locator.home);
        EXPECT_EQ(environment, locator.environment);
        EXPECT_EQ(extra, locator.systemBinDirectories);
        searches.push_back(name);
        if (name == "claude") return "/home/u/.claude/local/claude";
        return std::nullopt;
    };
    std::vector<std::string> validations;
    // Records every candidate it is asked about, so that the list checked at the end shows which
    // explicit paths were turned down before reaching it.
    locator.validatedExecutablePath = [&](const std::string& candidate, const std::string&) -> std::optional<std::string> {
        validations.push_back(candidate);
        if (candidate.find("velmoraine-codex") != std::string::npos) return std::nullopt;  // the managed launcher
        return candidate;
    };

    EXPECT_EQ(locator.locate(AgentConnectionTool::claudeCLI), path("/home/u/.claude/local/claude"));
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexCLI), AgentHostLocator::Result(Issue::missing(AgentConnectionTool::codexCLI)));
    // Each tool is searched for once, by its command name.
    EXPECT_EQ(searches, (std::vector<std::string>{"claude", "codex"}));

    searches.clear();
    struct Case { AgentConnectionTool tool; std::string explicitPath; AgentHostLocator::Result expected; };
    // The file name must equal the tool's command exactly: codex.js, Codex and a codex given for
    // Claude are all refused. The path in velmoraine-codex has the right name and is refused by
    // the validator instead.
    const Case cases[] = {
        {AgentConnectionTool::codexCLI, "/opt/tools/codex", path("/opt/tools/codex")},
        {AgentConnectionTool::codexCLI, "/opt/tools/codex.js", Issue::missing(AgentConnectionTool::codexCLI)},
        {AgentConnectionTool::codexCLI, "/opt/tools/Codex", Issue::missing(AgentConnectionTool::codexCLI)},
        {AgentConnectionTool::codexCLI, "/home/u/CodexConnection/velmoraine-codex/codex", Issue::missing(AgentConnectionTool::codexCLI)},
        {AgentConnectionTool::claudeCLI, "/opt/tools/codex", Issue::missing(AgentConnectionTool::claudeCLI)},
        {AgentConnectionTool::claudeCLI, "/opt/tools/claude", path("/opt/tools/claude")},
    };
    for (const auto& c : cases) EXPECT_EQ(locator.locate(c.tool, c.explicitPath), c.expected) << c.explicitPath;
    EXPECT_TRUE(searches.empty());  // an explicit path is never searched past
    // Only three of the six paths arrive here, so the name is checked first and a wrong name is
    // never validated.
    EXPECT_EQ(validations, (std::vector<std::string>{"/opt/tools/codex", "/home/u/CodexConnection/velmoraine-codex/codex",
                                                     "/opt/tools/claude"}));
}

TEST_F(LocatorTest, openingStartsTheProgramOrTheBundlesMainExecutableDetached) {
    const auto app = bundle(root / "home" / "Applications", "Cursor.app", "com.todesktop.230313mzl4w4u92", "Cursor");
    const auto marker = root / "started";
    // Rewriting the existing file keeps the execute permission set by bundle(). The script records
    // its working directory, which is expected to be the bundle folder itself.
    std::ofstream(fs::path(app) / "Contents" / "MacOS" / "Cursor") << "#!/bin/sh\necho \"$PWD\" > '" << marker.string() << "'\n";
    const auto opened = AgentHostLocator::openApplication(app);
    ASSERT_TRUE(std::holds_alternative<pid_t>(opened));
    EXPECT_GT(std::get<pid_t>(opened), 0);
    // The program runs detached, so there is nothing to wait on but its marker file: up to 500
    // looks 10 ms apart, about 5 seconds in all.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) ::usleep(10000);
    std::ifstream started(marker);
    std::string directory;
    std::getline(started, directory);
    EXPECT_EQ(directory, app);

    // A program found on Linux (an AppImage, the package's program) is started itself.
    const auto appImage = root / "home" / "Cursor.AppImage";
    const auto programMarker = root / "program-started";
    std::ofstream(appImage) << "#!/bin/sh\necho started > '" << programMarker.string() << "'\n";
    // Unlike the bundle's executable, this file is new and has no execute permission until it is
    // set here.
    fs::permissions(appImage, fs::perms::owner_all);
    ASSERT_TRUE(std::holds_alternative<pid_t>(AgentHostLocator::openApplication(appImage.string())));
    for (int i = 0; i < 500 && !fs::exists(programMarker); ++i) ::usleep(10000);
    EXPECT_TRUE(fs::exists(programMarker));

    // Taking the execute permission away must give the error text and not a process id; the bundle
    // below is treated the same way when its main executable cannot run, and so is a path that
    // does not exist.
    fs::permissions(appImage, fs::perms::owner_read);
    EXPECT_EQ(AgentHostLocator::openApplication(appImage.string()),
              (std::variant<pid_t, std::string>(std::string("无法打开应用。"))));
    fs::permissions(fs::path(app) / "Contents" / "MacOS" / "Cursor", fs::perms::owner_read);
    EXPECT_EQ(AgentHostLocator::openApplication(app), (std::variant<pid_t, std::string>(std::string("无法打开应用。"))));
    EXPECT_EQ(AgentHostLocator::openApplication((root / "nothing.app").string()),
              (std::variant<pid_t, std::string>(std::string("无法打开应用。"))));
}

}  // namespace
