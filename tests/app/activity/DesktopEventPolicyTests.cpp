// The desktop plugin's events reduced to working sessions, permission waits, status text and cues.
#include <gtest/gtest.h>

#include "app/activity/DesktopCueMemory.h"
#include "app/activity/DesktopExperimentPolicy.h"
#include "tests/app/activity/HookTestIds.h"

namespace quorvin::activity {
namespace {

using namespace quorvin::testing;
// Process id that the helper below puts in its events; turn keys start with it.
constexpr std::int32_t kHost = 4242;
// Evaluation time in milliseconds. Prompts at 100 or 200 still count as working, so evaluation
// sets no age limit, while the cue memory's limit is 5000 ms.
constexpr double kNow = 10'000'000;
// Events from a host outside this set do not count, so a session cannot go on working after its
// desktop process is gone.
const std::set<std::int32_t> kLive{kHost};

// Fills the event by position: origin, name, session, turn, host, time, call. The reason, which
// comes last, stays empty. Turn has no default, so a test that wants an event without one must say
// so.
DesktopExperimentEvent desktop(const std::string& name, const std::string& session,
                               std::optional<std::string> turn, double at,
                               std::optional<std::string> call = std::nullopt) {
    return {std::string(kDesktopCandidateOrigin), name, session, std::move(turn), kHost, at, std::move(call)};
}

// Rebuilds the status text with its count, which has to match the policy's text byte for byte. The
// texts without a count come from the policy's own constants.
std::string working(int count) {
    return "桌面工作中：" + std::to_string(count) + " · 事件推断";
}

// Same form as the entries in the waiting set, for example 4242:session:turn. With the host in
// front, equal ids from two processes would stay two entries.
std::string turnKey(const std::string& session, const std::string& turn) {
    return std::to_string(kHost) + ":" + session + ":" + turn;
}

// The unknown key x is ignored and a null turn becomes an empty optional, so newer senders can add
// keys without breaking the decoder.
TEST(DesktopExperimentEventTest, codecKeepsOptionalsApartAndRefusesWrongTypes) {
    const auto event = desktopExperimentEventFromJsonText(
        R"({"origin":"desktop_candidate","event":"QuestionAsked","session":"s","turn":null,"hostPID":7,"observedAt":5,"call":"c","reason":"r","x":1})");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (DesktopExperimentEvent{"desktop_candidate", "QuestionAsked", "s", std::nullopt, 7, 5,
                                              "c", "r"}));
    EXPECT_EQ(desktopExperimentEventFromJson(toJson(*event)), event);
    // A gap record carries only origin, event and time. Its empty optionals are left out of the
    // JSON, not written as null.
    EXPECT_EQ(toJson(journalGapRecord(9)),
              (nlohmann::json{{"origin", "unknown"}, {"event", "JournalGap"}, {"observedAt", 9.0}}));
    // The first three texts each lack one required key: origin, event, then time. The last two
    // show that an optional key with a wrong type refuses the whole event.
    for (const char* text :
         {R"({"event":"Stop","observedAt":1})", R"({"origin":"x","observedAt":1})",
          R"({"origin":"x","event":"Stop"})", R"({"origin":"x","event":"Stop","observedAt":1,"hostPID":1.5})",
          R"({"origin":"x","event":"Stop","observedAt":1,"reason":3})"}) {
        EXPECT_FALSE(desktopExperimentEventFromJsonText(text)) << text;
    }
}

// One input list with the three parts of the result that evaluation must give for it.
struct EvaluateCase {
    const char* name;
    std::vector<DesktopExperimentEvent> events;
    // Counts sessions, not turns or events. A session waiting for permission is left out, so it is
    // not shown in both places.
    int working;
    // Holds keys in the form built by turnKey, one for each turn waiting for permission.
    std::set<std::string> waiting;
    // While any session works, the text gives the count. Waiting for permission shows only at a
    // count of zero, and idle differs from no turns in that a turn was seen and has ended.
    std::string status;
};

class EvaluateTest : public ::testing::TestWithParam<EvaluateCase> {};

TEST_P(EvaluateTest, reducesTheEvents) {
    const auto& c = GetParam();
    // Comparing the whole result at once catches a right count paired with a wrong text.
    EXPECT_EQ(DesktopExperimentPolicy::evaluate(c.events, true, kLive, kNow),
              (DesktopExperimentResult{c.working, c.waiting, c.status}));
}

// Host 99 is not in kLive, and 100 is the time. Apart from the host this is a prompt that would
// count as working.
const DesktopExperimentEvent kOtherHost{
    std::string(kDesktopCandidateOrigin), "UserPromptSubmit", kSessionA, kTurn1, 99, 100};

// Session A's permission request at 200 moves it to waiting, so only B is counted. An end counts
// from the prompt's own millisecond: PostToolUse at 100 ends a prompt at 100, SessionEnd at 99
// does not. A gap at 100 likewise hides a prompt at 100 but not one at 101. A malformed session
// works like a gap at its own time: at 500 it hides A's prompt at 100, while B's at 600 still
// counts, giving 1. A prompt may lie up to 1000 ms ahead of the clock; at 1001 it is unattributed.
INSTANTIATE_TEST_SUITE_P(
    Table, EvaluateTest,
    ::testing::Values(
        EvaluateCase{"empty", {}, 0, {}, std::string(DesktopExperimentPolicy::kStatusNoTurns)},
        EvaluateCase{"twoSessionsWork",
                     {desktop("UserPromptSubmit", kSessionA, kTurn1, 100),
                      desktop("UserPromptSubmit", kSessionB, kTurn1, 100)},
                     2,
                     {},
                     working(2)},
        EvaluateCase{"permissionMovesIntoWaiting",
                     {desktop("UserPromptSubmit", kSessionA, kTurn1, 100),
                      desktop("PermissionRequest", kSessionA, kTurn1, 200),
                      desktop("UserPromptSubmit", kSessionB, kTurn1, 100)},
                     1,
                     {turnKey(kSessionA, kTurn1)},
                     working(1)},
        EvaluateCase{"onlyWaiting",
                     {desktop("UserPromptSubmit", kSessionA, kTurn1, 100),
                      desktop("PermissionRequest", kSessionA, kTurn1, 200)},
                     0,
                     {turnKey(kSessionA, kTurn1)},
                     std::string(DesktopExperimentPolicy::kStatusWaitingPermission)},
        EvaluateCase{"interruptStops",
                     {desktop("UserPromptSubmit", kSessionA, kTurn1, 100),
                      desktop("PermissionRequest", kSessionA, kTurn1, 200),
                      desktop("Interrupt", kSessionA, kTurn1, 300)},
                     0,
                     {},
                     std::string(DesktopExperimentPolicy::kStatusIdle)},
        EvaluateCase{"postToolUseEndsTheSessionAtThePromptTime",
                     {desktop("UserPromptSubmit", kSessionA, kTurn1, 100),
                      desktop("PostToolUse", kSessionA, kTurn1, 100)},
                     0,
                     {},
                     std::string(DesktopExperimentPolicy::kStatusIdle)},
        EvaluateCase{"eventWithoutTurnEndsTheSession",
                     {desktop("UserPromptSubmit", kSessionA, kTurn1, 100),
                      desktop("Stop", kSessionA, std::nullopt, 150)},
                     0,
                     {},
                     std::string(DesktopExperimentPolicy::kStatusIdle)},
        EvaluateCase{"endBeforeThePromptDoesNotCount",
                     {desktop("SessionEnd", kSessionA, std::nullopt, 99),
                      desktop("UserPromptSubmit", kSessionA, kTurn1, 100)},
                     1,
                     {},
                     working(1)},
        EvaluateCase{
            "olderTurnNeverCountsOnceANewerPromptExists",
            {desktop("UserPromptSubmit", kSessionA, kTurn1, 100),
             desktop("UserPromptSubmit", kSessionA, kTurn2, 200), desktop("Stop", kSessionA, kTurn2, 300)},
            0,
            {},
            std::string(DesktopExperimentPolicy::kStatusIdle)},
        EvaluateCase{"deadHostChangesNothing",
                     {kOtherHost},
                     0,
                     {},
                     std::string(DesktopExperimentPolicy::kStatusNoTurns)},
        EvaluateCase{"gapRecordSuppressesEarlierTurns",
                     {desktop("UserPromptSubmit", kSessionA, kTurn1, 100), journalGapRecord(100)},
                     0,
                     {},
                     std::string(DesktopExperimentPolicy::kStatusUnattributed)},
        EvaluateCase{"laterTurnSurvivesAGap",
                     {journalGapRecord(100), desktop("UserPromptSubmit", kSessionA, kTurn1, 101)},
                     1,
                     {},
                     working(1)},
        EvaluateCase{"otherCodexIsIgnored",
                     {{"other_codex", "UserPromptSubmit", kSessionA, kTurn1, kHost, 100}},
                     0,
                     {},
                     std::string(DesktopExperimentPolicy::kStatusNoTurns)},
        EvaluateCase{"aSecondAheadIsStillAttributed",
                     {desktop("UserPromptSubmit", kSessionA, kTurn1, kNow + 1000)},
                     1,
                     {},
                     working(1)},
        EvaluateCase{"beyondASecondAheadIsUnattributed",
                     {desktop("UserPromptSubmit", kSessionA, kTurn1, kNow + 1001)},
                     0,
                     {},
                     std::string(DesktopExperimentPolicy::kStatusUnattributed)},
        EvaluateCase{
            "malformedSessionHoldsBackEarlierTurns",
            {desktop("UserPromptSubmit", kSessionA, kTurn1, 100), desktop("Stop", "nothex", kTurn1, 500),
             desktop("UserPromptSubmit", kSessionB, kTurn1, 600)},
            1,
            {},
            working(1)}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is on events, not sessions: 4095 copies of one prompt count as one working session,
// and one more copy makes the result unavailable.
TEST(DesktopExperimentPolicyTest, evaluatesUpTo4095Events) {
    std::vector<DesktopExperimentEvent> events(4095, desktop("UserPromptSubmit", kSessionA, kTurn1, 100));
    EXPECT_EQ(DesktopExperimentPolicy::evaluate(events, true, kLive, kNow).working, 1);
    events.push_back(events.back());
    // Oversized and unhealthy input give this same result, whose text sets it apart from a list
    // that simply holds no turns.
    const DesktopExperimentResult unavailable{
        0, {}, std::string(DesktopExperimentPolicy::kStatusUnavailable)};
    EXPECT_EQ(DesktopExperimentPolicy::evaluate(events, true, kLive, kNow), unavailable);
    // Back to the accepted size, so the next result comes from the health flag alone.
    events.pop_back();
    EXPECT_EQ(DesktopExperimentPolicy::evaluate(events, false, kLive, kNow), unavailable);
    EXPECT_EQ(DesktopExperimentPolicy::evaluate(events, true, {}, kNow).working, 0);  // no live host
}

// Answers yes or no for a time window whose two ends both belong to it.
TEST(DesktopExperimentPolicyTest, attributableActivityNeedsARealTurnOfALiveHostInTheWindow) {
    const auto since = kNow - 1000;
    // Varies only the event. The cases that change the live hosts, the flag or the window call the
    // policy directly.
    auto check = [&](const DesktopExperimentEvent& event) {
        return DesktopExperimentPolicy::hasAttributableActivity({event}, true, kLive, since, kNow);
    };
    EXPECT_TRUE(check(desktop("Stop", kSessionA, kTurn1, since)));
    EXPECT_TRUE(check(desktop("PermissionRequest", kSessionA, kTurn1, kNow)));
    // A question or a session start is no sign of activity here, though its turn, host and time
    // are all good.
    EXPECT_FALSE(check(desktop("QuestionAsked", kSessionA, kTurn1, kNow)));
    EXPECT_FALSE(check(desktop("SessionStart", kSessionA, kTurn1, kNow)));
    EXPECT_FALSE(check(desktop("Stop", kSessionA, kTurn1, since - 1)));
    // There is no allowance for times ahead of the clock: 1 ms is refused here, where evaluation
    // accepts up to 1000 ms.
    EXPECT_FALSE(check(desktop("Stop", kSessionA, kTurn1, kNow + 1)));
    EXPECT_FALSE(check(desktop("Stop", kSessionA, std::nullopt, kNow)));
    // Zero is put in the live set as well, so the refusal comes from the id itself and not from a
    // missing host.
    auto hostZero = desktop("Stop", kSessionA, kTurn1, kNow);
    hostZero.hostPid = 0;
    EXPECT_FALSE(DesktopExperimentPolicy::hasAttributableActivity({hostZero}, true, {0}, since, kNow));
    // A good event at the window's end. Each call below spoils one argument: the health flag, a
    // start after the end, a negative start, and a list one event over the limit of 4095.
    const auto valid = desktop("Stop", kSessionA, kTurn1, kNow);
    EXPECT_FALSE(DesktopExperimentPolicy::hasAttributableActivity({valid}, false, kLive, since, kNow));
    EXPECT_FALSE(DesktopExperimentPolicy::hasAttributableActivity({valid}, true, kLive, kNow + 1, kNow));
    EXPECT_FALSE(DesktopExperimentPolicy::hasAttributableActivity({valid}, true, kLive, -1, kNow));
    EXPECT_FALSE(
        DesktopExperimentPolicy::hasAttributableActivity(std::vector(4096, valid), true, kLive, since, kNow));
}

// The memory reacts to the event name given to its constructor and returns one bool for the whole
// list, so several new events in one call still make one sound.
TEST(DesktopCueMemoryTest, firstHealthyCallLearnsThenEachNewQuestionCallSoundsOnce) {
    DesktopCueMemory questions("QuestionAsked");
    // A question 1000 ms old is fresh enough to sound; it is silent because the first healthy call
    // only stores what it finds.
    EXPECT_FALSE(questions.consume({desktop("QuestionAsked", kSessionA, kTurn1, kNow - 1000)}, true, kNow));
    EXPECT_TRUE(questions.primed());
    // The same turn with a call id is another key; asked again it is not.
    const auto withCall = desktop("QuestionAsked", kSessionA, kTurn1, kNow - 1000, kCall);
    EXPECT_TRUE(questions.consume({withCall}, true, kNow));
    EXPECT_FALSE(questions.consume({withCall}, true, kNow));
    // Too old, from the future, other kinds and invalid call ids never sound.
    EXPECT_FALSE(questions.consume(
        {desktop("QuestionAsked", kSessionB, kTurn1, kNow - 5000),
         desktop("QuestionAsked", kSessionB, kTurn2, kNow + 1), desktop("Stop", kSessionB, kTurn1, kNow - 10),
         desktop("QuestionAsked", kSessionB, kTurn1, kNow - 10, "CALL")},
        true, kNow));
}

TEST(DesktopCueMemoryTest, stopKeysIgnoreTheCallAndUnhealthyOrOversizedInputChangesNothing) {
    DesktopCueMemory stops("Stop");
    // The list is one over the limit. It must not prime the memory, or a call whose events were
    // never read would pass for the learning one.
    EXPECT_FALSE(stops.consume(std::vector(4096, desktop("Stop", kSessionA, kTurn1, kNow)), true, kNow));
    EXPECT_FALSE(stops.primed());
    EXPECT_FALSE(stops.consume({}, false, kNow));
    EXPECT_FALSE(stops.primed());
    // An empty healthy list primes, so a Stop that arrives after a quiet start can sound.
    EXPECT_FALSE(stops.consume({}, true, kNow));
    EXPECT_TRUE(stops.primed());
    // Two Stop events of one turn, one with a call id and one without, share a key: one sound and
    // one remembered entry. For questions the call id would have made them two.
    EXPECT_TRUE(stops.consume(
        {desktop("Stop", kSessionA, kTurn1, kNow - 10, kCall), desktop("Stop", kSessionA, kTurn1, kNow - 5)},
        true, kNow));
    EXPECT_EQ(stops.rememberedCount(), 1u);
}

TEST(DesktopCueMemoryTest, evictsTheOldestKeyAtCapacity) {
    DesktopCueMemory stops("Stop");
    // Primes with nothing stored, so the fill below starts from an empty memory and its first call
    // can sound.
    stops.consume({}, true, kNow);
    std::vector<DesktopExperimentEvent> events;
    // Room for 24 hex digits and the closing null character.
    char id[25];
    for (int i = 0; i < 4096; ++i) {
        // Padding with zeros gives every turn a valid id of its own: 255 becomes 22 zeros and ff.
        std::snprintf(id, sizeof id, "%024x", i);
        // Times run in half-millisecond steps from kNow - 4000 to kNow - 1952.5. All are inside
        // the 5000 ms window, so nothing expires during the test, and the first turn is the
        // oldest.
        events.push_back(desktop("Stop", kSessionA, std::string(id), kNow - 4000 + i * 0.5));
    }
    // One list holds at most 4095 events: fill the memory in two calls.
    EXPECT_TRUE(stops.consume({events.begin(), events.end() - 1}, true, kNow));
    // The event held back is the 4096th key, which fills the memory exactly and evicts nothing
    // yet.
    EXPECT_TRUE(stops.consume({events.back()}, true, kNow));
    EXPECT_EQ(stops.rememberedCount(), 4096u);
    // A new key evicts the oldest (the first turn), which then counts as new again.
    EXPECT_TRUE(stops.consume({desktop("Stop", kSessionB, kTurn1, kNow - 1)}, true, kNow));
    // The first turn sounds again only because its key was evicted; its time is still fresh.
    // Storing it once more pushes out another key.
    EXPECT_TRUE(stops.consume({events.front()}, true, kNow));
    // The last turn of the fill is still stored after two evictions, so keys do not leave newest
    // first.
    EXPECT_FALSE(stops.consume({events.back()}, true, kNow));
    // Two keys came in and two went out, so the size stays at capacity.
    EXPECT_EQ(stops.rememberedCount(), 4096u);
}

}  // namespace
}  // namespace quorvin::activity
