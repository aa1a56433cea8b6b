/*
 * Checks which hand-picked paths are accepted as a tool's executable, and that an accepted path
 * comes back exactly as chosen, with links and dot segments unresolved. The first test asks
 * acceptedChosenExecutable alone about files, links and folders in a temporary home. The second
 * passes its answer on to AgentHostLocator::locate, with the Codex connector's validation plugged
 * in, so that a path must get through both steps.
 */
#include "app/controller/ChosenExecutable.h"
#include "app/connections/codex/CodexShellConnector.h"
#include "app/terminals/AgentHostLocator.h"

#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvin::controller {
namespace {

namespace fs = std::filesystem;

// Gives a test its own temporary home to create candidates in, so no installed tool can influence
// the outcome.
class ChosenExecutableTest : public ::testing::Test {
protected:
    // Writes a script that leaves a file named after itself plus ".ran" if it is ever executed;
    // running codex would create codex.ran. The permissions replace those the file was created
    // with, so owner_read with owner_write leaves no execute bit at all.
    fs::path file(const std::string& name, fs::perms perms) {
        const auto path = home / name;
        std::ofstream(path) << "#!/bin/sh\ntouch \"$0.ran\"\n";
        fs::permissions(path, perms);
        return path;
    }
    testing::TemporaryHome home;
};

TEST_F(ChosenExecutableTest, acceptsThePathChosenWhenAnExecutableFileIsBehindIt) {
    const auto codex = file("codex", fs::perms::owner_all);
    fs::create_symlink(codex, home / "link-to-codex");
    const auto plain = file("notes", fs::perms::owner_read | fs::perms::owner_write);
    // Serves two cases: a folder is refused although its own mode normally has execute bits, and
    // it must exist for the path that goes through it and back by ".." to resolve.
    fs::create_directories(home / "folder.app");
    // Executable like codex, so the line break in its name is the one thing that can get it
    // refused.
    const auto odd = file("co\ndex", fs::perms::owner_all);

    EXPECT_EQ(acceptedChosenExecutable(codex.string()), codex.string());
    EXPECT_EQ(acceptedChosenExecutable((home / "link-to-codex").string()), (home / "link-to-codex").string());
    EXPECT_EQ(acceptedChosenExecutable((home / "folder.app/../codex").string()), (home / "folder.app/../codex").string());
    EXPECT_EQ(acceptedChosenExecutable(plain.string()), std::nullopt);
    EXPECT_EQ(acceptedChosenExecutable((home / "folder.app").string()), std::nullopt);
    EXPECT_EQ(acceptedChosenExecutable(odd.string()), std::nullopt);
    // A bare name is refused even though a codex exists in the home: a chosen path has to be
    // absolute.
    EXPECT_EQ(acceptedChosenExecutable("codex"), std::nullopt);
    EXPECT_EQ(acceptedChosenExecutable((home / "missing").string()), std::nullopt);
    // Never run to find out.
    EXPECT_FALSE(fs::exists(home / "codex.ran"));
}

// The links the tools' installers really make, chosen by hand and then judged by the host locator
// as connecting does: the chosen path is kept, so its name says which tool it is.
TEST_F(ChosenExecutableTest, aChosenLinkIsJudgedByItsOwnNameAndKept) {
    using terminals::AgentConnectionTool;
    // One layout to build and the outcome expected of it. Link targets are relative to the
    // directory of the link, not to the home: "../lib/codex.js" in bin/codex leads to
    // lib/codex.js.
    struct Case {
        const char* name;
        AgentConnectionTool tool;
        std::string chosen;                            // relative to the home
        std::vector<std::pair<std::string, std::string>> links;  // link, target as written
        std::string file;                              // the file at the end of the links
        fs::perms perms = fs::perms::owner_all;
        bool accepted = true;
    };
    const Case cases[] = {
        {"npm's global bin link to cli.js", AgentConnectionTool::claudeCLI, "npm/bin/claude",
         {{"npm/bin/claude", "../lib/node_modules/@anthropic-ai/claude-code/cli.js"}},
         "npm/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
        {"the native installer's versions/x.y.z", AgentConnectionTool::claudeCLI, ".local/bin/claude",
         {{".local/bin/claude", "../share/claude/versions/1.0.113"}}, ".local/share/claude/versions/1.0.113"},
        {"a link to a link (mise, fnm)", AgentConnectionTool::codexCLI, "bin/codex",
         {{"bin/codex", "codex-current"}, {"bin/codex-current", "../tools/codex/0.40.0/bin/codex.js"}},
         "tools/codex/0.40.0/bin/codex.js"},
        {"a link to a file that cannot be run", AgentConnectionTool::codexCLI, "bin/codex",
         {{"bin/codex", "../lib/codex.js"}}, "lib/codex.js", fs::perms::owner_read | fs::perms::owner_write, false},
        {"a link named like no tool", AgentConnectionTool::codexCLI, "bin/my-codex",
         {{"bin/my-codex", "../lib/codex"}}, "lib/codex", fs::perms::owner_all, false},
    };
    // Builds a fresh home per layout, because several of them use the same names, such as
    // bin/codex, and creating a link over an existing one would throw.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryHome caseHome;
        const fs::path target = caseHome / c.file;
        fs::create_directories(target.parent_path());
        std::ofstream(target) << "#!/bin/sh\n";
        fs::permissions(target, c.perms);
        for (const auto& [link, to] : c.links) {
            fs::create_directories((caseHome / link).parent_path());
            // The target need not exist yet: bin/codex is made before the codex-current it points
            // to, and the chain is complete once the loop ends.
            fs::create_symlink(to, caseHome / link);
        }
        const std::string chosen = (caseHome / c.chosen).string();

        terminals::AgentHostLocator locator;
        locator.home = caseHome.path().string();
        locator.validatedExecutablePath = [](const std::string& path, const std::string& home) {
            return connections::CodexShellConnector::validatedExecutable(path, home);
        };
        const auto picked = acceptedChosenExecutable(chosen);
        // A path refused by the first step never reaches the locator; a default Result stands in
        // for its answer. Refusal in either step therefore ends in the same check below, which
        // takes a missing or an empty path.
        const auto located = picked ? locator.locate(c.tool, picked) : terminals::AgentHostLocator::Result{};
        const auto* path = std::get_if<std::string>(&located);
        if (c.accepted) {
            ASSERT_NE(path, nullptr);
            // The link itself has to come back, not the file behind it. In the npm case that file
            // is cli.js, whose name would no longer say claude.
            EXPECT_EQ(*path, chosen);
        } else {
            EXPECT_TRUE(path == nullptr || path->empty());
        }
    }
}

}  // namespace
}  // namespace quorvin::controller
