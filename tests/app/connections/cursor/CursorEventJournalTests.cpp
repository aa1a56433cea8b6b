/*
 * Feeds real folders of event files to CursorEventJournal and checks which records come back,
 * which files it deletes and when it calls the whole read unusable. The fixture's helpers write
 * the files and then call records() with a start time, a map of hosts to launch times and a chosen
 * "now", so most tests do not depend on the wall clock. The fixture keeps one journal, whose cache
 * lasts from call to call; tests that go through a table of cases build a new journal for each
 * case. Setting the folder's date or adding a host decides whether a call may answer from the
 * cache or has to read the folder.
 */
#include "app/connections/cursor/CursorEventJournal.h"
#include "tests/common/TemporaryHome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using quorvin::connections::CursorEventJournal;
using nlohmann::json;
using quorvin::testing::TemporaryHome;

namespace {

// Times are in milliseconds. The usual order is kSince 1,000, host launch 2,000, record 5,000 and
// now 10,000,000, so a record at 5,000 is valid unless a test changes something else.
constexpr double kNow = 10'000'000;
constexpr double kSince = 1'000;
constexpr std::int32_t kHost = 100;
const CursorEventJournal::Hosts kHosts = {{kHost, 2'000}, {200, 2'000}};

// The defaults give a record the journal accepts, so a test has to name just the part it wants to
// differ. A turn of nullopt is written as null, not left out.
json record(const std::string& event, double observedAt, std::optional<std::string> turn = "t1",
            std::int32_t host = kHost, const std::string& session = "s1") {
    json object = {{"schema", 1}, {"event", event}, {"observedAt", observedAt}, {"hostPID", host},
                   {"session", session}, {"status", nullptr}};
    object["turn"] = turn ? json(*turn) : json(nullptr);
    return object;
}

class CursorJournal : public ::testing::Test {
protected:
    CursorJournal() { fs::create_directories(events); }
    void write(const std::string& name, const std::string& text) {
        // Opening an existing file truncates it in place: it stays the same file and the folder's
        // own date does not move. The cache tests rely on this.
        std::ofstream(events / name, std::ios::binary) << text;
    }
    // With two overloads a bare string literal would be ambiguous, which is why callers with raw
    // text write std::string("{").
    void write(const std::string& name, const json& object) { write(name, object.dump()); }
    // Counts entries of every kind, not just .json files.
    std::size_t fileCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(events), fs::directory_iterator()));
    }
    CursorEventJournal::Result read(double now = kNow, const CursorEventJournal::Hosts& hosts = kHosts) {
        return journal.records(kSince, hosts, now);
    }
    // Dates the events folder `ms` milliseconds since 1970, as a file system with coarse time stamps
    // would leave it when several files arrive within one tick.
    void dateFolder(double ms) {
        const auto seconds = static_cast<time_t>(ms / 1000);
        // Entry 0 is the access time, which UTIME_OMIT leaves alone; entry 1 is the modification
        // time. For kNow - 400 = 9,999,600 ms this gives 9,999 seconds and 600,000,000
        // nanoseconds.
        const timespec times[2] = {{0, UTIME_OMIT}, {seconds, static_cast<long>((ms - seconds * 1000.0) * 1e6)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, events.c_str(), times, 0), 0);
    }

    TemporaryHome home;
    fs::path events = home / "EditorEventRelays/events";
    // Built from `events`, which is built from `home`, so the order of these three members
    // matters.
    CursorEventJournal journal{events};
};

}  // namespace

TEST(CursorJournalFolder, missingFolderIsHealthyAndEmpty) {
    TemporaryHome home;
    CursorEventJournal journal(home / "absent/events");
    const auto result = journal.records(0, {}, kNow);
    EXPECT_TRUE(result.healthy);
    EXPECT_TRUE(result.records.empty());
}

TEST_F(CursorJournal, anyUnexpectedFileMakesTheWholeReadUnusableAndDeletesNothing) {
    struct Case {
        std::string name;
        std::function<void()> plant;
    };
    // Each case plants one fault. The limits have their counterparts in other tests: a record
    // 60,000 ms ahead is refused here while one 40 ms ahead is accepted, and a missing turn is
    // refused for beforeSubmitPrompt but accepted for sessionEnd.
    const std::vector<Case> cases = {
        {"schema2", [&] { auto r = record("stop", 5'000); r["schema"] = 2; write("bad.json", r); }},
        {"negativeTime", [&] { write("bad.json", record("stop", -1)); }},
        {"farFuture", [&] { write("bad.json", record("stop", kNow + 60'000)); }},
        {"noHost", [&] { auto r = record("stop", 5'000); r.erase("hostPID"); write("bad.json", r); }},
        {"notJson", [&] { write("bad.json", std::string("{")); }},
        {"promptWithoutTurn", [&] { write("bad.json", record("beforeSubmitPrompt", 5'000, std::nullopt)); }},
        {"over4096Bytes", [&] {
             auto r = record("stop", 5'000);
             // The member adds nine characters besides its text: a comma, "pad" in quotes, a colon
             // and two quotes. The right side is evaluated before the member is created, so dump()
             // measures the record without it and the file comes to exactly 4,097 bytes.
             r["pad"] = std::string(4097 - r.dump().size() - 9, 'x');
             write("bad.json", r);
             ASSERT_EQ(fs::file_size(events / "bad.json"), 4097u);
         }},
        {"symlink", [&] { write("target.txt", record("stop", 5'000)); fs::create_symlink(events / "target.txt", events / "bad.json"); }},
        {"folder", [&] { fs::create_directory(events / "bad.json"); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(events);
        fs::create_directories(events);
        write("good.json", record("stop", 5'000));
        // Host 999 is not in kHosts, so a healthy read would delete this file. That it is still
        // there afterwards shows that one bad file stops the deletions too.
        write("stale.json", record("stop", 5'000, "t1", 999));
        c.plant();
        // A new journal for each case, so no answer or remembered file from the previous case can
        // play a part.
        CursorEventJournal fresh(events);
        const auto result = fresh.records(kSince, kHosts, kNow);
        EXPECT_FALSE(result.healthy) << c.name;
        EXPECT_TRUE(result.records.empty()) << c.name;
        EXPECT_TRUE(fs::exists(events / "stale.json")) << c.name;
    }
}

TEST_F(CursorJournal, exactly4096BytesAndOtherExtensionsAreFine) {
    auto r = record("stop", 5'000);
    // Same sum as for the file that is too large, but ending at 4,096 bytes, the largest size
    // still accepted.
    r["pad"] = std::string(4096 - r.dump().size() - 9, 'x');
    write("big.json", r);
    ASSERT_EQ(fs::file_size(events / "big.json"), 4096u);
    // This and the next two names do not end in lower-case .json, so their contents must not count
    // against the read.
    write("upper.JSON", std::string("garbage"));
    write("note.txt", std::string("garbage"));
    write(".relay-0123", std::string("half-writ"));
    const auto result = read();
    EXPECT_TRUE(result.healthy);
    EXPECT_EQ(result.records.size(), 1u);
    EXPECT_TRUE(fs::exists(events / "upper.JSON"));
    EXPECT_TRUE(fs::exists(events / "note.txt"));
}

TEST_F(CursorJournal, staleRecordsAreDeletedAndNotReturned) {
    write("gone-host.json", record("stop", 5'000, "t1", 999));
    // At 1,500 this is later than kSince but earlier than the host's launch at 2,000, so it can
    // only come from an earlier process with the same pid.
    write("before-launch.json", record("stop", 1'500));
    // At 900 this lies before kSince as well as before the launch of host 200.
    write("before-since.json", record("stop", 900, "t1", 200));
    write("fresh.json", record("stop", 5'000));
    const auto result = read();
    ASSERT_TRUE(result.healthy);
    ASSERT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.records[0].observedAt, 5'000);
    EXPECT_EQ(fileCount(), 1u);
    EXPECT_TRUE(fs::exists(events / "fresh.json"));
}

TEST_F(CursorJournal, slightlyFutureFileWrittenAfterNowWasTakenIsAccepted) {
    write("race.json", record("stop", kNow + 40));
    // The file's time is 40 ms after the "now" passed in, as happens when a hook fires between
    // taking the time and reading the folder.
    const auto result = read();
    EXPECT_TRUE(result.healthy);
    EXPECT_EQ(result.records.size(), 1u);
}

TEST_F(CursorJournal, olderTurnsAreSupersededAfterSixtySeconds) {
    // Turn t1 starts at 9,800,000 and t2 at 9,810,000 on the same host and session, so t2
    // supersedes t1. Of the t1 files, the stop aged 61 seconds and the start aged 200 seconds go,
    // while the stop aged 59 seconds stays.
    const double t = kNow - 200'000;
    write("start1.json", record("beforeSubmitPrompt", t, "t1"));
    write("start2.json", record("beforeSubmitPrompt", t + 10'000, "t2"));
    write("stop1-old.json", record("stop", kNow - 61'000, "t1"));
    write("stop1-young.json", record("stop", kNow - 59'000, "t1"));
    write("stop2-old.json", record("stop", kNow - 120'000, "t2"));
    write("end.json", record("sessionEnd", kNow - 120'000, std::nullopt));
    // This start is later than that of t2 but belongs to another host, so it must not supersede
    // t2. The orphan's turn t9 has no start at all and is kept, which leaves six of the eight
    // files.
    write("other-host.json", record("beforeSubmitPrompt", t + 20'000, "t3", 200));
    write("orphan.json", record("stop", kNow - 120'000, "t9"));
    const auto result = read();
    ASSERT_TRUE(result.healthy);
    EXPECT_FALSE(fs::exists(events / "stop1-old.json"));
    EXPECT_FALSE(fs::exists(events / "start1.json"));
    for (const char* kept : {"stop1-young.json", "stop2-old.json", "start2.json", "end.json", "other-host.json", "orphan.json"})
        EXPECT_TRUE(fs::exists(events / kept)) << kept;
    EXPECT_EQ(result.records.size(), 6u);
}

TEST_F(CursorJournal, aFolderTheHelperFilledIsReadAndAnOverfullOneIsPrunedOldestFirst) {
    // The helper can leave 4,096 entries; the journal must still read them.
    for (int i = 0; i < 4096; ++i) write("f" + std::to_string(i) + ".json", record("stop", 5'000));
    auto result = read();
    EXPECT_TRUE(result.healthy);
    EXPECT_EQ(result.records.size(), 4096u);

    // Beyond the journal's own limit: stale files go, oldest first, until it fits; then it reads.
    for (int i = 4096; i <= static_cast<int>(CursorEventJournal::kMaximumEventFiles); ++i)
        write("s" + std::to_string(i) + ".json", record("stop", 5'000, "t1", 999));
    // The loop adds files up to and including the limit, so the folder now holds one more than the
    // limit. The check also fails if the limit is ever set too low for the stale files to be
    // written.
    ASSERT_GT(fileCount(), CursorEventJournal::kMaximumEventFiles);
    result = read();
    EXPECT_TRUE(result.healthy);
    EXPECT_EQ(result.records.size(), 4096u);
    // The count falls to the 4,096 live files and not just to the limit: once the folder fits, the
    // normal read removes the stale files that are left.
    EXPECT_EQ(fileCount(), 4096u);
}

TEST_F(CursorJournal, anOverfullFolderWithNothingStaleStaysUnusableAndUntouched) {
    for (std::size_t i = 0; i <= CursorEventJournal::kMaximumEventFiles; ++i)
        write("f" + std::to_string(i) + ".json", record("stop", 5'000));
    const auto result = read();
    EXPECT_FALSE(result.healthy);
    // Every record here is from a running host, so there is nothing the journal may delete. It
    // reports the read as unusable and does not drop live events to make room.
    EXPECT_EQ(fileCount(), CursorEventJournal::kMaximumEventFiles + 1);
}

TEST_F(CursorJournal, cacheAnswersUntilFolderOrHostsChange) {
    write("a.json", record("stop", 5'000));
    // Five seconds before "now" is old enough for the folder's date to be relied on; the next test
    // uses 400 ms, which is not.
    dateFolder(kNow - 5'000);
    ASSERT_EQ(read().records.size(), 1u);
    // Rewriting a file in place leaves the folder's date unchanged: the cached answer is served.
    write("a.json", std::string("garbage"));
    auto cached = read();
    EXPECT_TRUE(cached.healthy);
    EXPECT_EQ(cached.records.size(), 1u);
    // Another set of hosts forces a full read, which now fails and leaves the cache alone...
    auto otherHosts = kHosts;
    // No record names host 300. The extra entry just makes the map differ from the one the cached
    // answer was given for.
    otherHosts[300] = 0;
    EXPECT_FALSE(read(kNow, otherHosts).healthy);
    // ...so the same inputs keep reading the folder.
    EXPECT_FALSE(read(kNow, otherHosts).healthy);
}

TEST_F(CursorJournal, aFolderDateFromTheScansOwnTickIsNotTrustedToMeanUnchanged) {
    write("a.json", record("stop", 5'000));
    dateFolder(kNow - 400);
    ASSERT_EQ(read().records.size(), 1u);
    // A second event lands in the same time-stamp tick: the folder's date does not move.
    write("b.json", record("stop", 5'100, "t2"));
    // The write has moved the folder's date, so it is put back to the value of the first read. The
    // date alone now cannot tell that a second file has arrived.
    dateFolder(kNow - 400);
    EXPECT_EQ(read(kNow + 100).records.size(), 2u);
}

TEST_F(CursorJournal, aDeletionMakesTheNextCallReadAgain) {
    write("a.json", record("stop", 5'000));
    write("stale.json", record("stop", 5'000, "t1", 999));
    // This read deletes stale.json and so changes the folder itself. Its answer must not be served
    // again, and the garbage written next shows whether the following call really reads.
    ASSERT_EQ(read().records.size(), 1u);
    write("a.json", std::string("garbage"));
    EXPECT_FALSE(read().healthy);
}

// A full read decodes only files it has not seen unchanged; every kind of change to a file it
// remembers must still reach the next full read. The files carry real time stamps, so "now" is the
// wall clock plus a margin that lets their dates settle.
TEST_F(CursorJournal, aRememberedFileThatChangesIsReadAgain) {
    const double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count() +
                       5'000;
    const CursorEventJournal::Hosts hosts = {{kHost, 2'000}};
    auto otherHosts = hosts;  // forces a full read whatever the folder's date says
    otherHosts[300] = 0;
    struct Case {
        std::string name;
        std::function<void()> change;
        bool healthy;
        double observedAt;  // of the record read back when healthy
    };
    const std::vector<Case> cases = {
        {"rewrittenInPlace", [&] { write("a.json", record("stop", 7'000)); }, true, 7'000},
        {"rewrittenAsGarbage", [&] { write("a.json", std::string("{")); }, false, 0},
        {"grownPastTheLimit", [&] {
             auto r = record("stop", 5'000);
             r["pad"] = std::string(4097 - r.dump().size() - 9, 'x');
             write("a.json", r);
         }, false, 0},
        {"replacedByRename", [&] {
             write(".tmp", record("stop", 8'000));
             fs::rename(events / ".tmp", events / "a.json");
         }, true, 8'000},
        {"replacedBySymlink", [&] {
             write("target.txt", record("stop", 5'000));
             fs::remove(events / "a.json");
             fs::create_symlink(events / "target.txt", events / "a.json");
         }, false, 0},
        // Only a process that may read anything still reads it.
        {"madeUnreadable", [&] { fs::permissions(events / "a.json", fs::perms::none); }, ::geteuid() == 0, 5'000},
        {"folderReplaced", [&] {
             fs::remove_all(events);
             fs::create_directories(events);
             write("a.json", record("stop", 9'000));
         }, true, 9'000},
    };
    for (const auto& c : cases) {
        fs::remove_all(events);
        fs::create_directories(events);
        write("a.json", record("stop", 5'000));
        // A second, unchanged file, so that the journal has one file it may remember and one it
        // has to read again.
        write("b.json", record("stop", 6'000, "t2"));
        CursorEventJournal fresh(events);
        // Makes the journal remember both files before one is changed. Without it the second call
        // would be a first read and would prove nothing.
        ASSERT_EQ(fresh.records(kSince, hosts, now).records.size(), 2u) << c.name;
        c.change();
        const auto result = fresh.records(kSince, otherHosts, now);
        EXPECT_EQ(result.healthy, c.healthy) << c.name;
        if (c.healthy) {
            ASSERT_FALSE(result.records.empty()) << c.name;
            // The record of a.json is expected first even where its time is later, such as 7,000
            // against the 6,000 in b.json, so this check does not assume that records are sorted
            // by time.
            EXPECT_EQ(result.records.front().observedAt, c.observedAt) << c.name;
        }
    }
}

TEST_F(CursorJournal, aRememberedRecordIsCheckedAgainstEachReadsTime) {
    const double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count() +
                       5'000;
    write("a.json", record("stop", now - 1'000));
    ASSERT_TRUE(journal.records(kSince, {{kHost, 2'000}}, now).healthy);
    // The clock stepped back: the record now lies too far in the future, as it would on a first read.
    EXPECT_FALSE(journal.records(kSince, {{kHost, 2'000}, {300, 0}}, now - 60'000).healthy);
}
