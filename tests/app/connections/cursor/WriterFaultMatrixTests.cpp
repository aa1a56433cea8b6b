// Every writer of another tool's JSON file, and the file writers under them, against what a disk and
// a user can do to it: the file is always either the original or the complete new version, and what
// the user wrote stays as written.
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/connections/cursor/EditorEventRelayInstaller.h"
#include "app/language/FailureText.h"
#include "app/support/AtomicFile.h"
#include "tests/app/connections/common/ConnectionTestFiles.h"
#include "tests/app/connections/cursor/FailingFsync.h"
#include "tests/common/TemporaryHome.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvin::connections;
using quorvin::testing::TemporaryHome;
using quorvin::testing::readText;
using quorvin::testing::runWithFailingFsync;
using quorvin::testing::writeText;

namespace {

// Fixed, so every install of the Claude hook in these tests is given the same token. The kill test
// depends on that: it compares the file with text taken from an earlier install.
const std::string kToken(64, 'a');

// Hand-written files: tabs and odd spacing, keys out of order, numbers no double holds as written,
// escapes, and a foreign hook.
const std::string kClaudeSettings =
    "{\n\t\"model\":\"opus\" ,\n\t\"big\": 18446744073709551617,\n\t\"small\": 1E5,\n"
    "\t\"text\": \"caf\\u00e9 \\\"quoted\\\"\",\n\t\"env\": {\"MY_OWN\": \"1\"},\n"
    "\t\"hooks\": {\n\t\t\"Stop\": [ { \"hooks\": [ { \"type\": \"command\", \"command\": \"notify-send done\" } ] } ]\n\t}\n}\n";
// 18446744073709551617 is 2^64 + 1, which a double rounds to 2^64, and 1E5 would come back from a
// parse and reprint in another spelling. The text also ends without a newline, so a removal that
// adds one fails the byte-for-byte comparison.
const std::string kCursorHooks =
    "{\n    \"version\": 1,\n    \"zeta\": 18446744073709551617,\n    \"hooks\": {\n"
    "        \"stop\": [ {\"command\": \"./mine.sh\"} ]\n    },\n    \"alpha\": 1E5\n}";

// One writer: the file it edits, the text it starts from, where it keeps the file as first found,
// and its install and removal.
struct Writer {
    std::string name;
    fs::path file;
    std::string original;
    // The failing-fsync test looks here both before the failure starts and after the install, to
    // tell a backup that was synced from one that was not.
    fs::path backup;
    // Throws when the install fails. `beforeWrite` runs inside the install, just before the tool's
    // file is written; an empty function means there is nothing to run.
    std::function<void(std::function<void()> beforeWrite)> install;
    std::function<void()> remove;
};

// Catches only what derives from std::exception, the way both writers report a refusal; anything
// else escapes and fails the test.
bool succeeds(const std::function<void()>& action) {
    try {
        action();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The parameter names the tool, so each TEST_P below runs once per writer with a fixture, and so a
// home folder, of its own.
class WriterFaults : public ::testing::TestWithParam<std::string> {
protected:
    // Must stay declared before `bundle`, whose initializer uses it.
    TemporaryHome home;
    fs::path bundle = home / "bundle";

    void SetUp() override {
        writeText(bundle / "share/scripts/velmoraine-claude-event.sh", "#!/bin/sh\nexit 0\n");
        writeText(bundle / "share/scripts/velmoraine-cmux-bridge.pl", "#!/usr/bin/perl\n");
        writeText(bundle / "libexec/claude-event-post", "#!/bin/sh\n");
        writeText(bundle / "libexec/EditorEventRelay", "#!/bin/sh\n");
        fs::permissions(bundle / "libexec/claude-event-post", fs::perms(0755));
        fs::permissions(bundle / "libexec/EditorEventRelay", fs::perms(0755));
    }
    void TearDown() override {
        // Runs after a skip or a failed ASSERT too, and before the members are destroyed, so no
        // mount is left on a folder inside `home`. MNT_DETACH takes the mount away even while
        // something still holds it open.
        for (const auto& mounted : mounts) ::umount2(mounted.c_str(), MNT_DETACH);
    }

    // Only describes the writer; the test itself puts `original` into `file`. Each install and
    // each removal builds a new installer, so the removal can rely only on what the install left
    // on disk. The returned functions use this fixture and must not outlive it.
    Writer writer() {
        if (GetParam() == "claude") {
            const fs::path file = home / ".claude/settings.json";
            return {"claude", file, kClaudeSettings, home / ".claude/settings.json.velmoraine-backup",
                    [this](std::function<void()> beforeWrite) {
                        ClaudeCodeHookInstaller target({bundle / "share", bundle / "libexec"}, kToken);
                        target.beforeSettingsWrite = std::move(beforeWrite);
                        target.install();
                    },
                    [this] { ClaudeCodeHookInstaller({bundle / "share", bundle / "libexec"}, kToken).remove(); }};
        }
        const fs::path file = home / ".cursor/hooks.json";
        // Takes `file` by value because the returned functions hold copies of this lambda after
        // writer() has ended.
        const auto run = [this, file](bool enabled, std::function<void()> beforeWrite) {
            const EditorEventRelayInstaller target(file, home / "data/EditorEventRelays", bundle / "libexec/EditorEventRelay",
                                                   std::move(beforeWrite));
            // This installer returns its error instead of throwing it; throwing here lets the
            // tests treat both writers alike.
            if (const auto error = target.setEnabled(enabled, 1000.0)) throw std::runtime_error(error->description);
        };
        return {"cursor", file, kCursorHooks, home / "data/EditorEventRelays/hooks-before-velmoraine.json", [run](std::function<void()> beforeWrite) { run(true, std::move(beforeWrite)); },
                [run] { run(false, {}); }};
    }

    // A small file system of its own at `folder`; false when this machine does not allow it.
    bool mountSmallFolder(const fs::path& folder, const char* options) {
        // The mount point has to exist first. The folder is recorded only after a successful
        // mount, so TearDown detaches nothing that was never mounted.
        fs::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) return false;
        mounts.push_back(folder);
        return true;
    }

    std::vector<fs::path> mounts;
};

// Tells a file left alone from one replaced by a copy with the same text, which reading it cannot
// show: renaming a new file over the old name brings a different inode. lstat looks at the name
// itself, not at what a link points to; 0 means there is nothing there.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Returns the paths rather than a yes or no, so a failed comparison with the empty list prints
// what was left behind.
std::vector<std::string> temporaryFilesUnder(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".quorvin-tmp-")) found.push_back(entry.path().string());
    }
    return found;
}

// Sorted because a directory is read in no fixed order and two listings are compared with each
// other.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The iterator's own descriptor on /proc/self/fd is counted as well. It is there in both counts,
// so it cancels out when one is subtracted from the other.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace

TEST_P(WriterFaults, handWrittenTextSurvivesInstallAndRemovalByteForByte) {
    auto w = writer();
    writeText(w.file, w.original);
    ASSERT_TRUE(succeeds([&] { w.install({}); }));
    const std::string installed = readText(w.file);
    // Without this, an install that did nothing would pass the rest of the test.
    EXPECT_NE(installed, w.original);
    for (const char* written : {"18446744073709551617", "1E5"}) EXPECT_NE(installed.find(written), std::string::npos) << written;
    if (w.name == "claude") {
        for (const char* written : {"\"model\":\"opus\" ,", "caf\\u00e9 \\\"quoted\\\"", "\"command\": \"notify-send done\""})
            EXPECT_NE(installed.find(written), std::string::npos) << written;
    }
    // The removal has to undo its own edit inside the text: parsing the file and printing it again
    // would lose the spacing, the key order or the numbers.
    ASSERT_TRUE(succeeds(w.remove));
    EXPECT_EQ(readText(w.file), w.original);
}

TEST_P(WriterFaults, aFileWithSeveralHardLinksIsRefusedAndStaysOneFile) {
    auto w = writer();
    writeText(w.file, w.original);
    const fs::path other = w.file.parent_path() / "linked-copy.json";
    // Replacing the file by a rename would leave this second name on the old inode, and the user's
    // one file would become two. The link count and the equivalence check below catch that even
    // where both texts match.
    fs::create_hard_link(w.file, other);
    EXPECT_FALSE(succeeds([&] { w.install({}); }));
    EXPECT_EQ(readText(w.file), w.original);
    EXPECT_EQ(fs::hard_link_count(w.file), 2u);
    EXPECT_TRUE(fs::equivalent(w.file, other));
}

TEST_P(WriterFaults, aFileChangedMeanwhileIsLeftAsTheOtherProgramWroteIt) {
    auto w = writer();
    writeText(w.file, w.original);
    const std::string theirs = "{\"written\": \"by someone else\"}";
    // The hook plays the other program and overwrites the file in the middle of the install. Had
    // the hook not run, the file could not hold `theirs` afterwards, so the next check also proves
    // that it did.
    EXPECT_FALSE(succeeds([&] { w.install([&] { writeText(w.file, theirs); }); }));
    EXPECT_EQ(readText(w.file), theirs);
}

TEST_P(WriterFaults, aFullOrReadOnlyDiskLeavesTheOriginal) {
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full");
        auto w = writer();
        // Mounted before the file is written, so the original itself lies on the small file
        // system. Mounting needs privileges that a test machine may not give.
        if (!mountSmallFolder(w.file.parent_path(), "size=64k")) GTEST_SKIP() << "cannot mount a small file system here";
        writeText(w.file, w.original);
        if (readOnly) {
            ASSERT_EQ(::mount("tmpfs", w.file.parent_path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        } else {
            std::ofstream filler(w.file.parent_path() / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            // 64 blocks of 4096 bytes make 256 KiB, four times what the 64k mount holds, so the
            // disk fills up before the loop runs out. The flush hands each block to the kernel at
            // once; a failed one puts the stream in an error state and the next write ends the
            // loop.
            for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
        }
        // Cursor's backup lies under `data`, outside the mount, so there the fault strikes at
        // hooks.json itself; Claude's backup shares the folder with its settings and meets the
        // same fault.
        EXPECT_FALSE(succeeds([&] { w.install({}); }));
        EXPECT_EQ(readText(w.file), w.original);
        ::umount2(w.file.parent_path().c_str(), MNT_DETACH);
        // Already detached above; the next round mounts the same folder again and records it anew.
        mounts.clear();
    }
}

TEST_P(WriterFaults, aKillAtAnyPointLeavesTheOriginalOrTheWholeNewVersion) {
    auto w = writer();
    writeText(w.file, w.original);
    ASSERT_TRUE(succeeds([&] { w.install({}); }));
    // One undisturbed install and removal supplies the exact new text that the rounds below
    // compare with.
    const std::string installed = readText(w.file);
    ASSERT_TRUE(succeeds(w.remove));
    ASSERT_EQ(readText(w.file), w.original);

    // A fixed seed gives the same 20 delays, each up to 30 ms, on every run; where in the writing
    // a kill lands still depends on scheduling.
    std::mt19937 random(29);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Never leaves the loop, so the child cannot return into the test framework; only the
            // SIGKILL ends it. Each round starts from whatever the previous kill left on disk, and
            // a failed step is ignored so that the child keeps writing.
            for (;;) {
                succeeds([&] { w.install({}); });
                succeeds(w.remove);
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 30'000)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been waited for, so nothing writes to the file any more. A kill during the
        // removal counts just as much as one during the install.
        const std::string now = readText(w.file);
        EXPECT_TRUE(now == w.original || now == installed) << "round " << round << ":\n" << now;
    }
}

// A disk that reports a write error at fsync: the writer has nothing it may rely on, so the
// file it was to write must stay as the user had it and no backup of unknown state may remain.
TEST_P(WriterFaults, aFailedFsyncIsReportedAndLeavesTheFileAndNoUnsyncedBackup) {
    struct Case {
        const char* name;
        bool failingFromTheStart;     // else from just before the tool's file is written
        bool connectedBefore;         // after an earlier connection and disconnection (whose backup went aside)
    };
    const Case cases[] = {
        {"failing from the start", true, false},
        {"failing just before the file is written", false, false},
        {"failing just before the file is written, after an earlier connection", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so an earlier case's file, backup and data have to go. The
        // bundle stays because SetUp writes it only once.
        for (const auto& entry : fs::directory_iterator(home.path())) {
            if (entry.path() != bundle) fs::remove_all(entry.path());
        }
        auto w = writer();
        writeText(w.file, w.original);
        if (c.connectedBefore) {
            ASSERT_TRUE(succeeds([&] { w.install({}); }));
            ASSERT_TRUE(succeeds(w.remove));
            ASSERT_EQ(readText(w.file), w.original);
        }
        // Taken last, since the install and removal above may themselves have replaced the file.
        const ino_t inode = inodeOf(w.file);

        // The child says whether the backup was already there while fsync still worked, then how
        // the install ended.
        const auto run = runWithFailingFsync([&](const std::function<void()>& failFsync) {
            // Lives in the child's copy of memory, and so would a failed EXPECT there; the
            // returned text is the only way back to the parent.
            std::string backupBefore = "no backup";
            const auto failFromHere = [&] {
                if (fs::exists(w.backup)) backupBefore = "backup";
                failFsync();
            };
            if (c.failingFromTheStart) failFromHere();
            std::string outcome = "installed";
            try {
                // When fsync already fails from the start there is nothing left for the hook to
                // switch on.
                w.install(c.failingFromTheStart ? std::function<void()>() : failFromHere);
            } catch (const std::exception& error) {
                outcome = error.what();
            }
            return backupBefore + "\n" + outcome;
        });
        if (!run.unavailable.empty()) GTEST_SKIP() << run.unavailable;
        // The first line is one of two fixed words, so the first newline is the right place to
        // split even if the error text has several lines. A child that ended without a report
        // sends no newline and fails here with its reason.
        const auto newline = run.report.find('\n');
        ASSERT_NE(newline, std::string::npos) << run.report;
        const std::string backupBefore = run.report.substr(0, newline);
        const std::string outcome = run.report.substr(newline + 1);

        // Named in words, with the file it could not write.
        EXPECT_NE(outcome.find(quorvin::language::faultSentence(std::error_code(EIO, std::generic_category()))),
                  std::string::npos)
            << outcome;
        EXPECT_NE(outcome.find("无法写入 ~/"), std::string::npos) << outcome;
        EXPECT_EQ(readText(w.file), w.original);
        EXPECT_EQ(inodeOf(w.file), inode) << "the file was replaced";
        // A backup finished while fsync still worked may stay, and must then hold the original;
        // one begun after the failure must be gone.
        EXPECT_EQ(fs::exists(w.backup), backupBefore == "backup") << "a backup written while fsync failed";
        if (fs::exists(w.backup)) {
            EXPECT_EQ(readText(w.backup), w.original);
        }
        EXPECT_EQ(temporaryFilesUnder(home.path()), std::vector<std::string>());
    }
}

// The file writers under every installer, alone: the descriptor is closed, the temporary file
// removed, the failure named, and the target is the file it was (or still absent).
TEST(FileWriterFaults, aFailedFsyncIsReportedAndLeavesTheFolderAsItWas) {
    using namespace quorvin::support;
    struct Case {
        const char* name;
        bool exclusive;                   // createFileExclusively, else writeFileAtomically
        // Empty means that the target does not exist before the write.
        std::optional<std::string> existing;
    };
    const Case cases[] = {
        {"atomic write over a file", false, "{\"the user's\": \"own text\"}\n"},
        {"atomic write where there is no file", false, std::nullopt},
        {"exclusive creation", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryHome home;
        const fs::path target = home / "settings.json";
        if (c.existing) {
            writeText(target, *c.existing);
            // Differs from the 0600 asked for below, so a replaced file or a changed mode shows up
            // in the mode check.
            fs::permissions(target, fs::perms(0640));
        }
        const ino_t inode = inodeOf(target);
        const auto namesBefore = namesIn(home.path());

        const auto run = runWithFailingFsync([&](const std::function<void()>& failFsync) {
            // Counted in the child, which also holds its end of the pipe to the parent; the pipe
            // is open in both counts and adds nothing to the difference.
            const std::size_t descriptorsBefore = openDescriptors();
            failFsync();
            const AtomicWriteOptions options{.mode = 0600};
            const auto result = c.exclusive ? createFileExclusively(target, "new text", options)
                                            : writeFileAtomically(target, "new text", options);
            return std::string(result.ok ? "written" : "failed") + " at \"" + result.failedStep + "\" with " +
                   std::strerror(result.error) + ", descriptors left open: " +
                   std::to_string(openDescriptors() - descriptorsBefore);
        });
        if (!run.unavailable.empty()) GTEST_SKIP() << run.unavailable;

        // Comparing the whole line checks four things at once: that the write failed, at which
        // step, with which error, and that no descriptor stayed open.
        EXPECT_EQ(run.report, std::string("failed at \"fsync\" with ") + std::strerror(EIO) + ", descriptors left open: 0");
        // One comparison covers both a leftover temporary file and a target that should not have
        // appeared.
        EXPECT_EQ(namesIn(home.path()), namesBefore);
        if (c.existing) {
            EXPECT_EQ(readText(target), *c.existing);
            EXPECT_EQ(inodeOf(target), inode) << "the file was replaced";
            EXPECT_EQ(quorvin::testing::modeOf(target), 0640u);
        } else {
            // symlink_status does not follow links, so even a dangling link under the target's
            // name would count as existing.
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
    }
}

// The parameter becomes the last part of the test's name, where the framework accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Writers, WriterFaults, ::testing::Values("claude", "cursor"),
                         [](const auto& info) { return info.param; });
