// Every writer of another tool's JSON file against what a disk and a user can do to it: the file is
// always either the original or the complete new version, and what the user wrote stays as written.
#include "app/connections/codex-claude/ClaudeCodeHookInstaller.h"
#include "app/connections/cursor-desktop/EditorEventRelayInstaller.h"
#include "tests/app/connections/codex-claude/ConnectionTestFiles.h"
#include "tests/common/TemporaryHome.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorvin::connections;
using quorvin::testing::TemporaryHome;
using quorvin::testing::readText;
using quorvin::testing::writeText;

namespace {

const std::string kToken(64, 'a');

// Hand-written files: tabs and odd spacing, keys out of order, numbers no double holds as written,
// escapes, and a foreign hook.
const std::string kClaudeSettings =
    "{\n\t\"model\":\"opus\" ,\n\t\"big\": 18446744073709551617,\n\t\"small\": 1E5,\n"
    "\t\"text\": \"caf\\u00e9 \\\"quoted\\\"\",\n\t\"env\": {\"MY_OWN\": \"1\"},\n"
    "\t\"hooks\": {\n\t\t\"Stop\": [ { \"hooks\": [ { \"type\": \"command\", \"command\": \"notify-send done\" } ] } ]\n\t}\n}\n";
const std::string kCursorHooks =
    "{\n    \"version\": 1,\n    \"zeta\": 18446744073709551617,\n    \"hooks\": {\n"
    "        \"stop\": [ {\"command\": \"./mine.sh\"} ]\n    },\n    \"alpha\": 1E5\n}";

// One writer: the file it edits, the text it starts from, and its install and removal.
struct Writer {
    std::string name;
    fs::path file;
    std::string original;
    // The callback goes to the installer, which runs it during the install just before it writes
    // the file. An empty function means nothing happens at that moment.
    std::function<void(std::function<void()> beforeWrite)> install;
    std::function<void()> remove;
};

// Turns a thrown failure into false, so a test can expect a refusal and the endless child loop
// further down can carry on after one. Something thrown that is not a std::exception still
// escapes.
bool succeeds(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The parameter is just a name, because the paths and callbacks of a Writer depend on the
// temporary home, which exists once the fixture has been built.
class WriterFaults : public ::testing::TestWithParam<std::string> {
protected:
    TemporaryHome home;
    // Must stay declared after `home`, since members are initialised in order of declaration and
    // this one is built from it.
    fs::path bundle = home / "bundle";

    // Puts a tiny file at each bundle path the two installers may look for. The two programs under
    // libexec also get mode 0755, so that they count as executable.
    void SetUp() override {
        writeText(bundle / "share/scripts/velmoraine-claude-event.sh", "#!/bin/sh\nexit 0\n");
        writeText(bundle / "share/scripts/velmoraine-cmux-bridge.pl", "#!/usr/bin/perl\n");
        writeText(bundle / "libexec/claude-event-post", "#!/bin/sh\n");
        writeText(bundle / "libexec/EditorEventRelay", "#!/bin/sh\n");
        fs::permissions(bundle / "libexec/claude-event-post", fs::perms(0755));
        fs::permissions(bundle / "libexec/EditorEventRelay", fs::perms(0755));
    }
    void TearDown() override {
        // Runs before the home's destructor, which could not delete a folder that is still a mount
        // point. MNT_DETACH takes the mount out of the tree even if something still has a file
        // open on it. A failed ASSERT leaves its mount in the list, so it is cleaned up here too.
        for (const auto& mounted : mounts) ::umount2(mounted.c_str(), MNT_DETACH);
    }

    // Builds the Writer for the current parameter; a name other than "claude" gives the Cursor
    // one. The callbacks hold `this`, so they must not outlive the fixture.
    Writer writer() {
        if (GetParam() == "claude") {
            const fs::path file = home / ".claude/settings.json";
            return {"claude", file, kClaudeSettings,
                    [this](std::function<void()> beforeWrite) {
                        // Built anew for this call, and again for the removal, so nothing held in
                        // memory passes from one to the other: the removal has to work from what
                        // is on disk.
                        ClaudeCodeHookInstaller target({bundle / "share", bundle / "libexec"}, kToken);
                        target.beforeSettingsWrite = std::move(beforeWrite);
                        target.install();
                    },
                    [this] { ClaudeCodeHookInstaller({bundle / "share", bundle / "libexec"}, kToken).remove(); }};
        }
        const fs::path file = home / ".cursor/hooks.json";
        const auto run = [this, file](bool enabled, std::function<void()> beforeWrite) {
            const EditorEventRelayInstaller target(file, home / "data/EditorEventRelays", bundle / "libexec/EditorEventRelay",
                                                   std::move(beforeWrite));
            // This installer returns its error while the Claude one is driven through exceptions.
            // Throwing here lets the tests treat both alike.
            if (const auto error = target.setEnabled(enabled, 1000.0)) throw std::runtime_error(error->description);
        };
        return {"cursor", file, kCursorHooks, [run](std::function<void()> beforeWrite) { run(true, std::move(beforeWrite)); },
                [run] { run(false, {}); }};
    }

    // A small file system of its own at `folder`; false when this machine does not allow it.
    bool mountSmallFolder(const fs::path& folder, const char* options) {
        fs::create_directories(folder);
        // Mounting normally needs privileges, so failure is an expected answer here and not a test
        // error. A successful mount is recorded for TearDown.
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) return false;
        mounts.push_back(folder);
        return true;
    }

    std::vector<fs::path> mounts;
};

}  // namespace

TEST_P(WriterFaults, handWrittenTextSurvivesInstallAndRemovalByteForByte) {
    auto w = writer();
    writeText(w.file, w.original);
    ASSERT_TRUE(succeeds([&] { w.install({}); }));
    const std::string installed = readText(w.file);
    // Guards the rest of the test: an install that changed nothing would pass the comparison at
    // the end without proving anything.
    EXPECT_NE(installed, w.original);
    // 18446744073709551617 is 2^64 + 1. Read as a double it would come back as
    // 18446744073709551616, and 1E5 could be printed in another form, so finding both strings
    // shows that the numbers were not parsed and written out again.
    for (const char* written : {"18446744073709551617", "1E5"}) EXPECT_NE(installed.find(written), std::string::npos) << written;
    // These fragments occur in the Claude text alone. They cover the odd space before a comma, an
    // escape that could have become a plain é, and the foreign hook.
    if (w.name == "claude") {
        for (const char* written : {"\"model\":\"opus\" ,", "caf\\u00e9 \\\"quoted\\\"", "\"command\": \"notify-send done\""})
            EXPECT_NE(installed.find(written), std::string::npos) << written;
    }
    ASSERT_TRUE(succeeds(w.remove));
    EXPECT_EQ(readText(w.file), w.original);
}

TEST_P(WriterFaults, aFileWithSeveralHardLinksIsRefusedAndStaysOneFile) {
    auto w = writer();
    writeText(w.file, w.original);
    const fs::path other = w.file.parent_path() / "linked-copy.json";
    fs::create_hard_link(w.file, other);
    // Replacing the file by a rename would give this name a new inode and leave the other name
    // with the old text. The install has to fail, and the link count of 2 and the equivalence
    // check show that both names still mean one file.
    EXPECT_FALSE(succeeds([&] { w.install({}); }));
    EXPECT_EQ(readText(w.file), w.original);
    EXPECT_EQ(fs::hard_link_count(w.file), 2u);
    EXPECT_TRUE(fs::equivalent(w.file, other));
}

TEST_P(WriterFaults, aFileChangedMeanwhileIsLeftAsTheOtherProgramWroteIt) {
    auto w = writer();
    writeText(w.file, w.original);
    const std::string theirs = "{\"written\": \"by someone else\"}";
    // The inner callback overwrites the file in the middle of the install, after the installer has
    // begun and before it writes. Success here would mean that the other program's text had been
    // lost.
    EXPECT_FALSE(succeeds([&] { w.install([&] { writeText(w.file, theirs); }); }));
    EXPECT_EQ(readText(w.file), theirs);
}

TEST_P(WriterFaults, aFullOrReadOnlyDiskLeavesTheOriginal) {
    // Both rounds use the same folder. The second mounts a new, empty file system there after the
    // first has been detached.
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full");
        auto w = writer();
        if (!mountSmallFolder(w.file.parent_path(), "size=64k")) GTEST_SKIP() << "cannot mount a small file system here";
        // Has to come before the disk is filled or made read-only, as it would fail afterwards.
        writeText(w.file, w.original);
        if (readOnly) {
            ASSERT_EQ(::mount("tmpfs", w.file.parent_path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        } else {
            std::ofstream filler(w.file.parent_path() / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            // Up to 64 blocks of 4,096 bytes are 256 KiB, four times the size of the file system,
            // so space runs out well before the loop does. The flush after each block brings the
            // error out at once, and the next write then ends the loop.
            for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
        }
        EXPECT_FALSE(succeeds([&] { w.install({}); }));
        EXPECT_EQ(readText(w.file), w.original);
        ::umount2(w.file.parent_path().c_str(), MNT_DETACH);
        // The folder was just detached by hand, so TearDown must not try it again.
        mounts.clear();
    }
}

TEST_P(WriterFaults, aKillAtAnyPointLeavesTheOriginalOrTheWholeNewVersion) {
    auto w = writer();
    writeText(w.file, w.original);
    ASSERT_TRUE(succeeds([&] { w.install({}); }));
    // Kept as the one other text the file may hold after a kill. The removal below must give back
    // the original exactly, or the loop in the child would produce more than these two versions.
    const std::string installed = readText(w.file);
    ASSERT_TRUE(succeeds(w.remove));
    ASSERT_EQ(readText(w.file), w.original);

    // The fixed seed gives the same series of delays on each run with the same standard library.
    std::mt19937 random(29);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            // The child never leaves this loop, so it cannot run on into the parent's test code;
            // SIGKILL is what ends it. Results are ignored, because a round may start from
            // whatever the previous kill left behind.
            for (;;) {
                succeeds([&] { w.install({}); });
                succeeds(w.remove);
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 30'000)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Read after waitpid has returned, when the child is certainly gone and can no longer
        // change the file. The delay of 0 to 30 ms puts the kill at varying points of the install
        // and removal cycle.
        const std::string now = readText(w.file);
        EXPECT_TRUE(now == w.original || now == installed) << "round " << round << ":\n" << now;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterFaults, ::testing::Values("claude", "cursor"),
                         [](const auto& info) { return info.param; });
