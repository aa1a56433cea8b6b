#include "app/terminals/AgentHostLocator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
        locator.trustedDesktopApplication = (root / "Applications" / "ChatGPT.app").string();
        locator.registeredApps = [this](const std::string& identifier) {
            registeredQueries.push_back(identifier);
            return registered;
        };
        locator.signedDesktop = [this](const std::string& path) {
            signatureChecks.push_back(path);
            return signedPaths.contains(path);
        };
        locator.checkDesktopApp = [this](const std::optional<std::string>& path) -> std::optional<std::string> {
            if (path && brokenDesktops.contains(*path)) return "当前桌面应用版本暂不兼容，请更新 Quorvin。无需重复安装或信任插件。";
            return std::nullopt;
        };
    }
    void TearDown() override { fs::remove_all(root); }

    std::string bundle(const fs::path& folder, const std::string& name, const std::string& identifier,
                       const std::string& executable, bool runnable = true) {
        const auto path = folder / name;
        fs::create_directories(path / "Contents" / "MacOS");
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
    std::string desktop(const fs::path& folder, const std::string& executable = "ChatGPT") {
        return bundle(folder, "ChatGPT.app", "com.openai.codex", executable);
    }
    std::string cursor(const fs::path& folder, const std::string& name = "Cursor.app") {
        return bundle(folder, name, "com.todesktop.230313mzl4w4u92", "Cursor");
    }

    fs::path root;
    AgentHostLocator locator;
    std::vector<std::string> registered;
    std::vector<std::string> registeredQueries;
    std::set<std::string> signedPaths;
    std::vector<std::string> signatureChecks;
    std::set<std::string> brokenDesktops;
};

AgentHostLocator::Result path(const std::string& text) { return text; }
AgentHostLocator::Result issue(Kind kind) { return Issue{kind, std::nullopt}; }

TEST_F(LocatorTest, codexDesktopRules) {
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), AgentHostLocator::Result(Issue::missing(AgentConnectionTool::codexDesktop)));
    EXPECT_EQ(registeredQueries, std::vector<std::string>{"com.openai.codex"});

    // A copy in the trusted place is taken without a signature check.
    const auto trusted = desktop(root / "Applications");
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), path(trusted));
    EXPECT_TRUE(signatureChecks.empty());

    // ...also when registered through a link that resolves there.
    fs::create_directory_symlink(trusted, root / "elsewhere" / "Linked.app");
    registered = {(root / "elsewhere" / "Linked.app").string()};
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), path(registered[0]));
    EXPECT_TRUE(signatureChecks.empty());
}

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
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), issue(Kind::incompatibleDesktop));

    fs::remove_all(incompatible);
    const auto broken = desktop(root / "Applications");
    brokenDesktops = {broken};
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), issue(Kind::incompatibleDesktop));

    const auto good = desktop(root / "home" / "Applications");
    signedPaths = {good};
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop), path(good));
}

TEST_F(LocatorTest, bundlesThatAreNotTheToolAreSkippedSilently) {
    bundle(root / "Applications", "ChatGPT.app", "com.example.other", "ChatGPT");
    bundle(root / "home" / "Applications", "ChatGPT.app", "com.openai.codex", "ChatGPT", /*runnable=*/false);
    fs::create_directories(root / "elsewhere" / "Empty.app");
    registered = {(root / "elsewhere" / "Empty.app").string(), (root / "elsewhere" / "Missing.app").string()};
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexDesktop),
              AgentHostLocator::Result(Issue::missing(AgentConnectionTool::codexDesktop)));
}

TEST_F(LocatorTest, cursorRules) {
    EXPECT_EQ(locator.locate(AgentConnectionTool::cursor), AgentHostLocator::Result(Issue::missing(AgentConnectionTool::cursor)));

    // A renamed bundle registered with the desktop.
    registered = {cursor(root / "elsewhere", "Cursor 2.app")};
    EXPECT_EQ(locator.locate(AgentConnectionTool::cursor), issue(Kind::renamedCursor));

    // An executable that resolves outside any application bundle.
    const auto linked = cursor(root / "elsewhere", "Linked.app");
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "Cursor") << "#!/bin/sh\n";
    fs::permissions(root / "bin" / "Cursor", fs::perms::owner_all);
    fs::remove(fs::path(linked) / "Contents" / "MacOS" / "Cursor");
    fs::create_symlink(root / "bin" / "Cursor", fs::path(linked) / "Contents" / "MacOS" / "Cursor");
    registered = {registered[0], linked};
    EXPECT_EQ(locator.locate(AgentConnectionTool::cursor), issue(Kind::incompatibleDesktop));

    // The real thing in the home folder wins over both; the explicit executable is ignored.
    const auto good = cursor(root / "home" / "Applications");
    EXPECT_EQ(locator.locate(AgentConnectionTool::cursor, "/usr/bin/true"), path(good));
    // Registered first: the same bundle found twice is answered from the first place.
    registered = {good};
    EXPECT_EQ(locator.locate(AgentConnectionTool::cursor), path(good));
}

TEST_F(LocatorTest, commandLineToolsComeFromTheSearchOrAValidatedExplicitPath) {
    std::vector<std::string> searches;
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
    locator.validatedExecutablePath = [&](const std::string& candidate, const std::string&) -> std::optional<std::string> {
        validations.push_back(candidate);
        if (candidate.find("velmoraine-codex") != std::string::npos) return std::nullopt;  // the managed launcher
        return candidate;
    };

    EXPECT_EQ(locator.locate(AgentConnectionTool::claudeCLI), path("/home/u/.claude/local/claude"));
    EXPECT_EQ(locator.locate(AgentConnectionTool::codexCLI), AgentHostLocator::Result(Issue::missing(AgentConnectionTool::codexCLI)));
    EXPECT_EQ(searches, (std::vector<std::string>{"claude", "codex"}));

    searches.clear();
    struct Case { AgentConnectionTool tool; std::string explicitPath; AgentHostLocator::Result expected; };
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
    EXPECT_EQ(validations, (std::vector<std::string>{"/opt/tools/codex", "/home/u/CodexConnection/velmoraine-codex/codex",
                                                     "/opt/tools/claude"}));
}

TEST_F(LocatorTest, openingABundleStartsItsMainExecutableDetached) {
    const auto app = bundle(root / "home" / "Applications", "Cursor.app", "com.todesktop.230313mzl4w4u92", "Cursor");
    const auto marker = root / "started";
    std::ofstream(fs::path(app) / "Contents" / "MacOS" / "Cursor") << "#!/bin/sh\necho \"$PWD\" > '" << marker.string() << "'\n";
    const auto opened = AgentHostLocator::openApplication(app);
    ASSERT_TRUE(std::holds_alternative<pid_t>(opened));
    EXPECT_GT(std::get<pid_t>(opened), 0);
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) ::usleep(10000);
    std::ifstream started(marker);
    std::string directory;
    std::getline(started, directory);
    EXPECT_EQ(directory, app);

    fs::permissions(fs::path(app) / "Contents" / "MacOS" / "Cursor", fs::perms::owner_read);
    EXPECT_EQ(AgentHostLocator::openApplication(app), (std::variant<pid_t, std::string>(std::string("无法打开应用。"))));
    EXPECT_EQ(AgentHostLocator::openApplication((root / "nothing.app").string()),
              (std::variant<pid_t, std::string>(std::string("无法打开应用。"))));
}

}  // namespace
