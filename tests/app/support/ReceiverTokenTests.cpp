/*
 * Exercises the secrets kept in files under the user's data folder, and the comparison of byte
 * strings. Each token test first creates a TemporaryHome, so that the paths resolve inside a
 * throwaway folder, then compares what the token functions return with the file's text and mode.
 */
#include "app/support/ConstantTime.h"
#include "app/support/ReceiverToken.h"
#include "app/support/XdgPaths.h"
#include "tests/common/FileInspection.h"
#include "tests/common/TemporaryHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvin::support;
using quorvin::testing::modeOf;
using quorvin::testing::readText;
using quorvin::testing::TemporaryHome;

TEST(ReceiverToken, isCreatedPrivateOnceAndThenReused) {
    TemporaryHome home;
    const auto first = receiverToken();
    ASSERT_TRUE(first);
    EXPECT_TRUE(isReceiverTokenText(*first));
    const fs::path path = home / ".local/share/Velmoraine/receiver-token";
    EXPECT_EQ(receiverTokenPath(), path.string());
    EXPECT_EQ(readText(path), *first);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    EXPECT_EQ(receiverToken(), first);
    // A single entry in the folder shows that creating the token leaves no helper file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(ReceiverToken, concurrentFirstStartsAgreeOnOneToken) {
    TemporaryHome home;
    // Sized before the threads start, so the references they hold stay valid. Each thread writes
    // only its own slot, and the slots are read after every join.
    std::vector<std::optional<std::string>> tokens(8);
    std::vector<std::thread> threads;
    for (auto& token : tokens) threads.emplace_back([&token] { token = receiverToken(); });
    for (auto& thread : threads) thread.join();
    for (const auto& token : tokens) EXPECT_EQ(token, tokens.front());
    EXPECT_EQ(readText(receiverTokenPath()), *tokens.front());
}

TEST(ReceiverToken, damagedOrExposedFilesAreRepaired) {
    TemporaryHome home;
    // The folder has to exist first, since opening an output stream does not create it.
    ASSERT_TRUE(ensurePrivateDirectory(applicationSupportDirectory()));
    // Well-formed text: the trailing newline and the open mode 0644 are repaired while the token
    // itself is kept.
    const std::string valid(64, 'a');
    { std::ofstream(receiverTokenPath()) << valid << "\n"; }
    ::chmod(receiverTokenPath().c_str(), 0644);
    EXPECT_EQ(receiverToken(), valid);
    EXPECT_EQ(modeOf(receiverTokenPath()), 0600u);

    { std::ofstream(receiverTokenPath()) << std::string(64, 'A'); }  // not our lowercase form
    // Uppercase text is not accepted as a token, so a fresh one takes its place in the file.
    const auto replaced = receiverToken();
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, std::string(64, 'A'));
    EXPECT_EQ(readText(receiverTokenPath()), *replaced);
}

TEST(ReceiverToken, aSymlinkInPlaceOfTheFileIsRefused) {
    TemporaryHome home;
    ASSERT_TRUE(ensurePrivateDirectory(applicationSupportDirectory()));
    { std::ofstream(home / "elsewhere") << std::string(64, 'b'); }
    fs::create_symlink(home / "elsewhere", receiverTokenPath());
    // The link's target holds a well-formed token, so the refusal is due to the link alone, and
    // the target must stay unchanged.
    EXPECT_EQ(receiverToken(), std::nullopt);
    EXPECT_EQ(readText(home / "elsewhere"), std::string(64, 'b'));
}

// What Claude Code's export sends to its endpoint must not open the hook receivers.
TEST(ReceiverToken, theTelemetryTokenIsASecretOfItsOwn) {
    TemporaryHome home;
    const auto receiver = receiverToken();
    const auto telemetry = telemetryToken();
    ASSERT_TRUE(receiver && telemetry);
    EXPECT_TRUE(isReceiverTokenText(*telemetry));
    EXPECT_NE(*telemetry, *receiver);
    const fs::path path = home / ".local/share/Velmoraine/telemetry-token";
    EXPECT_EQ(telemetryTokenPath(), path.string());
    EXPECT_EQ(readText(path), *telemetry);
    EXPECT_EQ(modeOf(path), 0600u);
    // Asked again once both files exist, each function must still return its own first value.
    EXPECT_EQ(telemetryToken(), telemetry);
    EXPECT_EQ(receiverToken(), receiver);
}

TEST(ConstantTime, equalsOnlyForIdenticalBytes) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // The last row needs explicit lengths: built from plain literals, both strings would end at
    // the NUL and compare equal.
    const Case cases[] = {
        {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
        {"abc", "ab", false}, {"abc", "", false},   {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}
