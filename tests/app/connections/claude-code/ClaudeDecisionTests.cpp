/*
 * Checks the two steps that turn Claude Code's exported logs into user decisions. decisions()
 * reads an OTLP JSON body into a list, and ClaudeDecisionFilter then passes those the user made
 * about a named tool use, once within a day. The steps are tested apart: small builders make the
 * bodies for the first, userDecision makes the input for the second. The filter remembers between
 * calls, so within a test the order and the times of the accept calls matter.
 */
#include "app/connections/claude-code/ClaudeDecisionFilter.h"
#include "app/connections/claude-code/ClaudeToolDecision.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quorvin::connections;
using Json = nlohmann::json;

namespace {

// OTLP wraps a value in an object named after its type, so a string comes as
// {"key":"decision","value":{"stringValue":"accept"}}.
Json stringAttribute(const std::string& key, const std::string& value) {
    return {{"key", key}, {"value", {{"stringValue", value}}}};
}

Json attributes(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    // Starts as an array so that an empty list gives [] and not null. Order and repeated keys are
    // kept, which an object would not do.
    Json list = Json::array();
    for (const auto& [key, value] : pairs) list.push_back(stringAttribute(key, value));
    return list;
}

// Wraps the attributes in one resource with one scope and one log record. The nested braces make
// the arrays at each level, so taking a pair away changes the shape.
std::string logsBody(const Json& recordAttributes, const Json& resourceAttributes = Json::array()) {
    return Json{{"resourceLogs",
                 {{{"resource", {{"attributes", resourceAttributes}}},
                   {"scopeLogs", {{{"logRecords", {{{"attributes", recordAttributes}}}}}}}}}}}
        .dump();
}

// A record with all four fields present; other cases add to it to change a single thing.
const Json kDecisionAttributes = attributes({{"event.name", "tool_decision"},
                                             {"session.id", "s1"},
                                             {"decision", "accept"},
                                             {"source", "user_temporary"},
                                             {"tool_use_id", "t1"}});

// The expected values follow the field order of ClaudeToolDecision: session, decision, source,
// tool use.
struct ExtractionCase {
    const char* name;
    std::string body;
    std::vector<ClaudeToolDecision> expected;
};

class DecisionExtraction : public ::testing::TestWithParam<ExtractionCase> {};

// Malformed input has to give an empty list, not an exception, which would fail the test here.
TEST_P(DecisionExtraction, readsOnlyStringAttributesOfToolDecisionRecords) {
    EXPECT_EQ(decisions(GetParam().body), GetParam().expected) << GetParam().name;
}

// Takes the list by value, so the shared constant stays as it is. The attribute goes to the end,
// which matters where a later one replaces an earlier one.
Json withAttribute(Json list, const Json& attribute) {
    list.push_back(attribute);
    return list;
}

// A decision needs the event name, a session and a decision; without one of them the record is
// dropped. Source and tool use may be absent, and an absent one (nullopt) is kept apart from an
// empty string. With "accept" followed by "reject" under the same key, the result is "reject".
INSTANTIATE_TEST_SUITE_P(
    Table, DecisionExtraction,
    ::testing::Values(
        ExtractionCase{"full decision", logsBody(kDecisionAttributes),
                       {{"s1", "accept", "user_temporary", "t1"}}},
        ExtractionCase{"session only in the resource",
                       logsBody(attributes({{"event.name", "tool_decision"}, {"decision", "reject"}}),
                                attributes({{"session.id", "from-resource"}})),
                       {{"from-resource", "reject", std::nullopt, std::nullopt}}},
        ExtractionCase{"record session overrides the resource",
                       logsBody(kDecisionAttributes, attributes({{"session.id", "from-resource"}})),
                       {{"s1", "accept", "user_temporary", "t1"}}},
        ExtractionCase{"session_id as a fallback, empty strings count as present",
                       logsBody(attributes({{"event_name", "tool_decision"},
                                            {"session_id", "s2"},
                                            {"decision", "accept"},
                                            {"tool_use_id", ""}})),
                       {{"s2", "accept", std::nullopt, ""}}},
        ExtractionCase{"event.name wins over event_name",
                       logsBody(attributes({{"event.name", "api_request"},
                                            {"event_name", "tool_decision"},
                                            {"session.id", "s1"},
                                            {"decision", "accept"}})),
                       {}},
        ExtractionCase{"integer attribute is ignored",
                       logsBody(withAttribute(attributes({{"event.name", "tool_decision"}, {"decision", "accept"}}),
                                              Json{{"key", "session.id"}, {"value", {{"intValue", "7"}}}})),
                       {}},
        ExtractionCase{"a later attribute replaces an earlier one",
                       logsBody(withAttribute(kDecisionAttributes, stringAttribute("decision", "reject"))),
                       {{"s1", "reject", "user_temporary", "t1"}}},
        ExtractionCase{"missing decision", logsBody(attributes({{"event.name", "tool_decision"}, {"session.id", "s"}})), {}},
        ExtractionCase{"not JSON", "{\"resourceLogs\":", {}},
        ExtractionCase{"top level array", "[]", {}},
        ExtractionCase{"resourceLogs holding a string", R"({"resourceLogs":["x"]})", {}},
        ExtractionCase{"ill-typed scopes are skipped, later resources still read",
                       R"({"resourceLogs":[{"scopeLogs":"x"},{"scopeLogs":[{"logRecords":[{"attributes":[)"
                       R"({"key":"event.name","value":{"stringValue":"tool_decision"}},)"
                       R"({"key":"session.id","value":{"stringValue":"s9"}},)"
                       R"({"key":"decision","value":{"stringValue":"accept"}}]}]}]}]})",
                       {{"s9", "accept", std::nullopt, std::nullopt}}}));

// Takes the tool use second, unlike the struct, where it comes last, so that the two parts of the
// key stand together and the rest can default to an acceptable decision.
ClaudeToolDecision userDecision(std::string session, std::string toolUse, std::string decision = "accept",
                                std::optional<std::string> source = "user_temporary") {
    return {std::move(session), std::move(decision), std::move(source), std::move(toolUse)};
}

}  // namespace

TEST(DecisionExtractionOrder, keepsDocumentOrderAcrossResourcesAndScopes) {
    Json body = {{"resourceLogs", Json::array()}};
    for (const char* session : {"a", "b"}) {
        Json record = {{"attributes", attributes({{"event.name", "tool_decision"}, {"session.id", session},
                                                   {"decision", "accept"}})}};
        // The record is put in twice per session, so the expected order is a, a, b, b: four in
        // all, with "a" first and "b" last.
        body["resourceLogs"].push_back({{"scopeLogs", {{{"logRecords", {record, record}}}}}});
    }
    const auto found = decisions(body.dump());
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].sessionId, "a");
    EXPECT_EQ(found[3].sessionId, "b");
}

TEST(ClaudeDecisionFilterRules, refusesWhatTheUserDidNotDecideAboutAnIdentifiedToolUse) {
    struct Case { const char* name; ClaudeToolDecision decision; };
    // Each row departs from an acceptable decision in one point, so a refusal can be put down to
    // that point.
    const Case refused[] = {
        {"capitalised decision", userDecision("s", "t", "Accept")},
        {"unknown decision", userDecision("s", "t", "allow")},
        {"configuration source", userDecision("s", "t", "accept", "config")},
        {"no source", userDecision("s", "t", "accept", std::nullopt)},
        {"empty tool use", userDecision("s", "")},
        {"no tool use", {"s", "accept", "user_temporary", std::nullopt}},
    };
    ClaudeDecisionFilter filter;
    for (const auto& [name, decision] : refused) EXPECT_FALSE(filter.accept(decision, 1000)) << name;
    // A refused decision must not be remembered, or it would take up room among the 1024 entries.
    EXPECT_TRUE(filter.seen.empty());
    // The source also serves as the tool use id. With one id for all four, the second call would
    // be refused as a duplicate.
    for (const char* source : {"user_temporary", "user_permanent", "user_reject", "user_abort"})
        EXPECT_TRUE(filter.accept(userDecision("s", source, "reject", source), 1000)) << source;
}

TEST(ClaudeDecisionFilterRules, remembersEachDecisionForOneDay) {
    ClaudeDecisionFilter filter;
    const auto decision = userDecision("abc", "t1");
    // The session's length comes first: "abc" has 3 bytes, which gives "3:abc" and then "t1".
    EXPECT_EQ(ClaudeDecisionFilter::decisionKey(decision), "3:abct1");
    EXPECT_TRUE(filter.accept(decision, 1000));
    EXPECT_EQ(filter.count, 1u);
    // The day runs from the accepted call at 1000. This refusal does not start it anew, or the
    // next call, a tenth of a second later, would be refused too.
    EXPECT_FALSE(filter.accept(decision, 1000 + 86'399.9));
    EXPECT_TRUE(filter.accept(decision, 1000 + 86'400));
    // A remembered time in the future (the clock went back) is forgotten too.
    EXPECT_TRUE(filter.accept(decision, 500));
    // Keys keep session and tool use apart: a+bc and ab+c both pass.
    EXPECT_TRUE(filter.accept(userDecision("a", "bc"), 500));
    // Without the length both keys would be "abc"; with it they are "1:abc" and "2:abc".
    EXPECT_TRUE(filter.accept(userDecision("ab", "c"), 500));
    // Multi-byte session ids count bytes, not characters.
    EXPECT_EQ(ClaudeDecisionFilter::decisionKey(userDecision("é", "x")), "2:éx");
}

TEST(ClaudeDecisionFilterRules, evictsOnlyTheOldestAtCapacity) {
    ClaudeDecisionFilter filter;
    // Times rise with the index, from t0 at 1000 to t1023 at 2023, so t0 is the oldest when the
    // filter is full.
    for (int index = 0; index < 1024; ++index)
        ASSERT_TRUE(filter.accept(userDecision("s", "t" + std::to_string(index)), 1000 + index));
    EXPECT_EQ(filter.count, 1024u);
    EXPECT_TRUE(filter.accept(userDecision("s", "new"), 3000));
    EXPECT_EQ(filter.count, 1024u);
    EXPECT_FALSE(filter.seen.contains(ClaudeDecisionFilter::decisionKey(userDecision("s", "t0"))));
    EXPECT_TRUE(filter.seen.contains(ClaudeDecisionFilter::decisionKey(userDecision("s", "t1"))));
    // A decision refused as a duplicate still prunes what aged out, without touching count.
    EXPECT_FALSE(filter.accept(userDecision("s", "new"), 1000 + 86'400 + 1000));
    // The time is now 88,400, so entries from 2000 or before are a full day old and go, t1000
    // among them. What stays is t1001 to t1023, which is 23 keys, and "new" from 3000.
    EXPECT_EQ(filter.seen.size(), 24u);  // t1000..t1023 and "new" are younger than a day
    // Shows that count does not follow the size of seen here: it still has the value from the last
    // accepted decision.
    EXPECT_EQ(filter.count, 1024u);
}
