// Cursor hook records folded into turn states, and the memory that announces each finished turn once.
#include <gtest/gtest.h>

#include "app/activity/CursorCompletionMemory.h"
#include "app/activity/EditorEventRelayPolicy.h"
#include "tests/app/activity/HookTestIds.h"

namespace quorvin::activity {
namespace {

using namespace quorvin::testing;
// Evaluation time in milliseconds that the tests pass in place of a real clock. The fold cases use
// times in the hundreds, so a prompt at 400 still counts as working at 1,000,000: folding drops no
// turn for its age, while the completion memory below works with a window of 5000.
constexpr double kNow = 1'000'000;

// The braces fill the record by position: schema, event, session, turn, status, observed time,
// host id. A prompt carries no status, hence the empty optional.
EditorEventRelayRecord prompt(const std::string& session, const std::string& turn, double at) {
    return {1, "beforeSubmitPrompt", session, turn, std::nullopt, at, 42};
}
// Status is a parameter because it decides the phase: completed, error and aborted map to
// completed, failed and cancelled, and an absent status gives unknown.
EditorEventRelayRecord stop(const std::string& session, const std::string& turn, double at,
                            std::optional<std::string> status) {
    return {1, "stop", session, turn, std::move(status), at, 42};
}
// The record names no turn, so it bears on the whole session and is weighed against the session's
// latest prompt.
EditorEventRelayRecord sessionEnd(const std::string& session, double at) {
    return {1, "sessionEnd", session, std::nullopt, std::nullopt, at, 42};
}

// The JSON null for session and a missing key both decode to an empty optional, and encoding
// leaves the key out instead of writing null.
TEST(EditorEventRelayRecordTest, decodesRequiredAndOptionalKeys) {
    const auto record = editorEventRelayRecordFromJsonText(
        R"({"schema":1,"event":"stop","session":null,"turn":"t","status":"completed","observedAt":12.5,"hostPID":77})");
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (EditorEventRelayRecord{1, "stop", std::nullopt, "t", "completed", 12.5, 77}));
    EXPECT_EQ(editorEventRelayRecordFromJson(toJson(*record)), record);
    EXPECT_FALSE(toJson(*record).contains("session"));
    // Integer fields accept a float with a whole value, so 1.0 reads as schema 1, while 1.5 in the
    // list below is refused. Session, turn and status may be missing altogether.
    const auto wholeFloats =
        editorEventRelayRecordFromJsonText(R"({"schema":1.0,"event":"stop","observedAt":1,"hostPID":7.0})");
    ASSERT_TRUE(wholeFloats);
    EXPECT_EQ(wholeFloats->schema, 1);
    EXPECT_EQ(wholeFloats->hostPid, 7);

    // One fault is enough to refuse the whole text, even in an optional key: a bad host id or turn
    // is not dropped to save the rest. The id 2147483648 is one above the largest signed 32-bit
    // value.
    for (const char* text : {
             R"({"event":"stop","observedAt":1})",                                  // no schema
             R"({"schema":1,"observedAt":1})",                                      // no event
             R"({"schema":1,"event":"stop"})",                                      // no time
             R"({"schema":1.5,"event":"stop","observedAt":1})",                     // fractional schema
             R"({"schema":"1","event":"stop","observedAt":1})",                     // schema as text
             R"({"schema":1,"event":"stop","observedAt":"1"})",                     // time as text
             R"({"schema":1,"event":"stop","observedAt":1,"hostPID":2147483648})",  // beyond 32 bits
             R"({"schema":1,"event":"stop","observedAt":1,"hostPID":7.5})",         // fractional id
             R"({"schema":1e30,"event":"stop","observedAt":1})",                    // beyond 64 bits
             R"({"schema":1,"event":"stop","observedAt":1,"turn":5})",              // turn not text
         }) {
        EXPECT_FALSE(editorEventRelayRecordFromJsonText(text)) << text;
    }
}

// Expected states are compared as a vector, so their order matters as well as their content.
struct FoldCase {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // free of spaces and punctuation.
    const char* name;
    std::vector<EditorEventRelayRecord> records;
    std::vector<CursorTurnState> expected;
};

class TurnFoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(TurnFoldTest, givesTheLatestTurnOfEachSession) {
    // The second argument says whether the input was healthy; with false the result would be empty
    // whatever the records hold.
    EXPECT_EQ(EditorEventRelayPolicy::turnStates(GetParam().records, true, kNow), GetParam().expected);
}

using P = CursorTurnPhase;
// Each session yields one state, taken from its latest prompt. Stops at 950 (completed) and 900
// (error) disagree, so the phase is unknown at the earlier time, 900. A stop at 300 before a
// prompt at 400 also gives unknown, at 300. A session end counts from the prompt's own
// millisecond: 400 against 400 gives unknown, 399 leaves the turn working. Two turns prompted at
// 400 leave no latest one, so kTurn1 is reported as unknown at 400 and its stop at 500 is not
// used. A session without a prompt yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, TurnFoldTest,
    ::testing::Values(FoldCase{"promptOnlyIsWorkingFromTheEarlierPrompt",
                               {prompt(kSessionA, kTurn1, 500), prompt(kSessionA, kTurn1, 400)},
                               {{kSessionA, kTurn1, P::working, 400}}},
                      FoldCase{"completedAtStopTime",
                               {prompt(kSessionA, kTurn1, 400), stop(kSessionA, kTurn1, 900, "completed")},
                               {{kSessionA, kTurn1, P::completed, 900}}},
                      FoldCase{"stopAtThePromptMillisecondCounts",
                               {prompt(kSessionA, kTurn1, 400), stop(kSessionA, kTurn1, 400, "error")},
                               {{kSessionA, kTurn1, P::failed, 400}}},
                      FoldCase{"aborted",
                               {prompt(kSessionA, kTurn1, 400), stop(kSessionA, kTurn1, 900, "aborted")},
                               {{kSessionA, kTurn1, P::cancelled, 900}}},
                      FoldCase{"stopWithoutStatus",
                               {prompt(kSessionA, kTurn1, 400), stop(kSessionA, kTurn1, 900, std::nullopt)},
                               {{kSessionA, kTurn1, P::unknown, 900}}},
                      FoldCase{"mixedStatusesTakeTheFirstStopTime",
                               {prompt(kSessionA, kTurn1, 400), stop(kSessionA, kTurn1, 950, "completed"),
                                stop(kSessionA, kTurn1, 900, "error")},
                               {{kSessionA, kTurn1, P::unknown, 900}}},
                      FoldCase{"stopBeforeThePrompt",
                               {stop(kSessionA, kTurn1, 300, "completed"), prompt(kSessionA, kTurn1, 400)},
                               {{kSessionA, kTurn1, P::unknown, 300}}},
                      FoldCase{"endAtThePromptMillisecond",
                               {prompt(kSessionA, kTurn1, 400), sessionEnd(kSessionA, 400)},
                               {{kSessionA, kTurn1, P::unknown, 400}}},
                      FoldCase{"endBeforeThePromptDoesNotCount",
                               {sessionEnd(kSessionA, 399), prompt(kSessionA, kTurn1, 400)},
                               {{kSessionA, kTurn1, P::working, 400}}},
                      FoldCase{"tiedPromptsReportTheSmallerTurnAsUnknown",
                               {prompt(kSessionA, kTurn2, 400), prompt(kSessionA, kTurn1, 400),
                                stop(kSessionA, kTurn1, 500, "completed")},
                               {{kSessionA, kTurn1, P::unknown, 400}}},
                      FoldCase{"onlyTheLatestTurnAndSessionsSorted",
                               {prompt(kSessionB, kTurn1, 100), prompt(kSessionA, kTurn1, 100),
                                stop(kSessionA, kTurn1, 150, "completed"), prompt(kSessionA, kTurn2, 200)},
                               {{kSessionA, kTurn2, P::working, 200}, {kSessionB, kTurn1, P::working, 100}}},
                      FoldCase{"stopsOnlyOrEndOnlyYieldNothing",
                               {stop(kSessionA, kTurn1, 100, "completed"),
                                sessionEnd(kSessionB, 100),
                                {1, "sessionStart", kSessionB, std::nullopt, std::nullopt, 100, 42}},
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A bad record is not skipped: the good session A turn disappears with it, so callers get either a
// full result or none.
TEST(EditorEventRelayPolicyTest, oneMalformedRecordEmptiesTheWholeResult) {
    const std::vector<EditorEventRelayRecord> valid{prompt(kSessionA, kTurn1, 100)};
    ASSERT_EQ(EditorEventRelayPolicy::turnStates(valid, true, kNow).size(), 1u);
    // Each entry departs from a valid record in one way. Ids must be 24 characters of lower-case
    // hex, and a time may not be negative, non-finite or later than the evaluation time, not even
    // by 1 ms.
    std::vector<EditorEventRelayRecord> bad{
        {2, "beforeSubmitPrompt", kSessionB, kTurn1, std::nullopt, 100, 1},                   // schema 2
        {1, "beforeSubmitPrompt", std::nullopt, kTurn1, std::nullopt, 100, 1},                // no session
        {1, "beforeSubmitPrompt", kSessionB.substr(1), kTurn1, std::nullopt, 100, 1},         // 23 characters
        {1, "beforeSubmitPrompt", "Abbbbbbbbbbbbbbbbbbbbbbb", kTurn1, std::nullopt, 100, 1},  // upper case
        {1, "beforeSubmitPrompt", kSessionB, kTurn1, std::nullopt, -1, 1},                    // negative time
        {1, "beforeSubmitPrompt", kSessionB, kTurn1, std::nullopt, kNow + 1, 1},              // future time
        {1, "stop", kSessionB, std::nullopt, "completed", 100, 1},              // stop without turn
        {1, "afterAgentResponse", kSessionB, kTurn1, std::nullopt, 100, 1},     // other event
        {1, "sessionStart", kSessionB, kTurn1, std::nullopt, std::nan(""), 1},  // non-finite time
    };
    // Every bad record is tried alone, after a good one, so an entry cannot pass because of its
    // neighbour and a state already gathered must still be given up.
    for (const auto& record : bad) {
        auto records = valid;
        records.push_back(record);
        EXPECT_TRUE(EditorEventRelayPolicy::turnStates(records, true, kNow).empty()) << toJson(record).dump();
    }
    // Unhealthy input and a non-finite evaluation time also empty the result, though the records
    // are the ones accepted above.
    EXPECT_TRUE(EditorEventRelayPolicy::turnStates(valid, false, kNow).empty());
    EXPECT_TRUE(EditorEventRelayPolicy::turnStates(valid, true, std::nan("")).empty());
}

// The limit counts records before folding. All 4096 are the same prompt and fold to one state, yet
// one more duplicate is enough to empty the result.
TEST(EditorEventRelayPolicyTest, foldsUpTo4096Records) {
    std::vector<EditorEventRelayRecord> records(4096, prompt(kSessionA, kTurn1, 100));
    EXPECT_EQ(EditorEventRelayPolicy::turnStates(records, true, kNow).size(), 1u);
    records.push_back(prompt(kSessionA, kTurn1, 100));
    EXPECT_TRUE(EditorEventRelayPolicy::turnStates(records, true, kNow).empty());
}

TEST(CursorCompletionMemoryTest, firstHealthyPassOnlyPrimesThenEachTurnAnnouncesOnce) {
    CursorCompletionMemory memory;
    // At 1000 ms old this turn is well inside the announcing window, so only the unprimed memory
    // keeps it silent.
    const CursorTurnState old{kSessionA, kTurn1, P::completed, kNow - 1000};
    EXPECT_TRUE(memory.newlyFinishedTurns({old}, true, kNow).empty());

    const CursorTurnState fresh{kSessionB, kTurn1, P::failed, kNow + 500};
    const CursorTurnState cancelled{kSessionB, kTurn2, P::cancelled, kNow + 500};
    // A working turn is neither announced nor remembered, which leaves its key free for the time
    // it finishes.
    const CursorTurnState working{kSessionA, kTurn2, P::working, kNow + 500};
    // Of the four turns, old was learned while priming, cancelled is stored without being
    // announced, and working has not finished. That leaves fresh, now 1000 ms old.
    EXPECT_EQ(memory.newlyFinishedTurns({old, fresh, cancelled, working}, true, kNow + 1500),
              std::vector<CursorTurnState>{fresh});
    // Passing fresh alone does not make the memory forget the others; a key leaves when it
    // expires, not when its turn is missing from a list.
    EXPECT_TRUE(memory.newlyFinishedTurns({fresh}, true, kNow + 2000).empty());
    EXPECT_EQ(memory.rememberedCount(), 3u);  // old, fresh, and the cancelled turn

    // An unhealthy pass unprimes: the next healthy one learns a new turn without announcing it.
    EXPECT_TRUE(memory.newlyFinishedTurns({}, false, kNow + 2000).empty());
    // Only 100 ms old at the next pass and not seen as finished before, so a memory that was still
    // primed would announce it.
    const CursorTurnState later{kSessionA, kTurn2, P::completed, kNow + 1900};
    EXPECT_TRUE(memory.newlyFinishedTurns({later}, true, kNow + 2000).empty());
    EXPECT_TRUE(memory.primed());
}

TEST(CursorCompletionMemoryTest, turnsFiveSecondsOldOrFromTheFutureAreNeverAnnounced) {
    CursorCompletionMemory memory;
    // An empty healthy pass is enough to prime. Without it the next call would return nothing for
    // that reason, and the time limits would go untested.
    memory.newlyFinishedTurns({}, true, kNow);
    // Both limits exclude the turn: an age of exactly 5000 ms is too old, and a change 1 ms ahead
    // of the clock is not accepted.
    EXPECT_TRUE(memory
                    .newlyFinishedTurns({{kSessionA, kTurn1, P::completed, kNow - 5000},
                                         {kSessionA, kTurn2, P::completed, kNow + 1}},
                                        true, kNow)
                    .empty());
    // One millisecond younger is announced, although the same turn was turned down for its age in
    // the call before.
    EXPECT_EQ(memory.newlyFinishedTurns({{kSessionA, kTurn1, P::completed, kNow - 4999}}, true, kNow).size(),
              1u);
}

TEST(CursorCompletionMemoryTest, keysExpireAndCapacityStopsRemembering) {
    CursorCompletionMemory memory;
    memory.newlyFinishedTurns({}, true, kNow);
    // Changed at kNow - 100, so its key lives until kNow + 4900, the moment used for the expiry
    // check below.
    const CursorTurnState turn{kSessionA, kTurn1, P::completed, kNow - 100};
    ASSERT_EQ(memory.newlyFinishedTurns({turn}, true, kNow).size(), 1u);
    // Expired at changedAt + 5000: the key is dropped, and the turn is by then too old to announce.
    EXPECT_TRUE(memory.newlyFinishedTurns({turn}, true, kNow + 4900).empty());
    // The expired turn was in the list just passed, so zero also shows that it is not stored
    // again.
    EXPECT_EQ(memory.rememberedCount(), 0u);

    // The ids are plain numbers, not 24 hex characters: the memory takes turn ids as given and
    // leaves their form to the fold.
    std::vector<CursorTurnState> many;
    for (int i = 0; i < 4097; ++i) {
        many.push_back({kSessionA, std::to_string(i), P::completed, kNow});
    }
    // The turn beyond capacity is neither stored nor announced. Announcing it without a key would
    // repeat it on the next pass, as nothing would mark it as told. The clock also steps back from
    // kNow + 4900 here, which works because the memory uses the time it is given.
    EXPECT_EQ(memory.newlyFinishedTurns(many, true, kNow).size(), 4096u);
    EXPECT_EQ(memory.rememberedCount(), 4096u);
}

}  // namespace
}  // namespace quorvin::activity
