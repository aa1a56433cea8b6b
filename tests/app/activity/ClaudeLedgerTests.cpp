// The Claude Code order gate, the session ledger's rules, and its file on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/activity/ClaudeSessionLedgerStore.h"
#include "tests/common/TemporaryHome.h"

namespace quorvin::activity {
namespace {

// A fixed clock handed to the gate and the ledger, so ages are exact and no test depends on the
// real time. A double near this value still resolves less than a microsecond, so the 0.001 s steps
// at the window's edges are real differences.
constexpr double kNow = 1'760'000'000;
using E = CodexHookEvent;
using W = WorkflowState;

// The id and the time are optional because the gate treats an event lacking either one differently
// from a complete one.
CodexEventEnvelope envelope(E name, std::optional<std::string> eventId, std::optional<double> observedAt,
                            const std::string& session = "s") {
    CodexEventEnvelope result{.hookEventName = name, .sessionId = session};
    result.eventId = std::move(eventId);
    result.observedAt = observedAt;
    result.agentKind = AgentKind::claudeCode;
    return result;
}

TEST(ClaudeEventOrderGateTest, timeWindow) {
    const std::pair<double, bool> cases[] = {
        {kNow + 5, true},      {kNow + 5.001, false}, {kNow - 86399.999, true},
        {kNow - 86400, false}, {std::nan(""), false},
    };
    for (const auto& [observedAt, admitted] : cases) {
        // A new gate for each case, since all of them use the id "e" and a shared gate could
        // refuse a later one as a duplicate.
        ClaudeEventOrderGate gate;
        EXPECT_EQ(gate.admit(envelope(E::permissionRequest, "e", observedAt), kNow), admitted)
            << observedAt - kNow;
    }
}

// One gate runs through all the steps, so their order matters: the admitted stop at kNow - 10 sets
// the boundary for session "s" that the later events are measured against.
TEST(ClaudeEventOrderGateTest, duplicatesAndBoundaries) {
    ClaudeEventOrderGate gate;
    // Without an event id or time the gate admits everything and remembers nothing.
    EXPECT_TRUE(gate.admit(envelope(E::stop, std::nullopt, kNow), kNow));
    EXPECT_TRUE(gate.admit(envelope(E::stop, std::nullopt, kNow), kNow));
    EXPECT_TRUE(gate.admit(envelope(E::stop, "no-time", std::nullopt), kNow));
    EXPECT_TRUE(gate.seen().empty() && gate.boundaries().empty());

    EXPECT_TRUE(gate.admit(envelope(E::stop, "stop", kNow - 10), kNow));
    EXPECT_FALSE(gate.admit(envelope(E::stop, "stop", kNow - 10), kNow));               // duplicate
    EXPECT_FALSE(gate.admit(envelope(E::permissionRequest, "late", kNow - 11), kNow));  // before the boundary
    // At kNow - 9 this event lies after the boundary, so only its id, remembered from the refusal
    // just above, can refuse it.
    EXPECT_FALSE(
        gate.admit(envelope(E::permissionRequest, "late", kNow - 9), kNow));  // recorded as seen anyway
    EXPECT_TRUE(gate.admit(envelope(E::permissionRequest, "at", kNow - 10), kNow));  // at the boundary
    EXPECT_EQ(gate.boundaries().at("s"), kNow - 10);                                 // not moved by it
    // Earlier than the boundary of "s", yet admitted, because boundaries are kept for each session
    // separately.
    EXPECT_TRUE(gate.admit(envelope(E::permissionRequest, "other", kNow - 20, "t"), kNow));  // other session
}

// The gate remembers at most 1024 event ids and 512 session boundaries; one more of either pushes
// out the oldest.
TEST(ClaudeEventOrderGateTest, limitsDropTheOldestEntries) {
    ClaudeEventOrderGate gate;
    // Times rise with i, from kNow - 2000 to kNow - 977, so "e0" is the oldest both by time and by
    // arrival, and all lie well inside the one-day window.
    for (int i = 0; i < 1024; ++i) {
        ASSERT_TRUE(
            gate.admit(envelope(E::postToolUse, "e" + std::to_string(i), kNow - 2000 + i, "x"), kNow));
    }
    EXPECT_TRUE(gate.admit(envelope(E::postToolUse, "newest", kNow, "x"), kNow));
    EXPECT_EQ(gate.seen().size(), 1024u);
    EXPECT_FALSE(gate.seen().contains("e0"));
    // Only one entry made room: "e1", the next oldest, is still there.
    EXPECT_TRUE(gate.seen().contains("e1"));

    // Each event starts a different session and so adds a boundary of its own; "s0" at kNow - 1000
    // is the oldest when the 513th arrives.
    for (int i = 0; i < 512; ++i) {
        gate.admit(
            envelope(E::sessionStart, "b" + std::to_string(i), kNow - 1000 + i, "s" + std::to_string(i)),
            kNow);
    }
    EXPECT_TRUE(gate.admit(envelope(E::sessionStart, "b-new", kNow, "new"), kNow));
    EXPECT_EQ(gate.boundaries().size(), 512u);
    EXPECT_FALSE(gate.boundaries().contains("s0"));
    EXPECT_TRUE(gate.boundaries().contains("new"));
}

// The values are given by position and the two sets look alike, so a change to the order of the
// members must be followed here. Both sets are filled so that the restore test can tell a kept set
// from a dropped one.
CodexSessionState claudeRecord(const std::string& id, W state) {
    return {id,
            "/dev/pts/1",
            state,
            AgentKind::claudeCode,
            std::set<std::string>{"t"},
            std::set<std::string>{"q"},
            "com.mitchellh.ghostty"};
}

// record() brings the ledger in line with the whole session map: a session missing from the map
// loses its entry, a changed or touched one gets the new time, and the rest keep their old time so
// that they go on ageing.
TEST(ClaudeSessionLedgerTest, recordRenewsOnlyChangedOrTouchedSessions) {
    ClaudeSessionLedger ledger;
    std::map<std::string, CodexSessionState> sessions{
        {"a", claudeRecord("a", W::aiWorking)},
        {"b", claudeRecord("b", W::aiWorking)},
        {"c", {"c", {}, W::aiWorking, AgentKind::codex, {}, {}, {}}}};
    ledger.record(sessions, "a", 100);
    EXPECT_EQ(ledger.entries.size(), 2u);  // a Codex record never gets an entry

    ledger.record(sessions, "a", 200);
    EXPECT_EQ(ledger.entries.at("a").updatedAt, 200);  // touched, unchanged
    EXPECT_EQ(ledger.entries.at("b").updatedAt, 100);  // neither

    // No session is named as touched this time, so the changed state alone must renew "b", while
    // "a" goes because it left the map.
    sessions["b"].workflowState = W::handoffToHuman;
    sessions.erase("a");
    ledger.record(sessions, std::nullopt, 300);
    EXPECT_FALSE(ledger.entries.contains("a"));
    EXPECT_EQ(ledger.entries.at("b").updatedAt, 300);
}

// The age is in seconds before kNow, and a negative one means a time stamp in the future. Where
// restoredAs is nullopt the two keeps flags are not checked, but expired is.
struct RestoreCase {
    const char* name;
    W stored;
    double age;
    std::optional<W> restoredAs;  // nullopt: not restored
    bool keepsTools, keepsQuestions, expired;
};

class LedgerRestoreTest : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(LedgerRestoreTest, restoresAndExpiresByAge) {
    const auto& c = GetParam();
    ClaudeSessionLedger ledger;
    ledger.entries["s"] = {claudeRecord("s", c.stored), kNow - c.age};
    const auto recent = ledger.recentSessions(kNow);
    // Checked before the early return, so that the cases which restore nothing still test the
    // expiry.
    EXPECT_EQ(ledger.isExpired("s", kNow), c.expired);
    if (!c.restoredAs) {
        EXPECT_TRUE(recent.empty());
        return;
    }
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].workflowState, *c.restoredAs);
    EXPECT_EQ(recent[0].pendingClaudeTools.has_value(), c.keepsTools);
    EXPECT_EQ(recent[0].pendingQuestions.has_value(), c.keepsQuestions);
    // The terminal survives even when the state has fallen back to unknown.
    EXPECT_EQ(recent[0].terminalSurfaceId, "/dev/pts/1");
}

// The time allowed depends on the stored state: a permission request holds at 1799 s and becomes
// unknown at 1800 s, while working has already become unknown at 600 s. An expired entry loses
// both sets but is still restored as unknown, until at 86400 s it is not restored at all.
INSTANTIATE_TEST_SUITE_P(
    Table, LedgerRestoreTest,
    ::testing::Values(
        RestoreCase{"permissionAfter1000s", W::needsPermission, 1000, W::needsPermission, true, true, false},
        RestoreCase{"permissionAt1799s", W::needsPermission, 1799, W::needsPermission, true, true, false},
        RestoreCase{"permissionAt1800s", W::needsPermission, 1800, W::unknown, false, false, true},
        RestoreCase{"workingAfter1000s", W::aiWorking, 1000, W::unknown, false, false, true},
        RestoreCase{"answerAt599s", W::needsAnswer, 599, W::needsAnswer, false, true, false},
        RestoreCase{"workingAt600s", W::aiWorking, 600, W::unknown, false, false, true},
        RestoreCase{"updatedNow", W::handoffToHuman, 0, W::handoffToHuman, false, false, false},
        RestoreCase{"aDayOld", W::needsPermission, 86400, std::nullopt, false, false, true},
        RestoreCase{"inTheFuture", W::aiWorking, -10, std::nullopt, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClaudeSessionLedgerTest, fileFormatUsesTheReferenceDateSortedKeysAndEscapedSlashes) {
    ClaudeSessionLedger ledger;
    // The ledger keeps Unix seconds, but the file counts from the start of 2001 (UTC), which is
    // 978307200, so this time must be written as 1000.5.
    ledger.entries["s/1"] = {claudeRecord("s/1", W::needsPermission), 978307200 + 1000.5};
    const auto text = encodeLedgerFile(ledger);
    EXPECT_EQ(text.find('/'), text.find("\\/") + 1);  // every slash is escaped
    const auto object = nlohmann::json::parse(text);
    EXPECT_EQ(object["entries"]["s/1"]["updatedAt"], 1000.5);
    // Optional parts that are not set are left out of the file altogether.
    EXPECT_FALSE(object.contains("eventOrder"));
    EXPECT_FALSE(object.contains("resolvedTools"));
    EXPECT_LT(text.find("\"agentKind\""), text.find("\"workflowState\""));
    // Plain slashes read back the same.
    std::string plain = text;
    // Erases only the backslash of each pair and leaves the slash, giving the same JSON in its
    // unescaped spelling.
    for (std::size_t at; (at = plain.find("\\/")) != std::string::npos;) plain.erase(at, 1);
    EXPECT_EQ(decodeLedgerFile(plain), ledger);
    EXPECT_EQ(decodeLedgerFile(text), ledger);
}

// Starts from one readable file and spoils a single field at a time, so a case that is wrongly
// accepted points to the field responsible.
TEST(ClaudeSessionLedgerTest, anyBadFieldMakesTheWholeFileUnreadable) {
    const auto good =
        nlohmann::json::parse(R"({"entries":{"s":{"session":{"sessionID":"s","workflowState":"aiWorking",
        "agentKind":"claudeCode"},"updatedAt":5}},"eventOrder":{"boundaries":{"s":1.5},"seen":{"e":1}},
        "resolvedTools":{"s":["t1","t2"]}})");
    const auto ledger = ledgerFromJson(good);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->eventOrder->boundaries().at("s"), 1.5);
    EXPECT_EQ(ledger->resolvedTools->at("s").size(), 2u);
    // The 5 in the file plus 978307200.
    EXPECT_EQ(ledger->entries.at("s").updatedAt, 978307205);

    const std::pair<nlohmann::json::json_pointer, nlohmann::json> damage[] = {
        {"/entries/s/session/workflowState"_json_pointer, "busy"},
        {"/entries/s/session/agentKind"_json_pointer, "cursor"},
        {"/entries/s/updatedAt"_json_pointer, "5"},
        {"/eventOrder/seen/e"_json_pointer, "1"},
        {"/eventOrder/boundaries"_json_pointer, nlohmann::json::array()},
        {"/resolvedTools/s"_json_pointer, "t1"},
        {"/resolvedTools/s/0"_json_pointer, 1},
        {"/entries"_json_pointer, nlohmann::json::array()},
    };
    for (const auto& [pointer, value] : damage) {
        auto broken = good;
        broken[pointer] = value;
        EXPECT_FALSE(ledgerFromJson(broken)) << pointer.to_string();
    }
    // Keys that must be present. eventOrder may be missing as a whole, as shown below, but once it
    // is there it needs its "seen".
    for (const auto* key : {"/entries/s/session", "/entries/s/updatedAt", "/eventOrder/seen"}) {
        auto broken = good;
        const nlohmann::json::json_pointer pointer(key);
        // erase() takes a key and not a pointer, so the parent is looked up first and the last
        // part of the path is removed from it.
        broken[pointer.parent_pointer()].erase(pointer.back());
        EXPECT_FALSE(ledgerFromJson(broken)) << key;
    }
    auto minimal = good;
    minimal.erase("eventOrder");
    minimal.erase("resolvedTools");
    const auto bare = ledgerFromJson(minimal);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->eventOrder || bare->resolvedTools);
}

TEST(ClaudeSessionLedgerStoreTest, roundTripsThroughAPrivateFile) {
    // Declared before the store, so the store's path falls inside this home and the home outlives
    // the store.
    testing::TemporaryHome home;
    ClaudeSessionLedgerStore store;
    EXPECT_EQ(store.path(), (home / ".local/share/Velmoraine/claude-sessions.json").string());
    // No file yet is reported as missing, which callers can tell apart from the unreadable result
    // at the end.
    EXPECT_EQ(store.load().status, ClaudeSessionLedgerStore::LoadStatus::missing);

    ClaudeEventOrderGate gate;
    gate.admit(envelope(E::stop, "e1", kNow - 1), kNow);
    ClaudeSessionLedger ledger;
    // An age of 1000 s is below the 1800 s for a permission request, so recentSessions() further
    // down must give the record back whole, with both sets.
    ledger.record({{"s", claudeRecord("s", W::needsPermission)}}, "s", kNow - 1000);
    ledger.eventOrder = gate;
    ledger.resolvedTools = std::map<std::string, std::set<std::string>>{{"s", {"t9"}}};
    ASSERT_TRUE(store.save(ledger));

    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(store.path().c_str(), &file), 0);
    ASSERT_EQ(::stat((home / ".local/share/Velmoraine").c_str(), &folder), 0);
    // The mask leaves only the permission bits: the owner alone may read and write the file, and
    // only the owner may enter the folder.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const auto loaded = store.load();
    ASSERT_EQ(loaded.status, ClaudeSessionLedgerStore::LoadStatus::loaded);
    EXPECT_EQ(loaded.ledger, ledger);
    const auto recent = loaded.ledger.recentSessions(kNow);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0], claudeRecord("s", W::needsPermission));

    // This is valid JSON, but the session has no fields and the entry no time, so it is the
    // ledger's own rules that reject it. Nothing of it may reach the returned ledger.
    std::ofstream(store.path(), std::ios::trunc) << R"({"entries":{"s":{"session":{}}}})";
    const auto broken = store.load();
    EXPECT_EQ(broken.status, ClaudeSessionLedgerStore::LoadStatus::unreadable);
    EXPECT_TRUE(broken.ledger.entries.empty());
}

}  // namespace
}  // namespace quorvin::activity
