// What the hook poster reads from a Claude Code hook payload, above all the digest of the tool
// input that pairs a permission request (sent without a tool-use id) with its announced call.
#include <gtest/gtest.h>

#include <cstdio>

#include "HookPayload.h"
#include "tests/common/ClaudeHookPayloads.h"

namespace quorvin::claude_event_post {
namespace {

namespace real = testing::claude_payloads;

std::optional<HookPayload> read(const std::string& text) {
    std::FILE* input = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (input == nullptr) return std::nullopt;
    auto payload = readHookPayload(input);
    std::fclose(input);
    return payload;
}

std::optional<std::string> digestOf(const std::string& toolInput) {
    const auto payload = read(R"({"hook_event_name":"PreToolUse","session_id":"s","tool_input":)" + toolInput + "}");
    return payload ? payload->toolInputDigest : std::nullopt;
}

TEST(HookPayload, theRealPermissionRequestDigestsLikeTheCallItBelongsTo) {
    const auto pre = read(real::kPreToolUse);
    const auto request = read(real::kPermissionRequest);
    const auto post = read(real::kPostToolUse);
    ASSERT_TRUE(pre && request && post);
    EXPECT_EQ(pre->hookEventName, "PreToolUse");
    EXPECT_EQ(request->hookEventName, "PermissionRequest");
    EXPECT_EQ(post->hookEventName, "PostToolUse");
    for (const auto* payload : {&*pre, &*request, &*post}) {
        EXPECT_EQ(payload->sessionId, real::kSessionId);
        EXPECT_EQ(payload->toolName, "Bash");
    }
    EXPECT_EQ(pre->toolUseId, real::kToolUseId);
    EXPECT_EQ(request->toolUseId, std::nullopt);
    EXPECT_EQ(post->toolUseId, real::kToolUseId);

    ASSERT_TRUE(pre->toolInputDigest);
    EXPECT_EQ(pre->toolInputDigest->size(), 64u);
    EXPECT_EQ(request->toolInputDigest, pre->toolInputDigest);
    EXPECT_EQ(post->toolInputDigest, pre->toolInputDigest);
    EXPECT_EQ(digestOf(R"({"command":"touch stand-in-made-this","description":"Create a file"})"),
              pre->toolInputDigest);
}

// Inputs that differ in any way digest differently; the pairs are built so that a form which
// dropped lengths, types or nesting would make them equal.
struct DistinctCase {
    const char* name;
    const char* first;
    const char* second;
};

class DistinctInputTest : public ::testing::TestWithParam<DistinctCase> {};

TEST_P(DistinctInputTest, digestsDiffer) {
    const auto& c = GetParam();
    const auto first = digestOf(c.first);
    const auto second = digestOf(c.second);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DistinctInputTest,
    ::testing::Values(DistinctCase{"anotherCommand", R"({"command":"ls"})", R"({"command":"ls -a"})"},
                      DistinctCase{"anotherKey", R"({"command":"ls"})", R"({"commands":"ls"})"},
                      DistinctCase{"numberOrText", R"({"limit":1})", R"({"limit":"1"})"},
                      DistinctCase{"integerOrFraction", R"({"limit":1})", R"({"limit":1.0})"},
                      DistinctCase{"nesting", R"({"a":["b"]})", R"({"a":"b"})"},
                      DistinctCase{"valuesRunTogether", R"({"a":"b","c":"d"})", R"({"a":"bk1:cs1:d"})"},
                      DistinctCase{"emptyObjectOrArray", "{}", "[]"},
                      DistinctCase{"nullOrFalse", "null", "false"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HookPayload, onlyTheTopLevelToolInputIsDigested) {
    const auto none = read(R"({"hook_event_name":"Stop","session_id":"s"})");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->toolInputDigest, std::nullopt);

    const auto nested = read(R"({"hook_event_name":"PostToolUse","session_id":"s",)"
                             R"("tool_response":{"tool_input":{"command":"ls"}}})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->toolInputDigest, std::nullopt);

    // Members after the tool input are still read, and nested keys named like wanted ones are not.
    const auto after = read(R"({"tool_input":{"session_id":"inner","tool_name":"x"},"hook_event_name":"PreToolUse",)"
                            R"("session_id":"outer","tool_name":"Bash"})");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->sessionId, "outer");
    EXPECT_EQ(after->toolName, "Bash");
    EXPECT_EQ(after->toolInputDigest, digestOf(R"({"session_id":"inner","tool_name":"x"})"));
}

}  // namespace
}  // namespace quorvin::claude_event_post
