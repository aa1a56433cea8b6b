/*
 * Checks how Bundle maps macOS-style bundle paths onto an installation prefix, how it derives that
 * prefix from an executable's path, and how it reads typed values from Info.json. Cases that need
 * real directories or files build them in a TemporaryHome of their own; the others compare plain
 * paths.
 */
#include "app/platform/Bundle.h"
#include "tests/common/BuildTree.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>
#include <fstream>

namespace fs = std::filesystem;
using quorvin::platform::Bundle;

TEST(Bundle, mapsBundlePathsOntoThePrefix) {
    const Bundle bundle("/opt/q");
    EXPECT_EQ(bundle.path("Contents/Helpers/NowPlayingScout"),
              fs::path("/opt/q/libexec/quorvin/NowPlayingScout"));
    EXPECT_EQ(bundle.path("Contents/Resources/i18n/en/Localizable.json"),
              fs::path("/opt/q/share/quorvin/i18n/en/Localizable.json"));
    // The main executable and the bare Helpers directory, with no name after it, have no
    // counterpart under the prefix.
    EXPECT_EQ(bundle.path("Contents/MacOS/Quorvin"), std::nullopt);
    EXPECT_EQ(bundle.path("Contents/Helpers"), std::nullopt);
}

TEST(Bundle, findsThePrefixFromTheExecutablePath) {
    quorvin::testing::TemporaryHome home;
    // The share/quorvin directory is what sets build/stage apart as the prefix for a program in
    // build/tests; loose has none, so its program gets nullopt.
    fs::create_directories(home / "build/stage/share/quorvin");
    fs::create_directories(home / "loose");
    struct Case {
        fs::path executable;
        std::optional<fs::path> prefix;
    };
    const Case cases[] = {
        {"/usr/bin/Quorvin", fs::path("/usr")},
        {"/usr/libexec/quorvin/EditorEventRelay", fs::path("/usr")},
        {home / "build/tests/platform_tests", home / "build/stage"},
        {home / "loose/program", std::nullopt},
        {"/usr/libexec/other/program", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bundle::prefixForExecutable(c.executable), c.prefix) << c.executable;
}

TEST(Bundle, mainBundleOfATestIsTheStagedBuildTree) {
    EXPECT_EQ(fs::weakly_canonical(Bundle::main().prefix()),
              fs::weakly_canonical(quorvin::testing::stageRoot()));
}

TEST(Bundle, readsInfoKeysWithTheirKinds) {
    quorvin::testing::TemporaryHome home;
    const Bundle bundle(home.path());
    EXPECT_EQ(bundle.infoText("CFBundleShortVersionString"), std::nullopt);  // no Info.json yet
    fs::create_directories(bundle.resourcesDirectory());
    std::ofstream(bundle.resourcePath("Info.json")) << R"({"CFBundleShortVersionString":"1.2.3","Count":3})";
    EXPECT_EQ(bundle.infoText("CFBundleShortVersionString"), "1.2.3");
    // A number is not turned into text: 3 reads as nullopt here, while infoValue hands out the
    // JSON value.
    EXPECT_EQ(bundle.infoText("Count"), std::nullopt);
    EXPECT_EQ(bundle.infoValue("Count"), nlohmann::json(3));
    EXPECT_EQ(bundle.infoValue("Missing"), std::nullopt);
    // The temporary stream closes at the end of the statement, so the next read meets the broken
    // text. A Count remembered from the earlier read would fail here.
    std::ofstream(bundle.resourcePath("Info.json")) << "[not json";
    EXPECT_EQ(bundle.infoValue("Count"), std::nullopt);
}
