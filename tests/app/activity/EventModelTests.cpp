// The hook-event envelope and session record codecs: what peers post and what the ledger stores.
#include <gtest/gtest.h>

#include "app/activity/CodexEventEnvelope.h"
#include "app/activity/CodexSessionState.h"

namespace quorvin::activity {
namespace {

using nlohmann::json;

// Only the two required keys are given, so this fixes the defaults: each optional stays empty, the
// agent kind falls back to codex, and encoding adds nothing to what was read.
TEST(CodexEventEnvelopeTest, minimalStopDecodesWithEverythingAbsentAndEncodesTwoKeys) {
    const auto envelope = envelopeFromJson(json{{"hook_event_name", "Stop"}, {"session_id", "s-1"}});
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->hookEventName, CodexHookEvent::stop);
    EXPECT_EQ(envelope->sessionId, "s-1");
    EXPECT_EQ(envelope->agentKind, AgentKind::codex);
    // The optionals are tested for presence, not for their content, so a decoder that filled in an
    // empty string or a time of 0 instead of leaving the field unset would fail here.
    EXPECT_FALSE(envelope->turnId || envelope->terminalSurfaceId || envelope->toolUseId ||
                 envelope->eventId || envelope->observedAt || envelope->toolName ||
                 envelope->terminalApplicationId);
    // The whole object is compared, so an added key fails the test even if its value is null.
    EXPECT_EQ(toJson(*envelope), (json{{"hook_event_name", "Stop"}, {"session_id", "s-1"}}));
}

// Encoding and decoding are not fully symmetric: the agent kind is lost on the way out, so it has
// to be set again before the two envelopes can be compared.
TEST(CodexEventEnvelopeTest, fullEnvelopeRoundTripsAndNeverCarriesTheAgentKind) {
    // The values are positional and follow the declaration order of the struct. Several neighbours
    // are strings, so swapping two of those fields in the struct would still compile and quietly
    // change what this test covers.
    CodexEventEnvelope envelope{CodexHookEvent::toolDecision,
                                "s",
                                "t",
                                "/dev/pts/3",
                                AgentKind::claudeCode,
                                "tool-1",
                                "e-1",
                                1760000000.125,
                                "Bash",
                                "com.mitchellh.ghostty"};
    const json encoded = toJson(envelope);
    // Ten fields are set and nine keys come out; the missing one is the agent kind. A new optional
    // field that is filled here and encoded raises this number.
    EXPECT_EQ(encoded.size(), 9u);
    EXPECT_FALSE(encoded.contains("agentKind"));
    EXPECT_EQ(encoded["hook_event_name"], "VelmoraineToolDecision");
    // Going through text rather than handing over the json value also exercises number printing
    // and parsing. The fraction .125 is exact in binary, so the time can be compared without a
    // tolerance.
    const auto decoded = envelopeFromJsonText(encoded.dump());
    ASSERT_TRUE(decoded);
    envelope.agentKind = AgentKind::codex;  // decoding always yields codex; the caller marks Claude Code
    EXPECT_EQ(*decoded, envelope);
    EXPECT_DOUBLE_EQ(*decoded->observedAt, 1760000000.125);
}

// A sender cannot choose its agent kind through the body: the key is skipped like the unknown
// "extra" key, and neither makes the envelope fail.
TEST(CodexEventEnvelopeTest, agentKindInTheJsonIsIgnored) {
    const auto envelope = envelopeFromJson(json{
        {"hook_event_name", "Stop"}, {"session_id", "s"}, {"agentKind", "claudeCode"}, {"extra", {1, 2}}});
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->agentKind, AgentKind::codex);
}

// These spellings are the wire format. Each name is decoded to its enum value and turned back, so
// two names mapped to one value, or a typo in one direction only, shows up as a mismatch.
TEST(CodexEventEnvelopeTest, everyEventNameRoundTripsExactly) {
    for (const auto* name : {"SessionStart", "UserPromptSubmit", "PermissionRequest", "Stop", "SessionEnd",
                             "PostToolUse", "PostToolUseFailure", "VelmoraineToolDecision", "PreToolUse"}) {
        const auto envelope = envelopeFromJson(json{{"hook_event_name", name}, {"session_id", "s"}});
        ASSERT_TRUE(envelope) << name;
        EXPECT_EQ(toRaw(envelope->hookEventName), name);
    }
}

TEST(CodexEventEnvelopeTest, nullAndAbsentOptionalsBothDecodeAsAbsent) {
    json object{{"hook_event_name", "PostToolUse"}, {"session_id", "s"}};
    for (const auto* key : {"turn_id", "terminal_surface_id", "tool_use_id", "event_id", "observed_at",
                            "tool_name", "terminal_application_id"}) {
        // Null counts as "not given" for these seven optional keys, while the rejection table
        // below shows that null in a required key fails the envelope.
        object[key] = nullptr;
    }
    const auto envelope = envelopeFromJson(object);
    ASSERT_TRUE(envelope);
    // The expected value names two fields and leaves the rest at their defaults, so this also
    // depends on codex being the default agent kind of the struct.
    EXPECT_EQ(*envelope,
              (CodexEventEnvelope{.hookEventName = CodexHookEvent::postToolUse, .sessionId = "s"}));
    EXPECT_EQ(toJson(*envelope).size(), 2u);  // absent is left out, never written as null
}

// One row of the rejection table. The name becomes the suffix of the generated test, so it must be
// unique and made of letters and digits.
struct RejectedCase {
    const char* name;
    json object;
};

class EnvelopeRejectionTest : public ::testing::TestWithParam<RejectedCase> {};

// A wrongly typed optional is not dropped while the rest is kept; it makes the result empty,
// exactly like a missing required key.
TEST_P(EnvelopeRejectionTest, failsTheWholeEnvelope) {
    EXPECT_FALSE(envelopeFromJson(GetParam().object));
}

// Each row breaks one rule and keeps the rest valid, so a failure points at that rule. In
// "invalidUtf8" the byte C3 opens a two-byte character, but 28 is no continuation byte. That
// string is put straight into a json value and never parsed, so the object decoder has to check
// the encoding itself.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvelopeRejectionTest,
    ::testing::Values(
        RejectedCase{"lowerCaseName", {{"hook_event_name", "stop"}, {"session_id", "s"}}},
        RejectedCase{"unknownName", {{"hook_event_name", "Notification"}, {"session_id", "s"}}},
        RejectedCase{"nameNotString", {{"hook_event_name", 3}, {"session_id", "s"}}},
        RejectedCase{"nameMissing", {{"session_id", "s"}}},
        RejectedCase{"nameNull", {{"hook_event_name", nullptr}, {"session_id", "s"}}},
        RejectedCase{"sessionMissing", {{"hook_event_name", "Stop"}}},
        RejectedCase{"sessionNull", {{"hook_event_name", "Stop"}, {"session_id", nullptr}}},
        RejectedCase{"sessionNumber", {{"hook_event_name", "Stop"}, {"session_id", 7}}},
        RejectedCase{"observedAtString",
                     {{"hook_event_name", "Stop"}, {"session_id", "s"}, {"observed_at", "1.5"}}},
        RejectedCase{"observedAtBool",
                     {{"hook_event_name", "Stop"}, {"session_id", "s"}, {"observed_at", true}}},
        RejectedCase{"turnNumber", {{"hook_event_name", "Stop"}, {"session_id", "s"}, {"turn_id", 1}}},
        RejectedCase{"toolUseObject",
                     {{"hook_event_name", "Stop"}, {"session_id", "s"}, {"tool_use_id", json::object()}}},
        RejectedCase{"toolNameArray",
                     {{"hook_event_name", "Stop"}, {"session_id", "s"}, {"tool_name", json::array()}}},
        RejectedCase{"invalidUtf8", {{"hook_event_name", "Stop"}, {"session_id", std::string("\xC3\x28")}}},
        RejectedCase{"notAnObject", json::array({"Stop", "s"})}),
    [](const auto& info) { return std::string(info.param.name); });

// The json library throws on malformed text by default, so the text decoder has to turn a parse
// failure into an empty result. An exception escaping from it would fail this test.
TEST(CodexEventEnvelopeTest, textDecodingRefusesBrokenInputWithoutThrowing) {
    // The list type is spelled out because the entries mix literals and std::string, from which no
    // common element type could be deduced. "null" and "[]" are valid JSON but not objects, and
    // the entry ending in x has a complete object followed by extra text.
    for (const std::string& text : std::initializer_list<std::string>{
             "", "{", "null", "[]", "{\"hook_event_name\":\"Stop\",\"session_id\":\"s\"} x",
             std::string("{\"hook_event_name\":\"Stop\",\"session_id\":\"\xFF\"}")}) {
        EXPECT_FALSE(envelopeFromJsonText(text)) << text;
    }
    const auto fractional =
        envelopeFromJsonText(R"({"hook_event_name":"Stop","session_id":"s","observed_at":12.75})");
    ASSERT_TRUE(fractional);
    EXPECT_DOUBLE_EQ(*fractional->observedAt, 12.75);
    // JSON does not separate 12 from 12.0, but the parser stores the first as an integer, so the
    // decoder must accept both number kinds for the time.
    const auto integral =
        envelopeFromJsonText(R"({"hook_event_name":"Stop","session_id":"s","observed_at":12})");
    ASSERT_TRUE(integral);
    EXPECT_DOUBLE_EQ(*integral->observedAt, 12.0);
}

// An absent set and an empty one are two different states of a record, and both must survive a
// decode and encode.
TEST(CodexSessionStateTest, absentAndEmptySetsDifferAndOrderDoesNotCount) {
    const auto withEmpty = sessionStateFromJson(json::parse(
        R"({"sessionID":"s","workflowState":"needsPermission","agentKind":"claudeCode","pendingClaudeTools":[]})"));
    const auto withoutKey = sessionStateFromJson(
        json::parse(R"({"sessionID":"s","workflowState":"needsPermission","agentKind":"claudeCode"})"));
    ASSERT_TRUE(withEmpty && withoutKey);
    EXPECT_NE(*withEmpty, *withoutKey);
    EXPECT_EQ(toJson(*withEmpty)["pendingClaudeTools"], json::array());
    EXPECT_FALSE(toJson(*withoutKey).contains("pendingClaudeTools"));

    // The second list holds "b" twice and in another order. Both decode to the set {a, b}, so
    // duplicates collapse instead of being refused.
    const auto ab = sessionStateFromJson(json::parse(
        R"({"sessionID":"s","workflowState":"aiWorking","agentKind":"codex","pendingQuestions":["a","b"]})"));
    const auto ba = sessionStateFromJson(json::parse(
        R"({"sessionID":"s","workflowState":"aiWorking","agentKind":"codex","pendingQuestions":["b","a","b"]})"));
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(*ab, *ba);
}

TEST(CodexSessionStateTest, roundTripsEveryField) {
    // Every optional is filled and the two sets differ in size and content, so a codec that mixed
    // up their keys would not give back an equal record.
    const CodexSessionState record{"s",
                                   "surface",
                                   WorkflowState::needsAnswer,
                                   AgentKind::claudeCode,
                                   std::set<std::string>{"t1"},
                                   std::set<std::string>{"q1", "q2"},
                                   "org.gnome.Terminal"};
    const auto decoded = sessionStateFromJson(json::parse(toJson(record).dump()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, record);
}

TEST(CodexSessionStateTest, refusesMissingRequiredKeysAndWrongTypes) {
    const json valid = json::parse(R"({"sessionID":"s","workflowState":"aiWorking","agentKind":"codex"})");
    // The unchanged object has to pass first; otherwise the refusals below could have a cause
    // other than the one change made in each round.
    ASSERT_TRUE(sessionStateFromJson(valid));
    for (const auto* key : {"sessionID", "workflowState", "agentKind"}) {
        json missing = valid;
        missing.erase(key);
        EXPECT_FALSE(sessionStateFromJson(missing)) << key;
    }
    // The first two values are strings of the right type but not known names: matching is exact
    // and case counts. The set of tools must hold strings, and a lone string is not taken as a set
    // of one.
    const std::pair<const char*, json> wrong[] = {
        {"workflowState", "AIWorking"}, {"agentKind", "claude"},  {"pendingClaudeTools", json{1, 2}},
        {"pendingQuestions", "q"},      {"terminalSurfaceID", 5}, {"terminalApplicationID", json::object()},
    };
    for (const auto& [key, value] : wrong) {
        json changed = valid;
        // The assignment replaces the two required keys and adds the four optional ones, which are
        // missing from the valid object. A bad optional therefore refuses the whole record too.
        changed[key] = value;
        EXPECT_FALSE(sessionStateFromJson(changed)) << key;
    }
}

}  // namespace
}  // namespace quorvin::activity
