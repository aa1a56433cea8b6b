/*
 * Checks how prepared narration audio is keyed, stored and read back. The key text combines the
 * operating system's name, the narration source and the script, and the file name follows from it,
 * so a system update leads to another file. Writing and reading then work on that path inside a
 * temporary folder, where the tests look at permissions, leftovers and samples. A cache that can't
 * be used counts as a miss, not an error.
 */
#include "app/guide/NarrationCache.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

using namespace quorvin::guide;
namespace fs = std::filesystem;

namespace {

class TemporaryFolder {
public:
    TemporaryFolder() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/quorvin-guide-cache-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TemporaryFolder() { fs::remove_all(m_path); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

using quorvin::platform::audio::PCMBuffer;

// The channels differ in sign and period (100 frames against 50), so swapped or mixed channels
// show up when the samples are read back.
PCMBuffer tone(std::uint32_t frames) {
    auto buffer = PCMBuffer::make(48000, 2, frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        buffer.channel(0)[i] = float(i % 100) / 200.0f;
        buffer.channel(1)[i] = -float(i % 50) / 100.0f;
    }
    buffer.frameLength = frames;
    return buffer;
}

mode_t modeOf(const std::string& path) {
    // Zeroed first, so a path that can't be read gives mode 0 and fails the permission checks
    // instead of comparing stray memory.
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes comparison with a fixed list possible. Hidden
    // entries are listed too, so a leftover temporary file would be seen.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NarrationCacheKey, holdsTheVersionTheSourceAndEveryScriptLineInShortestForm) {
    const auto key = narrationCacheKey("Debian GNU/Linux 12 (bookworm)", kInjectedNarrationSourceID);
    const auto firstLineEnd = key.find('\n');
    ASSERT_NE(firstLineEnd, std::string::npos);
    // Shortest form means 0.3 and not 0.300000: another number format would change the key and
    // miss caches already written.
    EXPECT_TRUE(key.substr(0, firstLineEnd).ends_with("|160|0.3"));
    EXPECT_TRUE(key.starts_with("podcast-v1|Debian GNU/Linux 12 (bookworm)|injected-test-material|和 AI 一起写代码"));
    EXPECT_TRUE(key.ends_with("我们想留住的，就是这样的片刻。|155|0.8"));
    EXPECT_NE(key.find("|155|0.32\n"), std::string::npos);
    // Five line breaks make six script lines, since the last one ends without a break.
    EXPECT_EQ(std::count(key.begin(), key.end(), '\n'), 5);

    const auto before = narrationCacheFile("/c", "Debian GNU/Linux 12 (bookworm)", kInjectedNarrationSourceID);
    const auto after = narrationCacheFile("/c", "Debian GNU/Linux 13 (trixie)", kInjectedNarrationSourceID);
    EXPECT_NE(before, after);
    EXPECT_EQ(fs::path(before).parent_path(), "/c");
    EXPECT_EQ(fs::path(before).filename().string().size(), 64u + 4u);
    EXPECT_TRUE(before.ends_with(".caf"));
}

TEST(NarrationCacheKey, hexPairsAreTwoLowercaseDigitsPerByteInOrder) {
    // The explicit length 4 is needed because the first byte is zero and would end a C string.
    // Bytes a0 and ff also catch sign extension where char is signed.
    EXPECT_EQ(hexPairs(std::string("\x00\x0f\xa0\xff", 4)), (std::vector<std::string>{"00", "0f", "a0", "ff"}));
}

struct OsReleaseCase {
    const char* text;
    const char* version;
};

class OperatingSystemVersion : public ::testing::TestWithParam<OsReleaseCase> {};

TEST_P(OperatingSystemVersion, readsTheNameOsReleaseGives) {
    EXPECT_EQ(operatingSystemVersion(GetParam().text), GetParam().version);
}

// PRETTY_NAME wins even when it comes last; without it, NAME and VERSION_ID are joined. Quotes of
// both kinds are removed, escapes are undone, and a text with neither name gives "Linux".
INSTANTIATE_TEST_SUITE_P(
    Table, OperatingSystemVersion,
    ::testing::Values(OsReleaseCase{"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                                    "Debian GNU/Linux 12 (bookworm)"},
                      OsReleaseCase{"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
                      OsReleaseCase{"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
                      OsReleaseCase{"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
                      OsReleaseCase{"# nothing here\n", "Linux"}));

TEST(NarrationCacheFiles, aWriteIsPrivateAtomicAndKeepsOnlyTheCurrentKey) {
    TemporaryFolder home;
    const auto folder = home.path() + "/com.quorvin.app/GuideNarration";
    const auto oldFile = narrationCacheFile(folder, "Debian GNU/Linux 11 (bullseye)", kInjectedNarrationSourceID);
    const auto newFile = narrationCacheFile(folder, "Debian GNU/Linux 12 (bookworm)", kInjectedNarrationSourceID);

    // Neither folder level exists yet, so the write has to create both.
    writeNarrationCache(tone(4800), oldFile);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(oldFile), 0600u);
    fs::create_directories(folder + "/unrelated");   // not ours to remove
    writeNarrationCache(tone(9600), newFile);

    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{fs::path(newFile).filename().string(), "unrelated"}));
    const auto read = readCachedNarration(newFile);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->frameLength, 9600u);
    EXPECT_EQ(read->sampleRate, 48000);
    // Frame 99 holds 0.495 and frame 49 on the right -0.49. The comparison allows a few float
    // steps, so storing 16-bit samples would be too coarse to pass.
    EXPECT_FLOAT_EQ(read->channel(0)[99], 99.0f / 200.0f);
    EXPECT_FLOAT_EQ(read->channel(1)[49], -49.0f / 100.0f);
    EXPECT_FALSE(readCachedNarration(oldFile));
}

TEST(NarrationCacheFiles, emptyMissingAndUnwritableCachesAreMisses) {
    TemporaryFolder home;
    const auto file = narrationCacheFile(home.path(), "X", kInjectedNarrationSourceID);
    EXPECT_FALSE(readCachedNarration(file));

    writeNarrationCache(PCMBuffer::make(48000, 2, 0), file);   // zero frames: written, but never used
    EXPECT_FALSE(readCachedNarration(file));

    // The folder's place is taken by a file: nothing is written and no temporary file stays.
    const auto blocked = home.path() + "/blocked";
    { std::ofstream(blocked) << "x"; }
    writeNarrationCache(tone(100), blocked + "/" + fs::path(file).filename().string());
    // The two entries are the zero-frame cache file and "blocked"; a third would be a leftover.
    EXPECT_EQ(namesIn(home.path()).size(), 2u);
}

TEST(NarrationCacheFiles, theDefaultFolderFollowsTheCacheHome) {
    setenv("XDG_CACHE_HOME", "/tmp/some-cache", 1);
    EXPECT_EQ(defaultNarrationCacheDirectory(), "/tmp/some-cache/com.quorvin.app/GuideNarration");
    // The environment belongs to the whole process, so the variable must not reach later tests.
    unsetenv("XDG_CACHE_HOME");
}

}  // namespace
