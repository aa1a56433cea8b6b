/*
 * Moves real files, folders and links with moveItemsAside and then looks at both ends: what
 * arrived in the new folder under the backups, and what stayed at the source. The fixture supplies
 * the paths, and each test creates the items it needs before the call. Besides plain moves, the
 * tests cover a name collision midway, a second file system, and renames made to fail by fault
 * objects that are held in scope around the call. moveWithoutReplacing is also driven directly,
 * against destinations that are already taken.
 */
#include "app/connections/common/MoveItemsAside.h"
#include "tests/app/connections/common/ConnectionTestFiles.h"
#include "tests/app/connections/common/InterruptedConnection.h"
#include "tests/common/TemporaryHome.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using quorvin::connections::moveItemsAside;
using quorvin::testing::TemporaryHome;
using namespace quorvin::testing;

namespace {

// Lists direct children only, sorted because directory_iterator gives no fixed order. A missing
// path or a regular file yields an empty list, so an empty result does not prove that the folder
// exists.
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    if (!fs::is_directory(folder)) return entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The test framework builds a new fixture for each test, so no test sees another's items. Neither
// support nor backups is created here, which lets a test check that backups stays absent.
class MoveItemsAside : public ::testing::Test {
protected:
    // Has to stay the first member: members are initialised in declaration order, and both paths
    // below are built from it.
    TemporaryHome home;
    fs::path support = home / "support";
    fs::path backups = support / "Backups";
};

}  // namespace

TEST_F(MoveItemsAside, nothingExistingCreatesNothing) {
    fs::create_directories(support);
    // The target is never created, so a check that follows the link finds nothing, and the link
    // counts as not existing.
    fs::create_symlink(support / "gone", support / "dangling");
    const auto folder = moveItemsAside({support / "events", support / "dangling"}, backups);
    EXPECT_FALSE(folder.has_value());
    EXPECT_FALSE(fs::exists(backups));
    EXPECT_TRUE(fs::is_symlink(support / "dangling"));  // left where it was
}

TEST_F(MoveItemsAside, movesExistingItemsWholeIntoAFreshPrivateFolder) {
    writeText(support / "events/a.json", "a");
    writeText(support / "events/nested/b.json", "b");
    writeText(support / "owned-environment.json", "[]");
    // Set explicitly so that the mode expected after the move does not depend on the umask.
    fs::permissions(support / "owned-environment.json", fs::perms(0640), fs::perm_options::replace);
    // The target is relative to the link's own folder, so the link resolves again once both have
    // been moved side by side.
    fs::create_symlink("owned-environment.json", support / "link");

    // The tool-bin item was never created: it has to be skipped without stopping the items listed
    // after it.
    const auto folder = moveItemsAside(
        {support / "events", support / "tool-bin", support / "owned-environment.json", support / "link"}, backups);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->parent_path(), backups);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(folder->filename().string().rfind("removed-", 0), 0u);
    // The prefix takes 8 characters and the suffix 36, 44 in all; only the suffix's length is
    // checked, not its characters.
    EXPECT_EQ(folder->filename().string().size(), 8u + 36u);
    EXPECT_EQ(modeOf(backups), 0700u);
    EXPECT_EQ(modeOf(*folder), 0700u);
    // Comparing the whole sorted list also catches an unexpected entry, such as one for the absent
    // tool-bin.
    EXPECT_EQ(entriesOf(*folder), (std::vector<fs::path>{*folder / "events", *folder / "link",
                                                         *folder / "owned-environment.json"}));
    EXPECT_EQ(readText(*folder / "events/nested/b.json"), "b");
    EXPECT_EQ(modeOf(*folder / "owned-environment.json"), 0640u);
    EXPECT_TRUE(fs::is_symlink(*folder / "link"));  // moved as the link, not its target
    EXPECT_FALSE(fs::exists(support / "events"));

    // A second removal never reuses the first folder.
    writeText(support / "events/c.json", "c");
    const auto second = moveItemsAside({support / "events"}, backups);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *folder);
    EXPECT_EQ(entriesOf(backups).size(), 2u);
}

TEST_F(MoveItemsAside, failureMidwayKeepsEarlierMovesAndLeavesTheRestInPlace) {
    // Two items share a last path component, so the second cannot land in the folder.
    writeText(support / "one/events", "first");
    writeText(support / "two/events", "second");
    writeText(support / "three/tool-bin", "third");
    try {
        // The items are taken in this order: the first moves, the second meets its name in the
        // folder, and the third is not reached.
        moveItemsAside({support / "one/events", support / "two/events", support / "three/tool-bin"}, backups);
        FAIL() << "expected the move to fail";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
        // The error carries the source path, which tells the two items named events apart.
        EXPECT_EQ(error.path1(), support / "two/events");
    }
    const auto folders = entriesOf(backups);
    ASSERT_EQ(folders.size(), 1u);
    // The first item is neither moved back nor overwritten by the second.
    EXPECT_EQ(readText(folders[0] / "events"), "first");
    EXPECT_EQ(readText(support / "two/events"), "second");
    EXPECT_EQ(readText(support / "three/tool-bin"), "third");
}

TEST_F(MoveItemsAside, folderThatCannotBeCreatedMovesNothing) {
    writeText(support / "events/a.json", "a");
    // A regular file at the folder's path makes creation fail even for root, which a permission
    // bit would not.
    writeText(backups, "a file in the way");
    EXPECT_THROW(moveItemsAside({support / "events"}, backups), fs::filesystem_error);
    EXPECT_EQ(readText(support / "events/a.json"), "a");
}

TEST_F(MoveItemsAside, crossesFileSystemsByCopyingWithModes) {
    // /dev/shm is a separate tmpfs on Linux; the items live there and the backups in the home.
    const fs::path shm = "/dev/shm";
    struct stat shmInfo {}, homeInfo {};
    ASSERT_EQ(::stat(shm.c_str(), &shmInfo), 0);
    ASSERT_EQ(::stat(home.path().c_str(), &homeInfo), 0);
    // On one device a plain rename would succeed and the copying would go untested.
    if (shmInfo.st_dev == homeInfo.st_dev) GTEST_SKIP() << "no second file system here";

    std::string pattern = (shm / "quorvin-move-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer it is given, so the real folder name can be
    // read from pattern only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path other = pattern;
    writeText(other / "tool-bin/claude-event-post", "#!/bin/sh\n");
    // The modes 0755, 0700 and 0600 differ, so a copy that gave everything one default mode would
    // fail a check below.
    fs::permissions(other / "tool-bin/claude-event-post", fs::perms(0755), fs::perm_options::replace);
    fs::permissions(other / "tool-bin", fs::perms(0700), fs::perm_options::replace);
    fs::create_symlink("claude-event-post", other / "tool-bin/alias");
    writeText(other / "owned-environment.json", "[]");
    fs::permissions(other / "owned-environment.json", fs::perms(0600), fs::perm_options::replace);

    const auto folder = moveItemsAside({other / "tool-bin", other / "owned-environment.json"}, backups);
    ASSERT_TRUE(folder.has_value());
    // A copy leaves its source behind, so the move has to remove it as a separate step.
    EXPECT_FALSE(fs::exists(other / "tool-bin"));
    EXPECT_FALSE(fs::exists(other / "owned-environment.json"));
    EXPECT_EQ(modeOf(*folder / "tool-bin"), 0700u);
    EXPECT_EQ(modeOf(*folder / "tool-bin/claude-event-post"), 0755u);
    EXPECT_EQ(modeOf(*folder / "owned-environment.json"), 0600u);
    EXPECT_TRUE(fs::is_symlink(*folder / "tool-bin/alias"));
    EXPECT_EQ(readText(*folder / "tool-bin/claude-event-post"), "#!/bin/sh\n");
    // This folder lies outside the temporary home, so the test removes it itself.
    fs::remove_all(other);
}

// NFS, eCryptfs and most FUSE file systems answer EINVAL to RENAME_NOREPLACE: files, links and
// folders still move, and nothing that is already there is ever replaced.
TEST_F(MoveItemsAside, movesWithoutReplacingWhereRenameCannotRefuse) {
    // Stays in scope to the end of the test, so the table of taken destinations below runs under
    // it too.
    quorvin::testing::RenameWithoutReplaceUnsupported nfs;
    writeText(support / "events/a.json", "a");
    writeText(support / "owned-environment.json", "[]");
    fs::create_symlink("owned-environment.json", support / "link");
    const auto folder = moveItemsAside({support / "events", support / "owned-environment.json", support / "link"}, backups);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(readText(*folder / "events/a.json"), "a");
    EXPECT_EQ(readText(*folder / "owned-environment.json"), "[]");
    EXPECT_TRUE(fs::is_symlink(*folder / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(support / "events")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(support / "owned-environment.json")));
    // Its target has moved away by now, so a check that follows links would report the link gone
    // even if it were still here; symlink_status looks at the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(support / "link")));

    struct Taken {
        const char* name;
        std::function<void(const fs::path&)> source;
        std::function<void(const fs::path&)> destination;
    };
    // The text is captured by value because the returned function runs after this call's parameter
    // is gone.
    const auto file = [](const std::string& text) { return [text](const fs::path& path) { writeText(path, text); }; };
    const auto folderHolding = [](const std::string& text) {
        return [text](const fs::path& path) { writeText(path / "inside", text); };
    };
    // Worth its own row because a plain rename of a folder silently replaces an empty folder.
    const auto emptyFolder = [](const fs::path& path) { fs::create_directories(path); };
    const Taken taken[] = {
        {"a file over a file", file("new"), file("theirs")},
        {"a file over a folder", file("new"), folderHolding("theirs")},
        {"a folder over a file", folderHolding("new"), file("theirs")},
        {"a folder over a folder", folderHolding("new"), folderHolding("theirs")},
        {"a folder over an empty folder", folderHolding("new"), emptyFolder},
    };
    for (const auto& t : taken) {
        SCOPED_TRACE(t.name);
        TemporaryHome place;
        t.source(place / "source");
        t.destination(place / "destination");
        // The two snapshots complement each other: a file has no entries, so its text is compared,
        // while a folder gives an empty text and is compared by its entries.
        const auto destinationBefore = entriesOf(place / "destination");
        const auto destinationText = fs::is_regular_file(place / "destination") ? readText(place / "destination") : "";
        EXPECT_THROW(quorvin::connections::moveWithoutReplacing(place / "source", place / "destination"),
                     fs::filesystem_error);
        EXPECT_TRUE(fs::exists(place / "source"));
        EXPECT_EQ(entriesOf(place / "destination"), destinationBefore);
        if (fs::is_regular_file(place / "destination")) {
            EXPECT_EQ(readText(place / "destination"), destinationText);
        }
    }
}

// A move that fails before anything reached the new folder leaves no empty folder per attempt.
TEST_F(MoveItemsAside, aFailureBeforeTheFirstMoveLeavesNoEmptyFolder) {
    writeText(support / "events/a.json", "a");
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Made anew in each round so that every attempt meets the failure; a folder left by each
        // would add up to three entries.
        quorvin::testing::FailingWriteOrMove fault(1);
        EXPECT_THROW(moveItemsAside({support / "events"}, backups), fs::filesystem_error);
    }
    EXPECT_TRUE(entriesOf(backups).empty());
    EXPECT_EQ(readText(support / "events/a.json"), "a");
}

// A file system that can neither refuse to replace in a rename nor make hard links: the file is not
// moved (no way is sure not to replace), the failure names that, and nothing is left behind.
TEST_F(MoveItemsAside, whereNoMoveIsSureNotToReplaceTheItemStaysAndTheFailureSaysSo) {
    // EPERM is what link reports where hard links are not supported, and the test expects the same
    // code in the exception.
    quorvin::testing::RenameWithoutReplaceUnsupported noLinks(EPERM);
    writeText(support / "owned-environment.json", "[]");
    try {
        moveItemsAside({support / "owned-environment.json"}, backups);
        FAIL() << "the move must fail";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::operation_not_permitted);
        // The code alone could come from an ordinary permission problem; the message tells this
        // refusal apart.
        EXPECT_NE(std::string(error.what()).find("move without replacing"), std::string::npos) << error.what();
    }
    EXPECT_EQ(readText(support / "owned-environment.json"), "[]");
    EXPECT_TRUE(entriesOf(backups).empty());
}
