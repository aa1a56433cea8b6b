// The desktop event journal on a real folder: scans, merges into the checkpoint, crash recovery.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/activity/DesktopExperimentJournal.h"
#include "tests/app/activity/HookTestIds.h"
#include "tests/common/TemporaryHome.h"

namespace quorvin::activity {
namespace {

namespace fs = std::filesystem;
using namespace quorvin::testing;
constexpr std::int32_t kLiveHost = 100;
constexpr std::int32_t kDeadHost = 200;

double wallClockMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

DesktopExperimentEvent desktop(const std::string& name, const std::string& turn, double at,
                               std::int32_t host = kLiveHost) {
    return {std::string(kDesktopCandidateOrigin), name, kSessionA, turn, host, at};
}

class DesktopJournalTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(events); }

    void put(const std::string& name, const std::string& text) { std::ofstream(events / name) << text; }
    void put(const std::string& name, const DesktopExperimentEvent& event) {
        put(name, toJson(event).dump());
    }

    // Sets a file's (or the folder's) modification time to `ms` milliseconds since 1970.
    static void setModified(const fs::path& path, double ms) {
        const auto seconds = static_cast<time_t>(ms / 1000);
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {seconds, static_cast<long>((ms - seconds * 1000.0) * 1e6)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // Dates the folder well before `now`, as it is once the hook helper has been quiet for a moment.
    void settle() { setModified(events, now - 5000); }

    std::optional<DesktopExperimentJournal::Checkpoint> checkpoint() const {
        std::ifstream file(home / "root" / "checkpoint.json");
        std::stringstream text;
        text << file.rdbuf();
        return DesktopExperimentJournal::checkpointFromJson(
            nlohmann::json::parse(text.str(), nullptr, false));
    }
    std::size_t fileCount() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(events), fs::directory_iterator()));
    }

    TemporaryHome home;
    fs::path events = home / "root" / "events";
    double now = wallClockMs();
    DesktopExperimentJournal journal{(home / "root").string(),
                                     [](std::int32_t pid) { return pid != kDeadHost; }};
};

TEST_F(DesktopJournalTest, missingFolderIsUnhealthy) {
    fs::remove_all(events);
    const auto reading = journal.refresh(now);
    EXPECT_FALSE(reading.healthy);
    EXPECT_TRUE(reading.events.empty());
}

// One checkpoint per merge: the records with the names of the files they cover, which are then
// deleted; the names stay until the next merge replaces the checkpoint.
TEST_F(DesktopJournalTest, firstRefreshMergesIntoOneCheckpointAndDeletesWhatItCovers) {
    const auto prompt = desktop("UserPromptSubmit", kTurn1, now - 1000);
    put("a.json", prompt);
    put("b.json", prompt);  // an identical event is kept once
    put("notes.txt", "left alone");
    const auto reading = journal.refresh(now);
    ASSERT_TRUE(reading.healthy);
    EXPECT_EQ(reading.events, std::vector{prompt});
    EXPECT_FALSE(fs::exists(events / "a.json"));
    EXPECT_FALSE(fs::exists(events / "b.json"));
    EXPECT_TRUE(fs::exists(events / "notes.txt"));
    const auto saved = checkpoint();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->records, std::vector{prompt});
    EXPECT_EQ(std::set<std::string>(saved->coveredFiles.begin(), saved->coveredFiles.end()),
              (std::set<std::string>{"a.json", "b.json"}));
    struct stat status {};
    ::stat((home / "root" / "checkpoint.json").c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DesktopJournalTest, unchangedFolderIsServedFromTheCacheUntilItChanges) {
    journal.refresh(now);  // the first full pass
    put("a.json", desktop("UserPromptSubmit", kTurn1, now - 1000));
    settle();
    const auto light = journal.refresh(now + 100);
    ASSERT_TRUE(light.healthy);
    ASSERT_EQ(light.events.size(), 1u);
    EXPECT_TRUE(fs::exists(events / "a.json"));  // a light pass deletes nothing

    // Rewriting a file leaves the folder's date alone: the cached list comes back unread.
    put("a.json", desktop("Stop", kTurn1, now - 500));
    EXPECT_EQ(journal.refresh(now + 200).events, light.events);
    setModified(events, now - 4000);  // the folder changed
    EXPECT_EQ(journal.refresh(now + 300).events[0].event, "Stop");
    // A minute after the last full pass the files are merged again.
    const auto merged = journal.refresh(now + 60000);
    EXPECT_TRUE(merged.healthy);
    EXPECT_EQ(fileCount(), 0u);
}

// File-system dates have a coarse tick: a file added in the same tick as the scan leaves the folder's
// date as the scan saw it. A date that recent must not let the next refresh skip the folder.
TEST_F(DesktopJournalTest, aFolderDateFromTheScansOwnMomentIsNotTrusted) {
    journal.refresh(now);
    put("a.json", desktop("UserPromptSubmit", kTurn1, now - 1000));
    setModified(events, now - 500);
    ASSERT_EQ(journal.refresh(now + 100).events.size(), 1u);
    put("b.json", desktop("PermissionRequest", kTurn1, now - 900));
    setModified(events, now - 500);  // the same date as before
    EXPECT_EQ(journal.refresh(now + 200).events.size(), 2u);
}

TEST_F(DesktopJournalTest, pendingFilesBlockUntilAbandonedAndThenLeaveAGap) {
    journal.refresh(now);
    put("c.pending", "{\"origin\":");
    setModified(events / "c.pending", now - 5000);
    EXPECT_FALSE(journal.refresh(now + 1).healthy);
    setModified(events / "c.pending", now - 11000);
    const auto reading = journal.refresh(now + 2);
    ASSERT_TRUE(reading.healthy);
    ASSERT_EQ(reading.events.size(), 1u);
    EXPECT_EQ(reading.events[0], journalGapRecord(now + 2));
    EXPECT_FALSE(fs::exists(events / "c.pending"));
}

TEST_F(DesktopJournalTest, undecodableFileIsMergedAwayAsAGap) {
    put("bad.json", R"({"origin":"desktop_candidate"})");
    const auto reading = journal.refresh(now);
    ASSERT_TRUE(reading.healthy);
    EXPECT_EQ(reading.events, std::vector{journalGapRecord(now)});
    EXPECT_FALSE(fs::exists(events / "bad.json"));
}

TEST_F(DesktopJournalTest, eventFilesMustBeSmallRegularFiles) {
    auto text = toJson(desktop("UserPromptSubmit", kTurn1, now)).dump();
    text.resize(4096, ' ');
    put("max.json", text);
    EXPECT_TRUE(journal.refresh(now).healthy);

    put("big.json", text + " ");
    EXPECT_FALSE(journal.refresh(now + 1).healthy);
    fs::remove(events / "big.json");
    fs::create_directory(events / "folder.json");
    EXPECT_FALSE(journal.refresh(now + 2).healthy);
    fs::remove(events / "folder.json");
    put(home / "outside.json", desktop("Stop", kTurn1, now));
    fs::create_symlink(home / "outside.json", events / "link.json");
    EXPECT_FALSE(journal.refresh(now + 3).healthy);
    EXPECT_TRUE(fs::exists(home / "outside.json"));
}

TEST_F(DesktopJournalTest, coveredNamesFromAnInterruptedMergeAreSkippedAndDeleted) {
    const auto merged = desktop("UserPromptSubmit", kTurn1, now - 1000);
    const auto fresh = desktop("PermissionRequest", kTurn1, now - 500);
    put("merged.json", merged);
    put("fresh.json", fresh);
    std::ofstream(home / "root" / "checkpoint.json")
        << DesktopExperimentJournal::toJson({{merged}, {"merged.json", "gone.json"}}).dump();
    const auto reading = journal.refresh(now);
    ASSERT_TRUE(reading.healthy);
    EXPECT_EQ(reading.events, (std::vector{merged, fresh}));
    EXPECT_EQ(fileCount(), 0u);
    const auto covered = checkpoint()->coveredFiles;  // what this merge deleted, no longer "gone.json"
    EXPECT_EQ(std::set<std::string>(covered.begin(), covered.end()),
              (std::set<std::string>{"fresh.json", "merged.json"}));
}

// The program may stop anywhere in a merge: before its checkpoint is written, after it with every
// covered file still there, or part way through the deletions. The restarted journal then holds
// every event exactly once: a covered file is never read again (here it is changed after the merge,
// so a second read would show), an uncovered one is never lost, and a covered name that outlived
// its file hides nothing written later.
struct Interruption {
    const char* name;
    bool checkpointWritten;
    std::size_t filesLeft;  // of the three merged files, in the order they were written
};

class InterruptedMerge : public DesktopJournalTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(InterruptedMerge, restartedJournalHoldsEveryEventOnce) {
    const std::vector<DesktopExperimentEvent> merged{desktop("UserPromptSubmit", kTurn1, now - 3000),
                                                     desktop("PermissionRequest", kTurn1, now - 2000),
                                                     desktop("Stop", kTurn1, now - 1000)};
    const std::vector<std::string> names{"a.json", "b.json", "c.json"};
    for (std::size_t i = 0; i < names.size(); ++i) put(names[i], merged[i]);
    ASSERT_TRUE(journal.refresh(now).healthy);
    ASSERT_EQ(fileCount(), 0u);

    const auto& interruption = GetParam();
    if (!interruption.checkpointWritten) fs::remove(home / "root" / "checkpoint.json");
    for (std::size_t i = 0; i < interruption.filesLeft; ++i) {
        auto left = merged[i];
        if (interruption.checkpointWritten) left.reason = "read again";
        put(names[i], left);
    }
    const auto later = desktop("UserPromptSubmit", kTurn2, now - 500);
    put("d.json", later);

    const auto alive = [](std::int32_t) { return true; };
    DesktopExperimentJournal restarted{(home / "root").string(), alive};
    auto reading = restarted.refresh(now + 100);
    ASSERT_TRUE(reading.healthy);
    std::stable_sort(reading.events.begin(), reading.events.end(),
                     [](const auto& a, const auto& b) { return a.observedAt < b.observedAt; });
    auto expected = merged;
    expected.push_back(later);
    EXPECT_EQ(reading.events, expected);
    EXPECT_EQ(fileCount(), 0u);
    // And once more after the restarted journal's own merge.
    EXPECT_EQ(DesktopExperimentJournal((home / "root").string(), alive).refresh(now + 200).events.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Crash, InterruptedMerge,
                         ::testing::Values(Interruption{"beforeTheCheckpoint", false, 3},
                                           Interruption{"beforeTheDeletions", true, 3},
                                           Interruption{"duringTheDeletions", true, 1},
                                           Interruption{"afterTheDeletions", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopJournalTest, aCheckpointChangedByAnotherWriterIsReadAgain) {
    const auto first = desktop("UserPromptSubmit", kTurn1, now - 1000);
    put("a.json", first);
    ASSERT_EQ(journal.refresh(now).events, std::vector{first});
    const auto replaced = desktop("UserPromptSubmit", kTurn2, now - 900);
    std::ofstream(home / "root" / "checkpoint.json", std::ios::trunc)
        << DesktopExperimentJournal::toJson({{replaced, replaced}, {}}).dump();
    put("b.json", first);
    settle();
    EXPECT_EQ(journal.refresh(now + 100).events, (std::vector{replaced, replaced, first}));
}

TEST_F(DesktopJournalTest, checkpointBeyondTheReaderLimitsIsUnhealthy) {
    std::vector<DesktopExperimentEvent> records(4096, desktop("SessionEnd", kTurn1, now));
    std::ofstream(home / "root" / "checkpoint.json")
        << DesktopExperimentJournal::toJson({records, {}}).dump();
    EXPECT_FALSE(journal.refresh(now).healthy);
    std::ofstream(home / "root" / "checkpoint.json", std::ios::trunc) << R"({"records":[]})";
    EXPECT_FALSE(journal.refresh(now).healthy);
}

TEST_F(DesktopJournalTest, fullPassDropsDeadHostsAndCompactsOldHistory) {
    const std::vector<std::pair<DesktopExperimentEvent, bool>> cases = {
        {desktop("UserPromptSubmit", kTurn1, now - 1000, kDeadHost), false},
        {{std::string(kDesktopCandidateOrigin), "SessionEnd", kSessionA, std::nullopt, std::nullopt,
          now - 1000},
         true},
        {desktop("QuestionAsked", kTurn2, now - 61000), false},
        {desktop("QuestionAsked", kTurn2, now - 59000), true},
        {desktop("UserPromptSubmit", kTurn1, now - 120000), false},  // superseded turn, old
        {desktop("Stop", kTurn1, now - 90000), false},
        {desktop("UserPromptSubmit", kTurn2, now - 80000), true},  // the latest turn stays
        {desktop("Stop", kTurn2, now - 70000), true},
        {desktop("SessionEnd", kTurn1, now - 100000), true},  // other event names stay
        {{"other_codex", "SessionStart", kSessionA, kTurn1, kDeadHost, now - 100000}, true},
    };
    std::vector<DesktopExperimentEvent> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        put("e" + std::to_string(10 + i) + ".json", cases[i].first);
    }
    const auto reading = journal.refresh(now);
    ASSERT_TRUE(reading.healthy);
    for (const auto& [event, kept] : cases) {
        const bool found =
            std::find(reading.events.begin(), reading.events.end(), event) != reading.events.end();
        EXPECT_EQ(found, kept) << toJson(event).dump();
    }
}

TEST_F(DesktopJournalTest, fiveThousandEventsAreCutToTheNewest2048AndAGapAndStayHealthy) {
    for (int i = 0; i < 5000; ++i) {
        // Written newest first, so the cut must sort by time rather than keep the listing order.
        put("e" + std::to_string(i) + ".json", desktop("SessionEnd", kTurn1, now - 1 - i));
    }
    const auto reading = journal.refresh(now);
    ASSERT_TRUE(reading.healthy);
    ASSERT_EQ(reading.events.size(), 2049u);
    EXPECT_EQ(reading.events.front().observedAt, now - 2048);
    EXPECT_EQ(reading.events[2047].observedAt, now - 1);
    EXPECT_EQ(reading.events.back(), journalGapRecord(now));
    for (int round = 1; round <= 3; ++round) {
        put("more" + std::to_string(round) + ".json", desktop("SessionEnd", kTurn2, now + round));
        const auto again = journal.refresh(now + 60000 * round);
        EXPECT_TRUE(again.healthy) << round;
    }
}

// A damaged scan adds a gap record; with 4095 records already, that one record must not push the
// checkpoint past what the reader accepts, or the journal would stay unhealthy for good.
TEST_F(DesktopJournalTest, aDamagedScanAt4095RecordsStaysReadable) {
    std::vector<DesktopExperimentEvent> records;
    for (int i = 0; i < 4095; ++i) records.push_back(desktop("SessionEnd", kTurn1, now - 5000 - i));
    std::ofstream(home / "root" / "checkpoint.json")
        << DesktopExperimentJournal::toJson({records, {}}).dump();
    put("broken.json", "not json");
    const auto reading = journal.refresh(now);
    ASSERT_TRUE(reading.healthy);
    EXPECT_LE(reading.events.size(), 4095u);
    EXPECT_EQ(reading.events.back(), journalGapRecord(now));
    EXPECT_LE(checkpoint()->records.size(), 4095u);
    EXPECT_TRUE(journal.refresh(now + 60000).healthy);
}

TEST_F(DesktopJournalTest, largeRecordsAreTrimmedBelowTheCheckpointByteLimit) {
    auto event = desktop("SessionEnd", kTurn1, 0);
    for (int i = 0; i < 3000; ++i) {
        event.observedAt = now - 10000 - i;
        event.reason = std::string(3800, 'r') + std::to_string(i);
        put("big" + std::to_string(i) + ".json", event);
    }
    const auto reading = journal.refresh(now);
    ASSERT_TRUE(reading.healthy);
    EXPECT_LT(fs::file_size(home / "root" / "checkpoint.json"),
              DesktopExperimentJournal::kCheckpointByteLimit);
    EXPECT_GT(reading.events.size(), 1000u);
    EXPECT_EQ(reading.events.back(), journalGapRecord(now));
    EXPECT_EQ(reading.events.front().observedAt,
              now - 10000 - static_cast<double>(reading.events.size() - 2));
    EXPECT_TRUE(journal.refresh(now + 60000).healthy);
}

}  // namespace
}  // namespace quorvin::activity
