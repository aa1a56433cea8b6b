/*
 * Drives the handoff policy as a plain value, with no clock or coroutine: a test passes update() a
 * full list of agents and a time in seconds, then reads the public queue, the handled agent and
 * the work flags. Calls build on each other, because an update is judged against the tokens,
 * states and time left by earlier ones, and take() moves a queued agent into the human's hands.
 * Foreground matching is tested apart, through a static function that needs no policy object. Two
 * parameter tables hold the cases for leaving the queue and for picking the agent in front.
 */
#include "app/handoff/GlobalHandoffPolicy.h"
#include "tests/app/handoff/HandoffAgents.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <ostream>

using namespace quorvin::handoff;
using Agent = GlobalHandoffPolicy::Agent;
using State = GlobalHandoffPolicy::State;

namespace {

using quorvin::handoff::testing::agent;

// Keeps the queue's order, front first, so comparing the result checks position as well as
// membership.
std::vector<std::string> queueIds(const GlobalHandoffPolicy& policy) {
    std::vector<std::string> ids;
    for (const auto& entry : policy.pending) ids.push_back(entry.id);
    return ids;
}

using Ids = std::vector<std::string>;

}  // namespace

TEST(GlobalHandoffPolicy, queuesNewTokensOnceAndRequeuesBehindOthers) {
    GlobalHandoffPolicy policy;
    // First observation: a new handoff token queues even at first sight; ready without one does not;
    // permission and question do.
    policy.update({agent("a", State::ready, "t1"), agent("b", State::ready), agent("c", State::permission),
                   agent("d", State::question, {}, "q1")},
                  1);
    EXPECT_EQ(queueIds(policy), (Ids{"a", "c", "d"}));

    // Unchanged tokens and states queue nothing again, even after the queue was taken from.
    ASSERT_TRUE(policy.take("a"));
    policy.update({agent("a", State::ready, "t1"), agent("b", State::ready), agent("c", State::permission),
                   agent("d", State::question, {}, "q1")},
                  2);
    // The queue lacks "a" because take() removed it, and its unchanged t1 does not bring it back.
    // A repeated observation must not end the human's handling either.
    EXPECT_EQ(queueIds(policy), (Ids{"c", "d"}));
    EXPECT_EQ(policy.handling, "a");

    // A new handoff token for the handled agent releases it and puts it at the back; the queued
    // record always carries the latest fields.
    policy.update({agent("c", State::permission), agent("a", State::ready, "t2"), agent("d", State::question, {}, "q1")}, 3);
    // Queue order comes from arrival, not from the list passed in: "a" stands before "d" in this
    // update but lands behind it, because its t2 is new while c and d were already waiting.
    EXPECT_EQ(queueIds(policy), (Ids{"c", "d", "a"}));
    EXPECT_EQ(policy.pending.back().handoffToken, "t2");
    EXPECT_FALSE(policy.handling);

    // A new question token re-queues behind everyone, whatever the state.
    policy.update({agent("c", State::permission), agent("a", State::ready, "t2"), agent("d", State::question, {}, "q2")}, 4);
    // The queue was c, d, a. The change from q1 to q2 moves "d" to the back instead of adding a
    // second entry for it.
    EXPECT_EQ(queueIds(policy), (Ids{"c", "a", "d"}));
}

TEST(GlobalHandoffPolicy, workingAgentIsQueuedOnlyForANewQuestionToken) {
    GlobalHandoffPolicy policy;
    policy.update({agent("a", State::working)}, 1);
    EXPECT_TRUE(policy.pending.empty());
    policy.update({agent("a", State::working, {}, "q1")}, 2);
    EXPECT_EQ(queueIds(policy), (Ids{"a"}));
    ASSERT_TRUE(policy.take("a"));
    // The token is the same q1 that was taken, so the agent is neither queued a second time nor
    // let go.
    policy.update({agent("a", State::working, {}, "q1")}, 3);
    EXPECT_TRUE(policy.pending.empty());
    EXPECT_EQ(policy.handling, "a");  // still working with its question: the human keeps handling it
    policy.update({agent("a", State::working)}, 4);
    EXPECT_FALSE(policy.handling);  // the question went away
}

// One row of the table: the second list of agents given to the policy. GoogleTest finds the friend
// PrintTo by argument-dependent lookup, so a failing row is reported by its reason rather than as
// raw bytes.
struct LeaveCase {
    const char* why;
    friend void PrintTo(const LeaveCase& item, std::ostream* out) { *out << item.why; }
    std::vector<Agent> next;
};

class GlobalHandoffPolicyLeaves : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(GlobalHandoffPolicyLeaves, queuedAgentLeavesTheQueue) {
    GlobalHandoffPolicy policy;
    // Both agents enter the queue here, "a" through its token and "b" through its state. Each row
    // then has to remove "a" without disturbing "b".
    policy.update({agent("a", State::ready, "t1"), agent("b", State::permission)}, 1);
    policy.update(GetParam().next, 2);
    EXPECT_EQ(queueIds(policy), (Ids{"b"})) << GetParam().why;
}

// The first two rows keep t1 on "a", so the change of state alone must take it out. The last row
// leaves "a" out of the list altogether.
INSTANTIATE_TEST_SUITE_P(Table, GlobalHandoffPolicyLeaves, ::testing::Values(
    LeaveCase{"back to work", {agent("a", State::working, "t1"), agent("b", State::permission)}},
    LeaveCase{"unknown", {agent("a", State::unknown, "t1"), agent("b", State::permission)}},
    LeaveCase{"gone", {agent("b", State::permission)}}));

TEST(GlobalHandoffPolicy, handledAgentThatResumesWorkReleasesTheHuman) {
    GlobalHandoffPolicy policy;
    policy.update({agent("a", State::permission)}, 1);
    ASSERT_TRUE(policy.take("a"));
    EXPECT_FALSE(policy.workingSince);
    policy.update({agent("a", State::working)}, 2);
    EXPECT_FALSE(policy.handling);
    EXPECT_TRUE(policy.anyWorking);
    // The start is the time passed to the update that released the human, here 2.
    EXPECT_EQ(policy.workingSince, 2);
    policy.update({agent("a", State::working)}, 3);
    EXPECT_EQ(policy.workingSince, 2);  // the stretch of unattended work keeps its start
}

TEST(GlobalHandoffPolicy, theHandledAgentIsHeldThroughAShortAbsence) {
    // Missing from the lists for less than the hold, it keeps the desk and its last turn: back with
    // the same token it is not queued again. Away for the whole hold, it is let go.
    GlobalHandoffPolicy policy;
    // Reused unchanged for every return of "a", so its token is t1 each time and only the length
    // of the absence decides whether it counts as new.
    const Agent finished = agent("a", State::ready, "t1");
    policy.update({finished, agent("b", State::working)}, 10);
    ASSERT_TRUE(policy.take("a"));
    // The absence is first seen at 11 and is 1 s old at 12. The fixed times in this test need a
    // hold longer than that, and one of at most 4 s, so that the update at 24 does not come before
    // the one at 20 plus the hold.
    policy.update({agent("b", State::working)}, 11);
    policy.update({agent("b", State::working)}, 12);
    EXPECT_EQ(policy.handling, "a");
    EXPECT_FALSE(policy.workingSince) << "the other agent's work is not unattended while the human has the desk";
    policy.update({finished, agent("b", State::working)}, 12.5);
    EXPECT_EQ(policy.handling, "a");
    EXPECT_TRUE(policy.pending.empty());
    // Coming back clears the start of the absence. The next one is therefore measured from 20, not
    // from 11.
    EXPECT_FALSE(policy.handlingAbsentSince);

    policy.update({agent("b", State::working)}, 20);
    // A hundredth of a second short of the hold still keeps the agent; the next update, at exactly
    // the hold, lets it go. The limit itself counts as expired.
    policy.update({agent("b", State::working)}, 20 + GlobalHandoffPolicy::kHandledAbsenceSeconds - 0.01);
    EXPECT_EQ(policy.handling, "a");
    policy.update({agent("b", State::working)}, 20 + GlobalHandoffPolicy::kHandledAbsenceSeconds);
    EXPECT_FALSE(policy.handling);
    policy.update({finished, agent("b", State::working)}, 24);
    EXPECT_EQ(policy.pending.size(), 1u) << "once let go, its return is seen afresh";
}

TEST(GlobalHandoffPolicy, timeThatRunsBackwardsOrIsNotFiniteOnlyClearsTheWorkFlags) {
    // Neither agent is known to the policy. Had the list been applied despite the bad time, "z"
    // would show up in the queue and the comparison would fail.
    const std::vector<Agent> others{agent("z", State::permission), agent("w", State::working)};
    // With the last good update at 5, the value 4.0 runs backwards; the other two are not finite.
    for (double badTime : {4.0, std::nan(""), static_cast<double>(INFINITY)}) {
        GlobalHandoffPolicy policy;
        policy.update({agent("a", State::permission), agent("b", State::working)}, 5);
        ASSERT_EQ(policy.workingSince, 5);
        // A copy with just the two work flags cleared is compared as a whole, which catches a
        // change to the queue as well as to the flags.
        auto expected = policy;
        expected.anyWorking = false;
        expected.workingSince.reset();
        policy.update(others, badTime);
        EXPECT_EQ(policy, expected) << badTime;

        ASSERT_TRUE(policy.take("a"));
        // The flags are already clear by now, so a second bad update must leave the policy exactly
        // as take() left it.
        expected = policy;
        policy.update(others, badTime);
        EXPECT_EQ(policy, expected) << badTime;
        EXPECT_EQ(policy.handling, "a") << badTime;
    }
}

TEST(GlobalHandoffPolicy, takeAndEnqueueKeepExistingEntries) {
    GlobalHandoffPolicy policy;
    policy.update({agent("a", State::permission)}, 1);
    ASSERT_TRUE(policy.take("a"));
    // An id that is not queued makes take() return false, and the agent already being handled
    // stays.
    EXPECT_FALSE(policy.take("nobody"));
    EXPECT_EQ(policy.handling, "a");

    policy.enqueueIfAbsent(agent("b", State::question));
    Agent changed = agent("b", State::permission);
    // The id decides whether an agent is present. The same id in another state is neither added
    // nor allowed to overwrite the first record, so question remains.
    policy.enqueueIfAbsent(changed);
    ASSERT_EQ(policy.pending.size(), 1u);
    EXPECT_EQ(policy.pending.front().state, State::question);
}

// One row of the foreground table. The device set comes last and has a default, so rows that do
// not concern the active window leave it out; an empty pair of braces for an optional field means
// no value.
struct ForegroundCase {
    const char* why;
    friend void PrintTo(const ForegroundCase& item, std::ostream* out) { *out << item.why; }
    std::vector<Agent> agents;
    std::optional<std::string> application;
    std::optional<std::string> terminal;
    std::optional<std::string> expected;
    std::set<std::string> shown = {};  // the terminal devices the active window shows
};

class ForegroundAgent : public ::testing::TestWithParam<ForegroundCase> {};

// An empty expected value means that no agent is in front, which covers both no match and a match
// that is not unique.
TEST_P(ForegroundAgent, matchesExactlyOneAgent) {
    const auto& param = GetParam();
    EXPECT_EQ(GlobalHandoffPolicy::foregroundAgentID(param.agents, param.application, param.terminal, param.shown),
              param.expected)
        << param.why;
}

namespace {
// Replaces the application that agent() fills in, so a row can describe a bare agent, one with no
// application of its own.
Agent at(std::string id, std::optional<std::string> application, std::optional<std::string> terminal) {
    Agent record = agent(std::move(id), State::ready);
    record.application = std::move(application);
    record.terminal = std::move(terminal);
    return record;
}
// Compared with the agent's application. For a bare agent, the rows accept a tty match under
// kTerminal and kITerm, but not under kGhostty.
const std::string kGhostty = "com.mitchellh.ghostty";
const std::string kTerminal = "com.apple.Terminal";
const std::string kITerm = "com.googlecode.iterm2";
const std::string kKitty = "net.kovidgoyal.kitty";
}  // namespace

// A frontmost application shared by two agents needs a terminal to decide: with /dev/ttys002 in
// front, the agent recorded there, "b", is chosen, while two agents without terminals stay
// ambiguous. In the last row "a" matches by the shown device and "e" by the application, so two
// candidates again give no answer.
INSTANTIATE_TEST_SUITE_P(Table, ForegroundAgent, ::testing::Values(
    ForegroundCase{"no frontmost application", {at("a", kGhostty, {})}, {}, {}, {}},
    ForegroundCase{"application without terminal", {at("a", kGhostty, {})}, kGhostty, {}, "a"},
    ForegroundCase{"application with any terminal", {at("a", "com.todesktop.cursor", {})}, "com.todesktop.cursor", "/dev/ttys004", "a"},
    ForegroundCase{"other application", {at("a", kGhostty, {})}, kTerminal, {}, {}},
    ForegroundCase{"two agents of one application", {at("a", kGhostty, {}), at("b", kGhostty, {})}, kGhostty, "/dev/ttys001", {}},
    ForegroundCase{"terminal picks one of two", {at("a", kGhostty, "/dev/ttys001"), at("b", kGhostty, "/dev/ttys002")}, kGhostty, "/dev/ttys002", "b"},
    ForegroundCase{"terminal required but missing", {at("a", kGhostty, "/dev/ttys001")}, kGhostty, {}, {}},
    ForegroundCase{"bare agent in Terminal", {at("a", {}, "/dev/ttys003")}, kTerminal, "/dev/ttys003", "a"},
    ForegroundCase{"bare agent in iTerm2", {at("a", {}, "/dev/ttys003")}, kITerm, "/dev/ttys003", "a"},
    ForegroundCase{"bare agent in another terminal", {at("a", {}, "/dev/ttys003")}, kGhostty, "/dev/ttys003", {}},
    ForegroundCase{"bare agent, other tty", {at("a", {}, "/dev/ttys003")}, kTerminal, "/dev/ttys004", {}},
    ForegroundCase{"bare agent, not a tty path", {at("a", {}, "/dev/pts/3")}, kTerminal, "/dev/pts/3", {}},
    ForegroundCase{"bare agent without terminal", {at("a", {}, {})}, kTerminal, "/dev/ttys003", {}},
    ForegroundCase{"bare and owned agent on one tty", {at("a", {}, "/dev/ttys003"), at("b", kTerminal, "/dev/ttys003")}, kTerminal, "/dev/ttys003", {}},
    // The active window shows a terminal device: its agent is in front whatever the desktop calls
    // the application, and another window of the same application is not enough.
    ForegroundCase{"window shows the agent's device", {at("a", kKitty, "/dev/pts/3"), at("b", kKitty, "/dev/pts/4")}, kKitty, {}, "b", {"/dev/pts/4"}},
    ForegroundCase{"window shows a bare agent's device", {at("a", {}, "/dev/pts/3")}, {}, {}, "a", {"/dev/pts/3"}},
    ForegroundCase{"window of the application shows no agent", {at("a", kKitty, "/dev/pts/3")}, kKitty, {}, {}, {"/dev/pts/9"}},
    ForegroundCase{"window shows two agents' devices", {at("a", kKitty, "/dev/pts/3"), at("b", kKitty, "/dev/pts/4")}, kKitty, {}, {}, {"/dev/pts/3", "/dev/pts/4"}},
    ForegroundCase{"window shows one, an editor is frontmost too", {at("a", kKitty, "/dev/pts/3"), at("e", "dev.zed.Zed", {})}, "dev.zed.Zed", {}, {}, {"/dev/pts/3"}}));
