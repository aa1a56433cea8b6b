#include "app/controller/ChosenExecutable.h"

#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvin::controller {
namespace {

namespace fs = std::filesystem;

class ChosenExecutableTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name, fs::perms perms) {
        const auto path = home / name;
        std::ofstream(path) << "#!/bin/sh\ntouch \"$0.ran\"\n";
        fs::permissions(path, perms);
        return path;
    }
    testing::TemporaryHome home;
};

TEST_F(ChosenExecutableTest, acceptsOnlyTheRealExecutableFileBehindTheChoice) {
    const auto codex = file("codex", fs::perms::owner_all);
    fs::create_symlink(codex, home / "link-to-codex");
    const auto plain = file("notes", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(home / "folder.app");
    const auto odd = file("co\ndex", fs::perms::owner_all);

    EXPECT_EQ(acceptedChosenExecutable(codex.string()), codex.string());
    EXPECT_EQ(acceptedChosenExecutable((home / "link-to-codex").string()), codex.string());
    EXPECT_EQ(acceptedChosenExecutable((home / "folder.app/../codex").string()), codex.string());
    EXPECT_EQ(acceptedChosenExecutable(plain.string()), std::nullopt);
    EXPECT_EQ(acceptedChosenExecutable((home / "folder.app").string()), std::nullopt);
    EXPECT_EQ(acceptedChosenExecutable(odd.string()), std::nullopt);
    EXPECT_EQ(acceptedChosenExecutable("codex"), std::nullopt);
    EXPECT_EQ(acceptedChosenExecutable((home / "missing").string()), std::nullopt);
    // Never run to find out.
    EXPECT_FALSE(fs::exists(home / "codex.ran"));
}

}  // namespace
}  // namespace quorvin::controller
