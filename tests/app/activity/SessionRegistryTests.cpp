// How hook events, managed threads, closed terminals, restores and expiry move session records.
#include <gtest/gtest.h>

#include "app/activity/CodexSessionRegistry.h"

namespace quorvin::activity {
namespace {

using Tools = std::set<std::string>;
constexpr auto kClaude = AgentKind::claudeCode;
constexpr auto kCodex = AgentKind::codex;
using E = CodexHookEvent;
using W = WorkflowState;

// The session defaults to "s", so the steps of one case all reach the same record. An omitted tool
// use id or tool name stays std::nullopt rather than becoming an empty string, because a request
// without an id is a case of its own in the tables below.
CodexEventEnvelope event(E name, AgentKind kind, std::optional<std::string> toolUse = std::nullopt,
                         std::optional<std::string> tool = std::nullopt, const std::string& session = "s") {
    CodexEventEnvelope envelope{.hookEventName = name, .sessionId = session};
    envelope.agentKind = kind;
    envelope.toolUseId = std::move(toolUse);
    envelope.toolName = std::move(tool);
    return envelope;
}
// Claude Code as the kind and this tool name together make an envelope a question. With the same
// name, a Codex permission request ends in needsPermission and opens no question set, as
// codexAskUserQuestionIsAnOrdinaryTool shows.
CodexEventEnvelope question(E name, const std::string& id) {
    return event(name, kClaude, id, "AskUserQuestion");
}

// One event and the value apply must return for it. A false does not mean that the registry
// learned nothing: an early toolDecision returns false, yet its id is remembered and turns the
// later request for that id into a false as well.
struct Step {
    CodexEventEnvelope envelope;
    bool changed;
};

// A run of events and the record it must leave. Only the end state is compared, while the steps
// between are checked through their return values alone.
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    W state;
    // An absent set and an empty one are different results. A request for t1 followed by its tool
    // result leaves Tools{}, while a request for t1 followed by a new prompt leaves std::nullopt.
    std::optional<Tools> pendingTools;
    // This follows the same distinction: std::nullopt where no question came up, Tools{} once the
    // last open question has been answered or has failed.
    std::optional<Tools> pendingQuestions;
};

// Two tables run through this fixture: Table for events that carry their own ids, and
// ClaudePairing for permission requests that have to find theirs.
class SessionSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SessionSequenceTest, endsInTheExpectedRecord) {
    // Each case starts with an empty registry, so remembered decisions and announcements cannot
    // leak from one case into the next.
    CodexSessionRegistry registry;
    const auto& c = GetParam();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        // A non-fatal check lets the remaining steps run, and the step index tells which event of
        // the sequence gave the wrong answer.
        EXPECT_EQ(registry.apply(c.steps[i].envelope), c.steps[i].changed) << "step " << i;
    }
    // This must be fatal, because at("s") below would throw if the sequence had left no record.
    ASSERT_TRUE(registry.sessions().contains("s"));
    const auto& record = registry.sessions().at("s");
    EXPECT_EQ(record.workflowState, c.state);
    EXPECT_EQ(record.pendingClaudeTools, c.pendingTools);
    EXPECT_EQ(record.pendingQuestions, c.pendingQuestions);
}

// The cases share an order of precedence: an open permission outranks an open question, and an
// open question outranks work. In questionDuringPermissionKeepsPermission, t1 is pending when q1
// arrives, the repeated q1 changes nothing, and the failure of q1 empties the question set, yet
// the state stays needsPermission because t1 is still open. In the reverse situation, deciding t1
// while q1 is open gives needsAnswer. A resolved id stays resolved, so a late or repeated event
// for it returns false and cannot reopen the wait.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionSequenceTest,
    ::testing::Values(
        SequenceCase{"permissionResolvedByToolResultStaysResolved",
                     {{event(E::permissionRequest, kClaude, "t1"), true},
                      {event(E::postToolUse, kClaude, "t1"), true},
                      {event(E::permissionRequest, kClaude, "t1"), false}},
                     W::aiWorking,
                     Tools{},
                     std::nullopt},
        SequenceCase{"twoPermissionsNeedTwoDecisions",
                     {{event(E::permissionRequest, kClaude, "t1"), true},
                      {event(E::permissionRequest, kClaude, "t2"), true},
                      {event(E::toolDecision, kClaude, "t1"), true}},
                     W::needsPermission,
                     Tools{"t2"},
                     std::nullopt},
        SequenceCase{"decisionBeforeTheRequestKeepsItFromPending",
                     {{event(E::userPromptSubmit, kClaude), true},
                      {event(E::toolDecision, kClaude, "t1"), false},
                      {event(E::permissionRequest, kClaude, "t1"), false}},
                     W::aiWorking,
                     std::nullopt,
                     std::nullopt},
        SequenceCase{"failureResolvesToo",
                     {{event(E::permissionRequest, kClaude, "t1"), true},
                      {event(E::postToolUseFailure, kClaude, "t1"), true}},
                     W::aiWorking,
                     Tools{},
                     std::nullopt},
        SequenceCase{
            "permissionWithoutIdOnAnIdleSession",
            {{event(E::userPromptSubmit, kClaude), true}, {event(E::permissionRequest, kClaude), true}},
            W::awaitingHumanInput,
            Tools{},
            std::nullopt},
        SequenceCase{"permissionWithoutIdKeepsAWaitingSet",
                     {{event(E::permissionRequest, kClaude, "t1"), true},
                      {event(E::permissionRequest, kClaude), true}},
                     W::needsPermission,
                     Tools{"t1"},
                     std::nullopt},
        SequenceCase{
            "promptClearsPendingPermissions",
            {{event(E::permissionRequest, kClaude, "t1"), true}, {event(E::userPromptSubmit, kClaude), true}},
            W::aiWorking,
            std::nullopt,
            std::nullopt},
        SequenceCase{"codexPermissionHasNoPendingSet",
                     {{event(E::permissionRequest, kCodex, "t1"), true}},
                     W::needsPermission,
                     std::nullopt,
                     std::nullopt},
        SequenceCase{"questionDuringPermissionKeepsPermission",
                     {{event(E::permissionRequest, kClaude, "t1"), true},
                      {question(E::preToolUse, "q1"), true},
                      {question(E::preToolUse, "q1"), false},
                      {question(E::postToolUseFailure, "q1"), true}},
                     W::needsPermission,
                     Tools{"t1"},
                     Tools{}},
        SequenceCase{"questionWhileWorking",
                     {{event(E::userPromptSubmit, kClaude), true},
                      {question(E::permissionRequest, "q1"), true},
                      {question(E::preToolUse, "q2"), true},
                      {question(E::postToolUse, "q1"), true}},
                     W::needsAnswer,
                     std::nullopt,
                     Tools{"q2"}},
        SequenceCase{"lastAnswerReturnsToWork",
                     {{event(E::userPromptSubmit, kClaude), true},
                      {question(E::preToolUse, "q1"), true},
                      {question(E::postToolUse, "q1"), true},
                      {question(E::preToolUse, "q1"), false}},
                     W::aiWorking,
                     std::nullopt,
                     Tools{}},
        SequenceCase{
            "permissionKeepsPendingQuestions",
            {{question(E::preToolUse, "q1"), true}, {event(E::permissionRequest, kClaude, "t1"), true}},
            W::needsPermission,
            Tools{"t1"},
            Tools{"q1"}},
        SequenceCase{"lastPermissionResolvedWithQuestionsLeftNeedsAnswer",
                     {{question(E::preToolUse, "q1"), true},
                      {event(E::permissionRequest, kClaude, "t1"), true},
                      {event(E::toolDecision, kClaude, "t1"), true}},
                     W::needsAnswer,
                     Tools{},
                     Tools{"q1"}},
        SequenceCase{"preToolUseOfOtherToolsChangesNothing",
                     {{event(E::stop, kClaude), true},
                      {event(E::preToolUse, kClaude, "t1", "Bash"), false},
                      {event(E::preToolUse, kCodex, "t1"), false}},
                     W::handoffToHuman,
                     std::nullopt,
                     std::nullopt},
        SequenceCase{"claudeToolResultOnlyResolves",
                     {{event(E::stop, kClaude), true}, {event(E::postToolUse, kClaude, "t1"), false}},
                     W::handoffToHuman,
                     std::nullopt,
                     std::nullopt},
        SequenceCase{"codexToolResultMeansWork",
                     {{event(E::stop, kCodex), true}, {event(E::postToolUse, kCodex, "t1"), true}},
                     W::aiWorking,
                     std::nullopt,
                     std::nullopt},
        SequenceCase{"codexAskUserQuestionIsAnOrdinaryTool",
                     {{event(E::permissionRequest, kCodex, "q1", "AskUserQuestion"), true}},
                     W::needsPermission,
                     std::nullopt,
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Claude Code announces each tool call with its id (PreToolUse) but asks for its permission without
// one; the request pairs with the session's latest unresolved call of the same tool and input.
constexpr const char* kRealCall = "toolu_01StandInBash0001";  // as the real CLI named the call

// Two calls built with the defaults are alike in tool, input and session, which is what lets a
// request without an id find its announcement. Each negative case changes just one of these. The
// digest is an opaque text here, and std::nullopt stands for a call that has none.
CodexEventEnvelope call(E name, std::optional<std::string> id, const std::string& tool = "Bash",
                        std::optional<std::string> input = "digest-of-touch", const std::string& session = "s") {
    auto envelope = event(name, kClaude, std::move(id), tool, session);
    envelope.toolInputDigest = std::move(input);
    return envelope;
}

// A request that finds no partner still changes the record, but to awaitingHumanInput with an
// empty set, since there is no id whose result could end the wait. In alikeCallsPairLatestFirst,
// t1 and t2 are announced, the first request takes t2, the result of t2 removes it, and the second
// request falls back to t1, leaving Tools{"t1"}. A decision needs neither tool nor input to end a
// paired wait, as the id is enough.
INSTANTIATE_TEST_SUITE_P(
    ClaudePairing, SessionSequenceTest,
    ::testing::Values(
        SequenceCase{"requestAfterItsAnnouncementWaitsForThePermission",
                     {{call(E::preToolUse, kRealCall), false}, {call(E::permissionRequest, std::nullopt), true}},
                     W::needsPermission,
                     Tools{kRealCall},
                     std::nullopt},
        SequenceCase{"toolResultEndsThePairedWait",
                     {{call(E::preToolUse, kRealCall), false},
                      {call(E::permissionRequest, std::nullopt), true},
                      {call(E::postToolUse, kRealCall), true}},
                     W::aiWorking,
                     Tools{},
                     std::nullopt},
        SequenceCase{"toolFailureEndsThePairedWait",
                     {{call(E::preToolUse, kRealCall), false},
                      {call(E::permissionRequest, std::nullopt), true},
                      {call(E::postToolUseFailure, kRealCall), true}},
                     W::aiWorking,
                     Tools{},
                     std::nullopt},
        SequenceCase{"decisionEndsThePairedWait",
                     {{call(E::preToolUse, kRealCall), false},
                      {call(E::permissionRequest, std::nullopt), true},
                      {event(E::toolDecision, kClaude, kRealCall), true}},
                     W::aiWorking,
                     Tools{},
                     std::nullopt},
        SequenceCase{"anotherInputStaysUnpaired",
                     {{call(E::preToolUse, kRealCall), false},
                      {call(E::permissionRequest, std::nullopt, "Bash", "digest-of-rm"), true}},
                     W::awaitingHumanInput,
                     Tools{},
                     std::nullopt},
        SequenceCase{"anotherToolStaysUnpaired",
                     {{call(E::preToolUse, kRealCall), false}, {call(E::permissionRequest, std::nullopt, "Write"), true}},
                     W::awaitingHumanInput,
                     Tools{},
                     std::nullopt},
        SequenceCase{"anotherSessionsCallStaysUnpaired",
                     {{call(E::preToolUse, kRealCall, "Bash", "digest-of-touch", "other"), false},
                      {call(E::permissionRequest, std::nullopt), true}},
                     W::awaitingHumanInput,
                     Tools{},
                     std::nullopt},
        SequenceCase{"aCallThatRanIsNotAskedFor",
                     {{call(E::preToolUse, kRealCall), false},
                      {call(E::postToolUse, kRealCall), false},
                      {call(E::permissionRequest, std::nullopt), true}},
                     W::awaitingHumanInput,
                     Tools{},
                     std::nullopt},
        SequenceCase{"anEndedSessionForgetsItsCalls",
                     {{call(E::preToolUse, kRealCall), false},
                      {call(E::sessionEnd, std::nullopt), false},
                      {call(E::permissionRequest, std::nullopt), true}},
                     W::awaitingHumanInput,
                     Tools{},
                     std::nullopt},
        SequenceCase{"alikeCallsPairLatestFirst",
                     {{call(E::preToolUse, "t1"), false},
                      {call(E::preToolUse, "t2"), false},
                      {call(E::permissionRequest, std::nullopt), true},
                      {call(E::postToolUse, "t2"), true},
                      {call(E::permissionRequest, std::nullopt), true}},
                     W::needsPermission,
                     Tools{"t1"},
                     std::nullopt},
        SequenceCase{"callsWithoutInputDigestPairByToolName",
                     {{call(E::preToolUse, kRealCall, "Bash", std::nullopt), false},
                      {call(E::permissionRequest, std::nullopt, "Bash", std::nullopt), true}},
                     W::needsPermission,
                     Tools{kRealCall},
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls withAnnouncedToolUse directly, so the id it fills in can be seen without going through a
// record.
TEST(CodexSessionRegistryTest, pairingLeavesOtherEnvelopesAndCapsTheAnnouncements) {
    CodexSessionRegistry registry;
    // The announcement has to come first, because the lookups below can only find calls that apply
    // has already seen.
    registry.apply(call(E::preToolUse, kRealCall));
    EXPECT_EQ(registry.withAnnouncedToolUse(call(E::permissionRequest, std::nullopt)).toolUseId, kRealCall);
    // An id the request brings itself wins over a matching announcement.
    EXPECT_EQ(registry.withAnnouncedToolUse(call(E::permissionRequest, "own")).toolUseId, "own");
    // Only the event name differs from the first lookup, so this shows that a tool result without
    // an id is left as it is.
    EXPECT_EQ(registry.withAnnouncedToolUse(call(E::postToolUse, std::nullopt)).toolUseId, std::nullopt);
    // Tool, input and session all match the announcement here, and the agent kind alone keeps the
    // request from being paired.
    auto codex = call(E::permissionRequest, std::nullopt);
    codex.agentKind = kCodex;
    EXPECT_EQ(registry.withAnnouncedToolUse(codex).toolUseId, std::nullopt);

    // Calls whose outcome never came (dismissed dialogs) leave oldest first.
    for (std::size_t i = 0; i < CodexSessionRegistry::kMaximumAnnouncedToolsPerSession; ++i) {
        // Each call gets its own digest, so a lookup can tell which announcements survive. With
        // the first call, this makes one more than the cap, which pushes out exactly that first
        // call and leaves later-0 as the oldest.
        registry.apply(call(E::preToolUse, "later-" + std::to_string(i), "Bash", "digest-" + std::to_string(i)));
    }
    // The default digest belongs to the call announced first, which has just been pushed out.
    EXPECT_EQ(registry.withAnnouncedToolUse(call(E::permissionRequest, std::nullopt)).toolUseId, std::nullopt);
    EXPECT_EQ(registry.withAnnouncedToolUse(call(E::permissionRequest, std::nullopt, "Bash", "digest-0")).toolUseId,
              "later-0");
    // Dropping the agent kind clears its announcements too. Otherwise a later request with
    // digest-0 would still be given later-0.
    registry.dropSessions(kClaude);
    EXPECT_EQ(registry.withAnnouncedToolUse(call(E::permissionRequest, std::nullopt, "Bash", "digest-0")).toolUseId,
              std::nullopt);
}

TEST(CodexSessionRegistryTest, sessionEndAndManagedThreads) {
    CodexSessionRegistry registry;
    // Ending a session that has no record changes nothing and creates no record.
    EXPECT_FALSE(registry.apply(event(E::sessionEnd, kClaude)));
    EXPECT_TRUE(registry.apply(event(E::sessionStart, kClaude)));
    EXPECT_EQ(registry.sessions().at("s").workflowState, W::awaitingHumanInput);
    EXPECT_TRUE(registry.apply(event(E::sessionEnd, kClaude)));
    EXPECT_TRUE(registry.sessions().empty());

    // Puts a session into a terminal, which is what managed threads and closed terminals are
    // matched against.
    auto inTerminal = [](const std::string& session, const std::string& surface, AgentKind kind) {
        auto envelope = event(E::userPromptSubmit, kind, std::nullopt, std::nullopt, session);
        envelope.terminalSurfaceId = surface;
        return envelope;
    };
    // Two agents of different kinds share one terminal, and a third session sits in another, so
    // the next step can show whom a managed thread displaces.
    registry.apply(inTerminal("claude-1", "/dev/pts/4", kClaude));
    registry.apply(inTerminal("codex-1", "/dev/pts/4", kCodex));
    registry.apply(inTerminal("elsewhere", "/dev/pts/5", kCodex));
    // The thread takes over its terminal: claude-1 and codex-1 leave whatever their kind. Three
    // records minus two plus the thread itself gives the two expected below.
    EXPECT_TRUE(registry.applyManagedThread("thread", "/dev/pts/4", W::aiWorking, "org.gnome.Terminal"));
    EXPECT_EQ(registry.sessions().size(), 2u);
    EXPECT_TRUE(registry.sessions().contains("elsewhere"));
    // Repeating the same state in the same terminal is no change, while the new state on the next
    // line is one.
    EXPECT_FALSE(registry.applyManagedThread("thread", "/dev/pts/4", W::aiWorking, "org.gnome.Terminal"));
    EXPECT_TRUE(registry.applyManagedThread("thread", "/dev/pts/4", W::handoffToHuman, "org.gnome.Terminal"));
    // Hook events of a managed thread are ignored.
    EXPECT_FALSE(registry.apply(event(E::stop, kCodex, std::nullopt, std::nullopt, "thread")));

    // A session without a surface must survive the removal below, as it belongs to no terminal
    // that could have closed.
    registry.apply(event(E::stop, kCodex, std::nullopt, std::nullopt, "no-terminal"));
    // Closing the terminal removes the record and also the thread's managed mark. If the mark
    // stayed, the last stop event would still be ignored instead of creating a record.
    registry.removeSessions("/dev/pts/4");
    EXPECT_FALSE(registry.sessions().contains("thread"));
    EXPECT_FALSE(registry.managedThreadIds().contains("thread"));
    EXPECT_TRUE(registry.sessions().contains("no-terminal"));
    EXPECT_TRUE(registry.apply(event(E::stop, kCodex, std::nullopt, std::nullopt, "thread")));
}

// surface and application are what the second event carries; the expected pair is what the record
// must hold after it. The first event is the same in each case.
struct TerminalCase {
    const char* name;
    std::optional<std::string> surface, application;
    std::optional<std::string> expectedSurface, expectedApplication;
};

class TerminalRuleTest : public ::testing::TestWithParam<TerminalCase> {};

// The first event sets both terminal fields, so each expected value can be traced either to that
// event or to the second one.
TEST_P(TerminalRuleTest, followsTheEnvelopeOrKeepsTheOldTerminal) {
    CodexSessionRegistry registry;
    auto first = event(E::userPromptSubmit, kCodex);
    first.terminalSurfaceId = "surface-1";
    first.terminalApplicationId = "com.mitchellh.ghostty";
    registry.apply(first);
    auto next = event(E::stop, kCodex);
    next.terminalSurfaceId = GetParam().surface;
    next.terminalApplicationId = GetParam().application;
    registry.apply(next);
    EXPECT_EQ(registry.sessions().at("s").terminalSurfaceId, GetParam().expectedSurface);
    EXPECT_EQ(registry.sessions().at("s").terminalApplicationId, GetParam().expectedApplication);
}

// The application belongs to the surface it was reported with. Moving to surface-2 without naming
// an application therefore clears it, since keeping the old one would tie the new surface to the
// wrong program. An application that arrives alone replaces just the application and leaves
// surface-1 in place.
INSTANTIATE_TEST_SUITE_P(Table, TerminalRuleTest,
                         ::testing::Values(TerminalCase{"nothingKeepsBoth", std::nullopt, std::nullopt,
                                                        "surface-1", "com.mitchellh.ghostty"},
                                           TerminalCase{"sameSurfaceKeepsApplication", "surface-1",
                                                        std::nullopt, "surface-1", "com.mitchellh.ghostty"},
                                           TerminalCase{"otherSurfaceClearsApplication", "surface-2",
                                                        std::nullopt, "surface-2", std::nullopt},
                                           TerminalCase{"applicationOnlyKeepsSurface", std::nullopt,
                                                        "com.apple.Terminal", "surface-1",
                                                        "com.apple.Terminal"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodexSessionRegistryTest, resolvedTerminalApplication) {
    const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // The records are filled by position: session id, surface, state, agent kind, the two pending
    // sets, then the application. Reordering the fields of the struct would change what these rows
    // mean.
    const std::pair<CodexSessionState, std::optional<std::string>> cases[] = {
        {{"s", uuid, W::aiWorking, kCodex, {}, {}, "com.jetbrains.pycharm"}, "com.jetbrains.pycharm"},
        {{"s", uuid, W::aiWorking, kCodex, {}, {}, "org.gnome.Terminal"}, std::nullopt},
        {{"s", uuid, W::aiWorking, kCodex, {}, {}, "dev.zed.Zed"}, "dev.zed.Zed"},
        {{"s", uuid, W::aiWorking, kCodex, {}, {}, std::nullopt}, "com.mitchellh.ghostty"},
        {{"s", "workspace:1/surface:2", W::aiWorking, kCodex, {}, {}, std::nullopt}, std::nullopt},
        {{"s", "/dev/pts/3", W::aiWorking, kCodex, {}, {}, std::nullopt}, std::nullopt},
    };
    for (const auto& [record, expected] : cases) {
        EXPECT_EQ(resolvedTerminalApplicationId(record), expected) << toJson(record).dump();
    }
}

TEST(CodexSessionRegistryTest, queriesAndLookups) {
    CodexSessionRegistry registry;
    // "answer" and "both" share surface t1 but differ in application, which the lookups below
    // depend on.
    registry.restore({
        {"answer", "t1", W::needsAnswer, kClaude, {}, {}, {}},
        {"both", "t1", W::needsPermission, kClaude, Tools{"x"}, Tools{"q"}, "com.apple.Terminal"},
        {"codex", "t2", W::aiWorking, kCodex, {}, {}, {}},  // only Claude Code sessions are restored
    });
    registry.restore({{"answer", "t9", W::unknown, kClaude, {}, {}, {}}});  // an existing record wins
    // "both" is in state needsPermission and still counts as awaiting an answer, because it has an
    // open question. "answer" has no question set and counts through its state alone.
    EXPECT_EQ(registry.sessionIdsAwaitingAnswer(), (std::set<std::string>{"answer", "both"}));
    EXPECT_EQ(registry.sessionIdsAwaitingPermission(), (std::set<std::string>{"both"}));
    EXPECT_FALSE(registry.sessions().contains("codex"));
    // Both records on t1 fit this query, and the one without an application is returned even
    // though "both" names exactly the application asked for.
    EXPECT_EQ(registry.session("t1", "com.apple.Terminal")->sessionId,
              "answer");  // no application: compatible
    EXPECT_EQ(registry.session("t1", std::nullopt)->sessionId, "answer");
    // With "answer" gone, the same query has to fall through to "both".
    registry.apply(event(E::sessionEnd, kClaude, {}, {}, "answer"));
    EXPECT_EQ(registry.session("t1", "com.apple.Terminal")->sessionId, "both");
    // The surface matches, but the remaining record names another application, so nothing is
    // returned.
    EXPECT_FALSE(registry.session("t1", "com.googlecode.iterm2"));

    const std::vector<CodexSessionState> records{
        {"v", {}, W::aiWorking, kCodex, {}, {}, "com.microsoft.VSCode"},
        {"g", {}, W::aiWorking, kCodex, {}, {}, "com.mitchellh.ghostty"}};
    // The check works on the records passed in, not on a registry. Both are working, yet only the
    // one in an application that cannot be queried counts. An application without a record, or no
    // application at all, gives false.
    EXPECT_TRUE(CodexSessionRegistry::hasWorkingSession("com.microsoft.VSCode", records));
    EXPECT_FALSE(
        CodexSessionRegistry::hasWorkingSession("com.mitchellh.ghostty", records));  // can be queried
    EXPECT_FALSE(CodexSessionRegistry::hasWorkingSession("dev.warp.Warp-Stable", records));
    EXPECT_FALSE(CodexSessionRegistry::hasWorkingSession(std::nullopt, records));
}

TEST(CodexSessionRegistryTest, expiryAndDroppingByAgentKind) {
    CodexSessionRegistry registry;
    // The record starts with a surface and a pending id, so that expiry can be seen to keep the
    // first and clear the second.
    auto permission = event(E::permissionRequest, kClaude, "t1");
    permission.terminalSurfaceId = "surface";
    registry.apply(permission);
    registry.apply(event(E::userPromptSubmit, kCodex, {}, {}, "codex"));
    // The list mixes a Claude Code session, a Codex session and an id without a record. Only the
    // first may change.
    registry.expireClaudeSessions({"s", "codex", "missing"});
    // Expiry keeps the record and its surface but sets the state to unknown and resets the pending
    // sets to std::nullopt, not to empty sets.
    EXPECT_EQ(registry.sessions().at("s"),
              (CodexSessionState{"s", "surface", W::unknown, kClaude, {}, {}, {}}));
    EXPECT_EQ(registry.sessions().at("codex").workflowState, W::aiWorking);

    registry.applyManagedThread("thread", "tty", W::aiWorking, std::nullopt);
    // Gives "s" a resolved id again after the expiry, so the next drop can show that removing
    // Codex leaves Claude Code's resolved ids alone.
    registry.apply(event(E::toolDecision, kClaude, "t2"));
    // Managed threads go together with the Codex sessions: of "s", "codex" and "thread", only "s"
    // remains.
    registry.dropSessions(kCodex);
    EXPECT_EQ(registry.sessions().size(), 1u);
    EXPECT_TRUE(registry.managedThreadIds().empty());
    EXPECT_FALSE(registry.resolvedClaudeTools().empty());
    registry.dropSessions(kClaude);
    EXPECT_TRUE(registry.sessions().empty());
    EXPECT_TRUE(registry.resolvedClaudeTools().empty());
}

// The resolved-tool table is capped at 128 sessions. A full table must neither refuse new sessions
// (their permission requests would stay pending for good) nor keep sessions that have gone.
TEST(CodexSessionRegistryTest, aFullResolvedTableEvictsTheLeastRecentlyUsedSession) {
    CodexSessionRegistry registry;
    for (int i = 0; i < 128; ++i) {
        // A decision is remembered even for a session that has no record yet, so 128 decisions are
        // enough to fill the table.
        registry.apply(event(E::toolDecision, kClaude, "t", {}, "old-" + std::to_string(i)));
    }
    registry.apply(
        event(E::toolDecision, kClaude, "t2", {}, "old-0"));  // old-0 used again: old-1 is now least recent
    // If the table were not exactly full here, the next new session would evict nothing and the
    // checks below would prove little.
    ASSERT_EQ(registry.resolvedClaudeTools().size(), 128u);

    auto request = event(E::permissionRequest, kClaude, "t1", {}, "new");
    EXPECT_TRUE(registry.apply(request));
    // This result makes "new" the 129th session in the table, so old-1 has to leave to make room.
    // If the entry were refused instead, the repeated request below would open the permission
    // again.
    EXPECT_TRUE(registry.apply(event(E::postToolUse, kClaude, "t1", {}, "new")));
    EXPECT_EQ(registry.sessions().at("new").workflowState, W::aiWorking);
    EXPECT_FALSE(registry.apply(request));  // and it stays resolved

    // The size alone would also fit eviction by age of insertion. Finding old-0 and missing old-1
    // shows that it is the latest use that counts.
    const auto resolved = registry.resolvedClaudeTools();
    EXPECT_EQ(resolved.size(), 128u);
    EXPECT_TRUE(resolved.contains("old-0"));
    EXPECT_FALSE(resolved.contains("old-1"));
}

// Covers four ways to leave: session end, expiry, a closed terminal and displacement by a managed
// thread. An id kept after any of them would take up room in the capped table.
TEST(CodexSessionRegistryTest, sessionsThatLeaveGiveUpTheirResolvedTools) {
    CodexSessionRegistry registry;
    auto withSurface = [](CodexEventEnvelope envelope) {
        envelope.terminalSurfaceId = "tty";
        return envelope;
    };
    for (const char* id : {"ended", "expired", "closed", "displaced"}) {
        registry.apply(withSurface(event(E::userPromptSubmit, kClaude, {}, {}, id)));
        // The decision carries no surface, and the record keeps the one set by the prompt, so all
        // four sessions stay tied to "tty".
        registry.apply(event(E::toolDecision, kClaude, "t", {}, id));
    }
    registry.apply(event(E::sessionEnd, kClaude, {}, {}, "ended"));
    registry.expireClaudeSessions({"expired"});
    // Four sessions held one entry each. The ended and the expired one have given theirs up, so
    // two are left.
    EXPECT_EQ(registry.resolvedClaudeTools().size(), 2u);
    // This removes "displaced" along with "closed", which is why "displaced" is set up again
    // before the managed thread arrives.
    registry.removeSessions("tty");
    EXPECT_TRUE(registry.resolvedClaudeTools().empty());

    registry.apply(withSurface(event(E::userPromptSubmit, kClaude, {}, {}, "displaced")));
    registry.apply(event(E::toolDecision, kClaude, "t", {}, "displaced"));
    registry.applyManagedThread("thread", "tty", W::aiWorking, std::nullopt);
    EXPECT_TRUE(registry.resolvedClaudeTools().empty());
}

TEST(CodexSessionRegistryTest, perSessionCapsAndRestoreCuts) {
    CodexSessionRegistry registry;
    // One id more than the cap of 1024, numbered 0 to 1024, so exactly id-0 has to go.
    for (int i = 0; i < 1025; ++i) registry.resolveClaudeTool("s", "id-" + std::to_string(i));
    auto resolved = registry.resolvedClaudeTools();
    EXPECT_EQ(resolved.at("s").size(), 1024u);
    EXPECT_FALSE(resolved.at("s").contains("id-0"));  // the oldest id leaves first
    EXPECT_TRUE(resolved.at("s").contains("id-1024"));

    registry.apply(event(E::userPromptSubmit, kClaude));
    for (int i = 0; i < 128; ++i)
        EXPECT_TRUE(registry.apply(question(E::preToolUse, "q" + std::to_string(i))));
    // Open questions are capped the other way round from resolved ids: the newcomer is turned away
    // and the 128 already waiting stay, so the call reports no change.
    EXPECT_FALSE(registry.apply(question(E::preToolUse, "q-beyond")));
    EXPECT_EQ(registry.sessions().at("s").pendingQuestions->size(), 128u);

    CodexSessionRegistry::ResolvedTools large;
    // Both dimensions exceed their caps, with 130 sessions against 128 and 1030 ids in each
    // against 1024. Restoring has to cut both, or saved data could bring in a table larger than
    // live events can build.
    for (int i = 0; i < 130; ++i) {
        auto& ids = large["session-" + std::to_string(1000 + i)];
        for (int k = 0; k < 1030; ++k) ids.insert(std::to_string(k));
    }
    CodexSessionRegistry restored;
    restored.restoreResolvedClaudeTools(large);
    const auto cut = restored.resolvedClaudeTools();
    EXPECT_EQ(cut.size(), 128u);
    // Only the sizes are checked, so the test leaves open which sessions and ids are cut.
    for (const auto& [session, ids] : cut) EXPECT_EQ(ids.size(), 1024u) << session;
}

}  // namespace
}  // namespace quorvin::activity
