/*
 * Exercises the support helpers on a real file system and through their plain return values:
 * atomic and exclusive writes, bounded reads, SHA-256, UUID text and the XDG folders. The file
 * cases build a TemporaryHome, act inside it, then compare the reported step or errno with what is
 * actually on disk, including stray entries. Cases about other owners need a process able to act
 * as another user and are otherwise left out. The XDG cases change process-wide environment
 * variables, so they count on TemporaryHome for the defaults they start from.
 */
#include "app/support/AtomicFile.h"
#include "app/support/BoundedRead.h"
#include "app/support/Sha256.h"
#include "app/support/Uuid.h"
#include "app/support/XdgPaths.h"
#include "tests/common/FileInspection.h"
#include "tests/common/OtherUser.h"
#include "tests/common/TemporaryHome.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <optional>
#include <vector>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quorvin::support;
using quorvin::testing::TemporaryHome;
using quorvin::testing::modeOf;
using quorvin::testing::readText;

TEST(AtomicFile, replacesContentWithExactModeAndLeavesNoTemporaryFile) {
    TemporaryHome home;
    const auto target = home / "record.json";
    { std::ofstream(target) << "old"; }
    // Under mask 077 a file merely created with 0640 would end up as 0600, so the mode check below
    // passes only if the mode is applied regardless of the mask.
    const mode_t previousMask = ::umask(077);
    ASSERT_TRUE(writeFileAtomically(target, "new content", {.mode = 0640}));
    ::umask(previousMask);
    EXPECT_EQ(readText(target), "new content");
    EXPECT_EQ(modeOf(target), 0640u);
    // One entry means the target alone; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

// Missing parent folders are not created: the write stops at its open step and passes on the
// system's ENOENT.
TEST(AtomicFile, reportsFailureWhenTheFolderIsMissing) {
    TemporaryHome home;
    const auto result = writeFileAtomically(home / "missing/record.json", "x");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.failedStep, "open");
    EXPECT_EQ(result.error, ENOENT);
}

// A user's file keeps its owner: given to the new file before it takes the old one's place, and
// when that is not allowed the old file stays as it was, with nothing left beside it.
TEST(AtomicFile, keepsTheOwnerOrReplacesNothing) {
    // Both halves depend on this: chown to a foreign id takes root, and the refusal can only be
    // seen from a user without that right.
    if (!quorvin::testing::canRunAsAnotherUser()) GTEST_SKIP() << "needs root to own files as others";
    TemporaryHome home;
    const auto target = home / "settings.json";
    { std::ofstream(target) << "old"; }
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    // A file newly made by root would belong to root, so finding 65534 afterwards shows that the
    // old owner and group were carried over.
    ASSERT_TRUE(writeFileAtomically(target, "new", {.mode = 0644, .keepOwner = true}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);

    // Nobody's folder, root's file: nobody may replace it, but not take it over.
    ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
    // Owning the folder lets the other user create and rename entries in it, so only handing the
    // new file to root can fail, which is the EPERM expected below.
    ASSERT_EQ(::chown(target.c_str(), 0, 0), 0);
    const bool refused = quorvin::testing::runAsAnotherUser([&] {
        const auto result = writeFileAtomically(target, "taken over", {.mode = 0644, .keepOwner = true});
        return !result && result.failedStep == "set owner" && result.error == EPERM;
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(readText(target), "new");
    // The refused attempt had already opened its new file, so this also checks that the failure
    // path removes it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

// Unlike a rename, link(2) refuses a name that exists, so the check and the creation are one step
// and the second call ends in EEXIST. The first file keeps both its content and its 0600 mode, and
// after three attempts it is still the only entry.
TEST(AtomicFile, createsOnlyWhereNothingIsAndLeavesNothingBehind) {
    TemporaryHome home;
    const auto target = home / "backup.json";
    ASSERT_TRUE(createFileExclusively(target, "first", {.mode = 0600}));
    const auto second = createFileExclusively(target, "second");
    EXPECT_FALSE(second);
    EXPECT_EQ(second.failedStep, "link");
    EXPECT_EQ(second.error, EEXIST);
    const auto missing = createFileExclusively(home / "missing/backup.json", "x");
    EXPECT_FALSE(missing);
    EXPECT_EQ(readText(target), "first");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 1);
}

TEST(BoundedRead, limitsAndFileKinds) {
    TemporaryHome home;
    const auto exact = home / "exact";
    const auto over = home / "over";
    { std::ofstream(exact) << std::string(16, 'a'); }
    { std::ofstream(over) << std::string(17, 'a'); }
    fs::create_symlink(exact, home / "link");
    fs::create_directory(home / "folder");

    // The limit is inclusive: 16 bytes pass and 17 are refused.
    const BoundedReadOptions limit{.maximumBytes = 16};
    EXPECT_EQ(readFileBounded(exact, limit).contents, std::string(16, 'a'));
    EXPECT_EQ(readFileBounded(over, limit).error, BoundedReadError::tooLarge);
    EXPECT_EQ(readFileBounded(home / "link", limit).error, BoundedReadError::isSymlink);
    // Refusing links is the default, as the call before shows; following one has to be asked for.
    EXPECT_EQ(readFileBounded(home / "link", {.maximumBytes = 16, .refuseSymlink = false}).contents,
              std::string(16, 'a'));
    EXPECT_EQ(readFileBounded(home / "folder", limit).error, BoundedReadError::notRegularFile);
    EXPECT_EQ(readFileBounded(home / "absent", limit).error, BoundedReadError::notFound);
    // Each refusal also says why in the system's terms, for a sentence that names the cause.
    EXPECT_EQ(readFileBounded(over, limit).systemError, EFBIG);
    EXPECT_EQ(readFileBounded(home / "link", limit).systemError, ELOOP);
    EXPECT_EQ(readFileBounded(home / "folder", limit).systemError, EISDIR);
    EXPECT_EQ(readFileBounded(home / "absent", limit).systemError, ENOENT);
    EXPECT_EQ(readFileBounded(exact, limit).systemError, 0);
}

// A file another user may not read (one left to root by a sudo run) is refused with the system's
// EACCES, not as a failing disk.
TEST(BoundedRead, aFileThatMayNotBeReadKeepsTheSystemsReason) {
    // Root reads files whatever their mode, so the refusal can only be produced as another user.
    if (!quorvin::testing::canRunAsAnotherUser()) GTEST_SKIP() << "needs root to become another user";
    TemporaryHome home;
    // The other user must be able to pass through the folder, so that the EACCES comes from the
    // file's own 0600 mode.
    fs::permissions(home.path(), fs::perms(0755), fs::perm_options::replace);
    const auto privateFile = home / "settings.json";
    { std::ofstream(privateFile) << "{}"; }
    fs::permissions(privateFile, fs::perms(0600), fs::perm_options::replace);
    EXPECT_TRUE(quorvin::testing::runAsAnotherUser([&] {
        const auto read = readFileBounded(privateFile);
        // A denied read has no error kind of its own; it is reported as ioError, and only
        // systemError tells it from a disk fault.
        return read.error == BoundedReadError::ioError && read.systemError == EACCES;
    }));
}

// The buffer follows the file, not the limit: a generous limit neither costs memory nor wraps
// around, and files that report no size still read whole or are refused past the limit.
TEST(BoundedRead, readsWhatTheFileHoldsWhateverTheLimit) {
    TemporaryHome home;
    const auto small = home / "small";
    const auto large = home / "large";
    { std::ofstream(small) << "sixteen bytes..."; }
    std::string largeText(300000, 'x');
    // A different last byte shows up pieces joined in the wrong order, which a plain run of one
    // letter would hide.
    largeText.back() = 'y';
    { std::ofstream(large) << largeText; }
    // Each row fills either contents or error, and both are compared, so a refusal must not hand
    // back partial contents and a success must carry no error.
    struct Case {
        fs::path path;
        std::size_t limit;
        std::optional<std::string> contents;
        std::optional<BoundedReadError> error;
    };
    // The large file holds 300000 bytes: a limit of 300000 returns it whole and 299999 refuses it.
    // The file under /proc reports size 0 yet holds more than 4 bytes, so it is refused by what is
    // read, not by its reported size.
    const std::vector<Case> cases = {
        {small, std::size_t{1} << 40, "sixteen bytes...", std::nullopt},  // 1 TiB cannot be allocated up front
        {small, SIZE_MAX, "sixteen bytes...", std::nullopt},              // limit + 1 must not wrap to 0
        {large, largeText.size(), largeText, std::nullopt},
        {large, largeText.size() - 1, std::nullopt, BoundedReadError::tooLarge},
        {"/proc/self/status", 4, std::nullopt, BoundedReadError::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string() + " limit " + std::to_string(c.limit));
        const auto read = readFileBounded(c.path, {.maximumBytes = c.limit});
        EXPECT_EQ(read.contents, c.contents);
        EXPECT_EQ(read.error, c.error);
    }
    const auto status = readFileBounded("/proc/self/status", {.maximumBytes = 1 << 20});
    ASSERT_TRUE(status);
    EXPECT_NE(status.contents->find("Name:"), std::string::npos);
}

// The million-byte input fills exactly 15625 blocks of 64 bytes, so its padding takes a block of
// its own.
TEST(Sha256, knownDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Padding adds one marker byte and an 8-byte length, so 55 bytes still fit in one 64-byte block
// while 56 need a second; the same edge returns at 119 and 120.
TEST(Sha256, agreesWithLibcryptoAcrossPaddingBoundaries) {
    // Every length around the one- and two-block padding edges, with bytes of every value.
    std::string data;
    for (int length = 0; length <= 200; ++length) {
        unsigned char expected[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), expected);
        EXPECT_EQ(sha256Digest(data), std::string(reinterpret_cast<const char*>(expected), sizeof expected))
            << "length " << length;
        // Growing after the comparison keeps data.size() equal to length. The bytes run 11, 48, 85
        // and so on, and as 37 is odd none repeats within these 200 steps.
        data.push_back(static_cast<char>(length * 37 + 11));
    }
}

TEST(Uuid, upperCaseVersionFourText) {
    const std::string text = uuidString();
    EXPECT_TRUE(isUuidText(text));
    // Groups of 8 and 4 digits with their hyphens take positions 0 to 13, so position 14 is the
    // version digit.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(text, uuidString());
    // The refused texts break one rule each: one digit short, a letter in place of a hyphen, and a
    // G that is no hexadecimal digit.
    EXPECT_FALSE(isUuidText("E621E1F8-C36C-495A-93FC-0C247A3E6E5"));
    EXPECT_FALSE(isUuidText("E621E1F8XC36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_FALSE(isUuidText("G621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

TEST(XdgPaths, followsTheEnvironmentAndIgnoresRelativeValues) {
    TemporaryHome home;
    EXPECT_EQ(applicationSupportDirectory(), (home / ".local/share/Velmoraine").string());
    EXPECT_EQ(configHome(), (home / ".config").string());
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // A relative value counts as unset and the default under the home is used; the absolute value
    // set next is followed.
    EXPECT_EQ(dataHome(), (home / ".local/share").string());
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    EXPECT_EQ(applicationSupportDirectory(), (home / "data/Velmoraine").string());
}

TEST(XdgPaths, privateDirectoryIsCreatedAndTightened) {
    TemporaryHome home;
    const auto folder = home / "a/b/Velmoraine";
    ASSERT_TRUE(ensurePrivateDirectory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    // This makes the mode 0744, so the second call has to correct an existing folder, not just
    // create one.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(ensurePrivateDirectory(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
}

// A folder kept elsewhere behind a link (GNU Stow links whole folders) is used through the link,
// which stays; the owner and mode checks apply to the folder it leads to. Links that lead nowhere,
// to another user's folder, or that another user made are refused.
TEST(XdgPaths, privateDirectoryMayBeALinkOfTheUsersOwnToTheirOwnFolder) {
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* name;
        bool targetExists;
        std::optional<uid_t> targetOwner;  // else ours
        std::optional<uid_t> linkOwner;    // else ours
        bool accepted;
    };
    const Case cases[] = {
        {"own link to own folder", true, std::nullopt, std::nullopt, true},
        {"link to nothing", false, std::nullopt, std::nullopt, false},
        {"link to another user's folder", true, kNobody, std::nullopt, false},
        {"another user's link to our folder", true, std::nullopt, kNobody, false},
    };
    for (const auto& c : cases) {
        // Only the rows with a foreign owner are passed over without root; the other two run for
        // every user.
        if ((c.targetOwner || c.linkOwner) && !quorvin::testing::canRunAsAnotherUser()) continue;
        TemporaryHome home;
        const auto target = home / "dotfiles/quorvin/com.quorvin.app";
        const auto link = home / ".config/com.quorvin.app";
        if (c.targetExists) fs::create_directories(target);
        fs::create_directories(link.parent_path());
        // The link is made even when its target is absent, which gives the dangling link of the
        // second row.
        fs::create_symlink(target, link);
        // Starting from 0755 makes a tightened folder (0700) distinguishable from one that was
        // refused and left alone.
        if (c.targetExists) fs::permissions(target, fs::perms(0755));
        if (c.targetOwner) {
            ASSERT_EQ(::chown(target.c_str(), *c.targetOwner, *c.targetOwner), 0);
        }
        if (c.linkOwner) {
            // lchown changes the link itself; chown would follow it and give away the target
            // instead.
            ASSERT_EQ(::lchown(link.c_str(), *c.linkOwner, *c.linkOwner), 0);
        }

        EXPECT_EQ(ensurePrivateDirectory(link), c.accepted) << c.name;
        EXPECT_TRUE(fs::is_symlink(link)) << c.name << ": the link stays";
        if (c.targetExists) {
            EXPECT_EQ(modeOf(target), c.accepted ? 0700u : 0755u) << c.name << ": only an accepted folder is tightened";
        } else {
            // A dangling link is refused, not repaired by creating the folder it names.
            EXPECT_FALSE(fs::exists(target)) << c.name;
        }
    }
}

TEST(XdgPaths, runtimeFolderUsedOnlyWhenPrivate) {
    TemporaryHome home;
    const auto runtime = home / "run";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0755);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const auto shared = temporaryDirectory();
    ASSERT_TRUE(shared);
    EXPECT_NE(*shared, runtime.string());
    ::chmod(runtime.c_str(), 0700);
    // Only the mode has changed since the first call, so the folder is judged anew on each of
    // these calls.
    EXPECT_EQ(temporaryDirectory(), runtime.string());
}
