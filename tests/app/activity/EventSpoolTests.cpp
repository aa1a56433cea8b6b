// The event spool on a real folder: what the writer keeps and what the replay reader accepts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/activity/EventSpool.h"
#include "tests/common/TemporaryHome.h"

namespace quorvin::activity {
namespace {

namespace fs = std::filesystem;
// The reader takes the current time as an argument, so a fixed value keeps the age limits below
// independent of the real clock.
constexpr double kNow = 1'760'000'000;

// Builds a 64-character id with the number at its right end: eventId(12) is 62 times 'a' followed
// by "12". Digits sort before letters, so number order matches file-name order only among ids with
// equally many digits; eventId(10) sorts before eventId(9).
std::string eventId(int n, char fill = 'a') {
    std::string id(64, fill);
    const auto digits = std::to_string(n);
    id.replace(64 - digits.size(), digits.size(), digits);
    return id;
}

// The agent kind stays at its default here, so a test that compares whole envelopes after a read
// has to set it to Claude Code first.
CodexEventEnvelope decision(const std::string& id, double observedAt) {
    CodexEventEnvelope envelope{.hookEventName = CodexHookEvent::toolDecision, .sessionId = "session"};
    envelope.eventId = id;
    envelope.observedAt = observedAt;
    envelope.toolUseId = "tool";
    return envelope;
}

class EventSpoolTest : public ::testing::Test {
protected:
    // Writes straight to the folder, past the spool writer, so tests can plant files the writer
    // would not produce.
    void put(const std::string& name, const std::string& text) { std::ofstream(spool / name) << text; }
    // Without a name the file is called after the event id, as the reader requires, so the
    // envelope must then have an id. Passing a name creates a deliberate mismatch.
    void put(const CodexEventEnvelope& envelope, std::string name = {}) {
        put(name.empty() ? *envelope.eventId + ".json" : name, toJson(envelope).dump());
    }
    std::vector<std::string> readIds(const std::set<std::string>& excluding = {}) {
        std::vector<std::string> ids;
        for (const auto& envelope : readSpooledEvents(spool.string(), kNow, excluding))
            ids.push_back(*envelope.eventId);
        return ids;
    }

    testing::TemporaryHome home;
    // Initialised from the member above it, so the two must stay in this order.
    fs::path spool = home / "spool";
    void SetUp() override { fs::create_directories(spool); }
};

TEST_F(EventSpoolTest, readerOrdersByObservedTimeAndMarksClaudeCode) {
    put(decision(eventId(1), kNow - 1));
    put(decision(eventId(2), kNow - 3));
    put(decision(eventId(3), kNow - 2));
    put(decision(eventId(4), kNow - 2));
    const auto envelopes = readSpooledEvents(spool.string(), kNow, {});
    ASSERT_EQ(envelopes.size(), 4u);
    EXPECT_EQ(*envelopes[0].eventId, eventId(2));
    EXPECT_EQ(*envelopes[1].eventId, eventId(3));  // equal times keep file-name order
    EXPECT_EQ(*envelopes[2].eventId, eventId(4));
    EXPECT_EQ(*envelopes[3].eventId, eventId(1));
    for (const auto& envelope : envelopes) EXPECT_EQ(envelope.agentKind, AgentKind::claudeCode);
    // Exclusion goes by event id and leaves the order of the remaining events alone.
    EXPECT_EQ(readIds({eventId(2), eventId(1)}), (std::vector{eventId(3), eventId(4)}));
    EXPECT_TRUE(readSpooledEvents((home / "missing").string(), kNow, {}).empty());
}

// Each file differs from an acceptable one in a single respect, and the accepted ones sit right at
// a limit. A rule that stopped working would let an extra id into the final list.
TEST_F(EventSpoolTest, readerSkipsFilesThatBreakARule) {
    // Trailing spaces are legal after a JSON value, so padding changes the size and nothing else:
    // 16384 bytes are still read, 16385 are not.
    const auto padded = [](const CodexEventEnvelope& envelope, std::size_t size) {
        auto text = toJson(envelope).dump();
        text.resize(size, ' ');
        return text;
    };
    put(eventId(1) + ".json", padded(decision(eventId(1), kNow), 16384));
    put(eventId(2) + ".json", padded(decision(eventId(2), kNow), 16385));
    // The clock may be up to 5 seconds behind the event, with 5 itself allowed. At the other end
    // an age of 86400 seconds is already too old, while 86399.5 still passes.
    put(decision(eventId(3), kNow + 5));
    put(decision(eventId(4), kNow + 5.001));
    put(decision(eventId(5), kNow - 86399.5));
    put(decision(eventId(6), kNow - 86400));
    put(decision(eventId(7, 'b'), kNow), eventId(7, 'B') + ".json");  // name in another case
    put(decision(eventId(8), kNow), eventId(9) + ".json");            // another id
    put(decision(eventId(10), kNow), eventId(10) + ".extra.json");    // extra suffix
    put(decision(eventId(11), kNow), eventId(11) + ".JSON");          // extension must be exactly "json"
    auto noTime = decision(eventId(12), kNow);
    noTime.observedAt.reset();
    put(noTime);
    put(eventId(13) + ".json", "{\"hook_event_name\":\"Stop\"");
    fs::create_directory(spool / (eventId(14) + ".json"));
    put(decision(eventId(15), kNow), "." + eventId(15) + ".json");  // hidden: never listed
    fs::create_directories(home / "elsewhere");
    std::ofstream(home / "elsewhere" / (eventId(16) + ".json")) << toJson(decision(eventId(16), kNow)).dump();
    // The link's name and its target's content are both valid, so only the check for a regular
    // file inside the spool can turn it away.
    fs::create_symlink(home / "elsewhere" / (eventId(16) + ".json"), spool / (eventId(16) + ".json"));

    // Sorted by time, not by number: event 5 is almost a day old, event 1 is at the current time
    // and event 3 lies 5 seconds ahead.
    EXPECT_EQ(readIds(), (std::vector{eventId(5), eventId(1), eventId(3)}));
}

// The limit concerns the number of files, not of usable events: excluded ids count towards it, and
// so does a .json file whose name is no event id. Going over it yields an empty result rather than
// the first 1024.
TEST_F(EventSpoolTest, moreThan1024JsonFilesYieldNothing) {
    std::set<std::string> excluded;
    for (int i = 0; i < 1024; ++i) {
        put(decision(eventId(i), kNow));
        excluded.insert(eventId(i));
    }
    put(".hidden.json", "{}");  // hidden files do not count
    excluded.erase(eventId(0));
    EXPECT_EQ(readIds(excluded), std::vector{eventId(0)});
    // This is file 1025, and the one event that was readable a moment ago is now withheld as well.
    put("stray.json", "{}");
    EXPECT_TRUE(readIds(excluded).empty());
}

TEST_F(EventSpoolTest, writerIgnoresEnvelopesWithoutASpoolId) {
    const auto folder = home / "new" / "events";
    // One id is a character short, one a character long, and one has the right length but contains
    // 'g', which is not a hex digit.
    for (const std::string& id : {eventId(1).substr(1), eventId(1) + "0", eventId(1).replace(0, 1, "g")}) {
        // Skipping such an envelope is reported as success, so callers cannot read true as proof
        // that a file was written.
        EXPECT_TRUE(writeSpooledEvent(decision(id, kNow), folder.string())) << id;
    }
    auto noId = decision(eventId(1), kNow);
    noId.eventId.reset();
    EXPECT_TRUE(writeSpooledEvent(noId, folder.string()));
    // Checks the parent, which shows that the id is tested before any folder is created.
    EXPECT_FALSE(fs::exists(home / "new"));
}

TEST_F(EventSpoolTest, writerCreatesPrivateFilesThatTheReaderAccepts) {
    const auto folder = home / "hooks" / "events";
    auto envelope = decision(eventId(1, 'F'), kNow - 10);
    // The file does not carry the agent kind and the reader sets Claude Code, so this makes the
    // comparison at the end hold.
    envelope.agentKind = AgentKind::claudeCode;
    ASSERT_TRUE(writeSpooledEvent(envelope, folder.string()));
    struct stat file {
    }, directory{};
    ASSERT_EQ(::stat((folder / (eventId(1, 'F') + ".json")).c_str(), &file), 0);
    ASSERT_EQ(::stat(folder.c_str(), &directory), 0);
    // The mask removes the file-type bits. Only the owner may read or write the file, and only the
    // owner may enter the folder.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(directory.st_mode & 0777, 0700u);
    const auto back = readSpooledEvents(folder.string(), kNow, {});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], envelope);
}

TEST_F(EventSpoolTest, the513thWriteRemovesOnlyTheOldestSpoolFile) {
    std::ofstream(spool / "notes.json") << "{}";
    std::ofstream(spool / (eventId(1) + ".json.bak")) << "{}";
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(writeSpooledEvent(decision(eventId(i), kNow), spool.string()));
    // Distinct modification times; the oldest is not the first name.
    for (int i = 0; i < 512; ++i) {
        // The times rise with the number except for 300, which gets one second less than the base
        // and so is older than number 0. Access times are left untouched.
        const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000 + (i == 300 ? -1 : i), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (spool / (eventId(i) + ".json")).c_str(), times, 0), 0);
    }
    // Makes the unrelated file by far the oldest, so a writer that picked the oldest file without
    // looking at its name would delete this one.
    const timespec ancient[2] = {{0, UTIME_OMIT}, {1, 0}};
    ::utimensat(AT_FDCWD, (spool / "notes.json").c_str(), ancient, 0);

    ASSERT_TRUE(writeSpooledEvent(decision(eventId(512), kNow), spool.string()));
    EXPECT_FALSE(fs::exists(spool / (eventId(300) + ".json")));
    std::size_t spoolFiles = 0;
    for (const auto& entry : fs::directory_iterator(spool)) {
        // Adds 1 for each name that is a spool id with the .json extension. The .json.bak file has
        // .bak as its extension and stays out of the count.
        spoolFiles += isSpoolEventId(entry.path().stem().string()) && entry.path().extension() == ".json";
    }
    EXPECT_EQ(spoolFiles, 512u);
    EXPECT_TRUE(fs::exists(spool / "notes.json"));
    EXPECT_TRUE(fs::exists(spool / (eventId(1) + ".json.bak")));
    EXPECT_TRUE(fs::exists(spool / (eventId(512) + ".json")));
}

}  // namespace
}  // namespace quorvin::activity
