#include "app/handoff/AutomaticHandoff.h"
#include "tests/app/handoff/HandoffAgents.h"

#include <cmath>
#include <gtest/gtest.h>
#include <ostream>

using namespace quorvin::handoff;
using Agent = GlobalHandoffPolicy::Agent;
using State = GlobalHandoffPolicy::State;
using Effect = AutomaticHandoff::Effect;
using Countdown = AutomaticHandoff::Countdown;
using Effects = std::vector<Effect>;

namespace {

using quorvin::handoff::testing::agent;

// Drives the machine the way the coordinator's 250 ms tick does and keeps every effect it returns,
// so each test can check that an effect appears exactly once.
struct Desk {
    AutomaticHandoff machine;
    double now = 1000.0;
    MediaMode mode = MediaMode::podcast;
    bool hasMediaTarget = true;
    Effects effects;
    // The machine as it was right before the last step took a waiting agent, if it did.
    std::optional<AutomaticHandoff> beforeTake;

    std::optional<Effect> step(const std::vector<Agent>& agents, std::optional<std::string> foreground = {},
                               double seconds = 0.25, bool locked = false, bool paused = false) {
        now += seconds;
        beforeTake.reset();
        auto effect = machine.update(agents, foreground, mode, locked, paused, now, hasMediaTarget,
                                     &beforeTake);
        if (effect) effects.push_back(*effect);
        return effect;
    }

    // Steps the unchanged situation `count` times; returns how many of them produced an effect.
    int steps(int count, const std::vector<Agent>& agents, std::optional<std::string> foreground = {}, bool paused = false) {
        const auto before = effects.size();
        for (int i = 0; i < count; ++i) step(agents, foreground, 0.25, false, paused);
        return static_cast<int>(effects.size() - before);
    }

    void prime(const std::vector<Agent>& agents) { machine = AutomaticHandoff::primed(agents, now); }
};

}  // namespace

TEST(AutomaticHandoff, countdownOfTwentyQuarterSecondStepsHandsTheDeskToTheHuman) {
    Desk desk;
    desk.prime({agent("1", State::working)});
    EXPECT_EQ(desk.step({agent("1", State::working)}), Effect::ai(false));  // work was not announced yet

    const Agent finished = agent("1", State::ready, "turn-1");
    EXPECT_FALSE(desk.step({finished}));
    EXPECT_EQ(desk.machine.countdown, Countdown::human(finished));
    EXPECT_EQ(desk.machine.remaining, 5.0);
    for (int i = 1; i < 20; ++i) {
        ASSERT_FALSE(desk.step({finished})) << "step " << i;
        EXPECT_EQ(desk.machine.remaining, 5.0 - 0.25 * i);
    }
    EXPECT_EQ(desk.step({finished}), Effect::human(finished, /*navigate=*/true));
    EXPECT_FALSE(desk.machine.countdown);
    EXPECT_TRUE(desk.machine.policy.pending.empty());
    EXPECT_EQ(desk.machine.policy.handling, "1");
    EXPECT_TRUE(desk.machine.humanOwned);

    EXPECT_EQ(desk.steps(40, {finished}), 0);
    // The human hands the work back: the media plays again.
    EXPECT_EQ(desk.step({agent("1", State::working, "turn-1")}), Effect::ai(false));
    EXPECT_FALSE(desk.machine.humanOwned);
    EXPECT_EQ(desk.steps(40, {agent("1", State::working, "turn-1")}), 0);
    EXPECT_EQ(desk.effects, (Effects{Effect::ai(false), Effect::human(finished, true), Effect::ai(false)}));
}

TEST(AutomaticHandoff, aNewSessionsWorkResumesTheMediaAfterTheHandledSessionEnded) {
    // The human was handed session 1 (the media paused); the user quits that agent and starts a new
    // one, whose first turn must bring the media back like any other work once session 1 has stayed
    // away longer than a list source's failed pass.
    Desk desk;
    desk.prime({agent("1", State::working)});
    desk.step({agent("1", State::working)});
    const Agent finished = agent("1", State::ready, "turn-1");
    ASSERT_EQ(desk.steps(21, {finished}), 1);
    ASSERT_EQ(desk.machine.policy.handling, "1");

    EXPECT_EQ(desk.steps(13, {}), 0);  // quit: no agent at all for a while
    EXPECT_FALSE(desk.machine.policy.handling);
    EXPECT_EQ(desk.step({agent("2", State::ready)}), std::nullopt);  // the new session waits for its prompt
    EXPECT_EQ(desk.step({agent("2", State::working)}), Effect::ai(false));
    // The same when the new session appears in the same observation that drops the old one.
    Desk direct;
    direct.prime({agent("1", State::working)});
    direct.step({agent("1", State::working)});
    ASSERT_EQ(direct.steps(21, {finished}), 1);
    // Session 1 is missing from the first of these steps on; 3 s later it is let go.
    EXPECT_EQ(direct.steps(12, {agent("2", State::working)}), 0);
    EXPECT_EQ(direct.step({agent("2", State::working)}), Effect::ai(false));
}

TEST(AutomaticHandoff, theHandledAgentMissingFromOneListIsStillTheHumans) {
    // Session 1 was handed over (the media paused) while session 2 works on; one failed pass of
    // session 1's list source drops it for a second. Nothing resumes, and when it is back with the
    // same finished turn no new countdown starts, in front of the user or not.
    for (const bool inFront : {false, true}) {
        Desk desk;
        const Agent other = agent("2", State::working);
        desk.prime({agent("1", State::working), other});
        desk.step({agent("1", State::working), other});
        const Agent finished = agent("1", State::ready, "turn-1");
        ASSERT_EQ(desk.steps(21, {finished, other}), 1);
        ASSERT_EQ(desk.effects.back(), Effect::human(finished, true));
        const std::optional<std::string> foreground = inFront ? std::optional<std::string>("1") : std::nullopt;
        // The user arrives at the agent (or not), as the way back took them there.
        desk.steps(4, {finished, other}, foreground);
        const auto before = desk.effects.size();

        EXPECT_EQ(desk.steps(4, {other}, foreground), 0) << "a second's absence resumed the media";
        EXPECT_EQ(desk.machine.policy.handling, "1");
        EXPECT_EQ(desk.steps(40, {finished, other}, foreground), 0) << "the agent's return started anything";
        EXPECT_FALSE(desk.machine.countdown);
        EXPECT_TRUE(desk.machine.policy.pending.empty());
        EXPECT_EQ(desk.machine.policy.handling, "1");
        EXPECT_EQ(desk.effects.size(), before) << "in front: " << inFront;
        // Its next turn is new as ever.
        EXPECT_EQ(desk.step({agent("1", State::working, "turn-1"), other}), Effect::ai(false));
        EXPECT_FALSE(desk.step({agent("1", State::ready, "turn-2"), other}));
        EXPECT_TRUE(desk.machine.countdown);
    }
}

TEST(AutomaticHandoff, pausedCountdownFreezesAndTheReminderClockRestarts) {
    Desk desk;
    desk.prime({agent("1", State::working)});
    desk.step({agent("1", State::working)});
    const Agent asking = agent("1", State::permission);
    desk.step({asking});
    desk.steps(8, {asking});
    ASSERT_EQ(desk.machine.remaining, 3.0);

    EXPECT_EQ(desk.steps(100, {asking}, {}, /*paused=*/true), 0);
    EXPECT_EQ(desk.machine.remaining, 3.0);

    // The reminder finished opening a second later than the last step: only what follows counts.
    desk.machine.restartCountdownClock(desk.now + 1.0);
    desk.step({asking}, {}, 1.25);
    EXPECT_EQ(desk.machine.remaining, 2.75);
    EXPECT_EQ(desk.steps(11, {asking}), 1);
    EXPECT_EQ(desk.effects.back(), Effect::human(asking, true));
    EXPECT_EQ(desk.effects.size(), 2u);
}

struct InterruptionCase {
    const char* why;
    friend void PrintTo(const InterruptionCase& item, std::ostream* out) { *out << item.why; }
    double seconds;
    bool locked;
    double time;  // replaces the clock reading when not zero
};

class AutomaticHandoffInterruption : public ::testing::TestWithParam<InterruptionCase> {};

// After sleep, a lock or a long stall the agents that already waited get no countdown until their
// record changes; a countdown never completes across such a gap.
TEST_P(AutomaticHandoffInterruption, cancelsTheCountdownAndDefersWaitingAgents) {
    const auto& param = GetParam();
    Desk desk;
    desk.prime({agent("1", State::working), agent("2", State::working)});
    desk.step({agent("1", State::working), agent("2", State::working)});
    const std::vector<Agent> waiting{agent("1", State::ready, "t1"), agent("2", State::question, {}, "q1")};
    desk.step(waiting);
    desk.steps(10, waiting);
    ASSERT_TRUE(desk.machine.countdown);

    if (param.time != 0.0) {
        EXPECT_FALSE(desk.machine.update(waiting, {}, desk.mode, false, false, param.time, true)) << param.why;
    } else {
        EXPECT_FALSE(desk.step(waiting, {}, param.seconds, param.locked)) << param.why;
    }
    EXPECT_FALSE(desk.machine.countdown) << param.why;
    EXPECT_EQ(desk.machine.deferred.size(), 2u) << param.why;

    EXPECT_EQ(desk.steps(60, waiting), 0) << param.why;
    EXPECT_FALSE(desk.machine.countdown) << param.why;

    // A new question token changes agent 2's record: it gets a countdown again, agent 1 does not.
    const std::vector<Agent> asked{agent("1", State::ready, "t1"), agent("2", State::question, {}, "q2")};
    desk.step(asked);
    EXPECT_EQ(desk.machine.countdown, Countdown::human(asked[1])) << param.why;
    EXPECT_EQ(desk.steps(20, asked), 1) << param.why;
    EXPECT_EQ(desk.effects, (Effects{Effect::ai(false), Effect::human(asked[1], true)})) << param.why;
}

INSTANTIATE_TEST_SUITE_P(Table, AutomaticHandoffInterruption, ::testing::Values(
    InterruptionCase{"6 s gap", 6.0, false, 0.0},
    InterruptionCase{"screen locked", 0.25, true, 0.0},
    InterruptionCase{"clock not finite", 0.0, false, std::nan("")}));

TEST(AutomaticHandoff, gapOfExactlyFiveSecondsStillCountsAsContinuous) {
    Desk desk;
    desk.prime({});
    const Agent asking = agent("1", State::permission);
    desk.step({asking});
    EXPECT_EQ(desk.step({asking}, {}, 5.0), Effect::human(asking, true));
}

TEST(AutomaticHandoff, userAlreadyAtTheWaitingAgentIsHandedItWithoutNavigation) {
    Desk desk;
    desk.prime({agent("1", State::working)});
    desk.step({agent("1", State::working)});

    const Agent finished = agent("1", State::ready, "t1");
    EXPECT_EQ(desk.step({finished}, "1"), Effect::human(finished, false));
    EXPECT_FALSE(desk.machine.countdown);
    EXPECT_EQ(desk.machine.policy.handling, "1");
    EXPECT_EQ(desk.steps(40, {finished}, "1"), 0);

    // Any change of its record hands it over again at once.
    const Agent asking = agent("1", State::question, "t1", "q1");
    EXPECT_EQ(desk.step({asking}, "1"), Effect::human(asking, false));
    EXPECT_EQ(desk.steps(40, {asking}, "1"), 0);
    EXPECT_EQ(desk.effects, (Effects{Effect::ai(false), Effect::human(finished, false), Effect::human(asking, false)}));
}

TEST(AutomaticHandoff, reachingAWaitingAgentDuringItsCountdownEndsItAndSparesOthers) {
    Desk desk;
    desk.prime({});
    const Agent first = agent("1", State::permission);
    const Agent second = agent("2", State::ready, "t1");
    desk.step({first});
    ASSERT_EQ(desk.machine.countdown, Countdown::human(first));
    desk.steps(4, {first, second});

    // The user goes to the second agent: it is handed over, the first agent's countdown keeps running.
    EXPECT_EQ(desk.step({first, second}, "2"), Effect::human(second, false));
    EXPECT_EQ(desk.machine.countdown, Countdown::human(first));
    EXPECT_EQ(desk.machine.remaining, 4.0);
    // Then to the first one: its countdown disappears.
    EXPECT_EQ(desk.step({first, second}, "1"), Effect::human(first, false));
    EXPECT_FALSE(desk.machine.countdown);
    EXPECT_EQ(desk.steps(40, {first, second}, "1"), 0);
    EXPECT_EQ(desk.effects, (Effects{Effect::human(second, false), Effect::human(first, false)}));
}

TEST(AutomaticHandoff, reachingTheCountdownsAgentCountsWhateverItsState) {
    Desk desk;
    desk.prime({});
    // Working while a question is open: queued for the question, but not a waiting state.
    const Agent askingWhileWorking = agent("1", State::working, {}, "q1");
    desk.step({askingWhileWorking});
    ASSERT_EQ(desk.machine.countdown, Countdown::human(askingWhileWorking));
    EXPECT_EQ(desk.step({askingWhileWorking}, "1"), Effect::human(askingWhileWorking, false));
    EXPECT_EQ(desk.machine.policy.handling, "1");
    EXPECT_EQ(desk.steps(40, {askingWhileWorking}, "1"), 0);
}

struct ReturnCase {
    const char* why;
    friend void PrintTo(const ReturnCase& item, std::ostream* out) { *out << item.why; }
    MediaMode mode;
    bool hasMediaTarget;
    Effects expected;
};

class AutomaticHandoffReturn : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(AutomaticHandoffReturn, announcesTheAITurnOncePerMode) {
    const auto& param = GetParam();
    Desk desk;
    desk.mode = param.mode;
    desk.hasMediaTarget = param.hasMediaTarget;
    desk.prime({agent("1", State::ready)});
    ASSERT_EQ(desk.machine.lastAI, false);
    desk.steps(4, {agent("1", State::ready)});
    desk.steps(60, {agent("1", State::working)});
    EXPECT_EQ(desk.effects, param.expected) << param.why;
    EXPECT_EQ(desk.machine.lastAI, true) << param.why;
}

INSTANTIATE_TEST_SUITE_P(Table, AutomaticHandoffReturn, ::testing::Values(
    ReturnCase{"music", MediaMode::music, true, {Effect::ai(false)}},
    ReturnCase{"podcast", MediaMode::podcast, true, {Effect::ai(false)}},
    ReturnCase{"video", MediaMode::video, true, {Effect::ai(true)}},
    ReturnCase{"video without media", MediaMode::video, false, {}}));

TEST(AutomaticHandoff, videoSequenceCountsDownBothWays) {
    Desk desk;
    desk.mode = MediaMode::video;
    desk.prime({agent("1", State::ready)});

    EXPECT_FALSE(desk.step({agent("1", State::working)}));
    EXPECT_EQ(desk.machine.countdown, Countdown::video());
    EXPECT_EQ(desk.machine.lastAI, false);  // announced only when the countdown completes
    EXPECT_EQ(desk.steps(19, {agent("1", State::working)}), 0);
    EXPECT_EQ(desk.step({agent("1", State::working)}), Effect::ai(true));
    EXPECT_EQ(desk.steps(20, {agent("1", State::working)}), 0);

    const Agent finished = agent("1", State::ready, "t1");
    EXPECT_EQ(desk.steps(21, {finished}), 1);
    EXPECT_EQ(desk.effects.back(), Effect::human(finished, true));

    // Back to work: a second return countdown, cancelled by the user this time.
    desk.steps(4, {agent("1", State::working, "t1")});
    ASSERT_EQ(desk.machine.countdown, Countdown::video());
    desk.machine.clearCountdown();
    EXPECT_TRUE(desk.machine.resumeSuppressed);
    EXPECT_EQ(desk.steps(60, {agent("1", State::working, "t1")}), 0);

    // The next handoff to the human lifts the block, so the following return counts down again.
    const Agent next = agent("1", State::ready, "t2");
    desk.steps(21, {next});
    EXPECT_FALSE(desk.machine.resumeSuppressed);
    desk.steps(21, {agent("1", State::working, "t2")});
    EXPECT_EQ(desk.effects, (Effects{Effect::ai(true), Effect::human(finished, true), Effect::human(next, true),
                                     Effect::ai(true)}));
}

TEST(AutomaticHandoff, videoReturnThatLosesItsMediaBlocksTheResume) {
    Desk desk;
    desk.mode = MediaMode::video;
    desk.prime({agent("1", State::ready)});
    desk.steps(8, {agent("1", State::working)});
    ASSERT_EQ(desk.machine.countdown, Countdown::video());
    desk.hasMediaTarget = false;
    desk.step({agent("1", State::working)});
    EXPECT_FALSE(desk.machine.countdown);
    EXPECT_TRUE(desk.machine.resumeSuppressed);
    desk.hasMediaTarget = true;
    EXPECT_EQ(desk.steps(60, {agent("1", State::working)}), 0);
}

TEST(AutomaticHandoff, videoReturnEndsWhenSomeoneNewWaits) {
    Desk desk;
    desk.mode = MediaMode::video;
    desk.prime({agent("1", State::ready), agent("2", State::working)});
    desk.steps(4, {agent("1", State::working), agent("2", State::working)});
    ASSERT_EQ(desk.machine.countdown, Countdown::video());
    const Agent asking = agent("2", State::permission);
    desk.step({agent("1", State::working), asking});
    EXPECT_FALSE(desk.machine.resumeSuppressed);  // not a cancellation: the resume is only postponed
    EXPECT_EQ(desk.machine.countdown, Countdown::human(asking));
}

struct StopCase {
    const char* why;
    friend void PrintTo(const StopCase& item, std::ostream* out) { *out << item.why; }
    std::vector<Agent> after;
    Effects expected;
};

class AutomaticHandoffStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(AutomaticHandoffStop, announcesTheHumansTurnOnlyForKnownAgents) {
    Desk desk;
    desk.prime({agent("1", State::working), agent("2", State::ready)});
    desk.steps(4, {agent("1", State::working), agent("2", State::ready)});
    desk.steps(40, GetParam().after);
    EXPECT_EQ(desk.effects, GetParam().expected) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Table, AutomaticHandoffStop, ::testing::Values(
    StopCase{"session ended, one idle agent left", {agent("2", State::ready)},
             {Effect::ai(false), Effect::human(std::nullopt, false)}},
    StopCase{"every agent unknown", {agent("1", State::unknown), agent("2", State::unknown)}, {Effect::ai(false)}},
    StopCase{"no agents", {}, {Effect::ai(false)}}));

TEST(AutomaticHandoff, handOffTakesAQueuedAgentAtOnceAndIgnoresOthers) {
    Desk desk;
    desk.prime({});
    const Agent first = agent("1", State::permission);
    const Agent second = agent("2", State::question, {}, "q1");
    desk.step({first, second});
    ASSERT_EQ(desk.machine.countdown, Countdown::human(first));

    EXPECT_FALSE(desk.machine.handOff("9"));
    EXPECT_EQ(desk.machine.countdown, Countdown::human(first));

    EXPECT_EQ(desk.machine.handOff("2"), Effect::human(second, true));
    EXPECT_FALSE(desk.machine.deferred.contains("1"));  // a replaced countdown is not deferred
    EXPECT_EQ(desk.machine.policy.handling, "2");
    // The first agent still waits and gets its countdown on the next step.
    desk.step({first, second});
    EXPECT_EQ(desk.machine.countdown, Countdown::human(first));
}

// A handoff that a lock kept from happening is undone: the agent waits again in its former place,
// deferred like the agents waiting through the lock, and the turn is as it was, so the next step
// announces nothing (no media command for a handoff that never reached the user).
TEST(AutomaticHandoff, aHandoffGivenBackLeavesTheAgentWaitingAsIfNeverTaken) {
    Desk desk;
    desk.prime({agent("w", State::working)});
    const Agent first = agent("1", State::ready, "t1");
    const Agent second = agent("2", State::question, {}, "q1");
    const std::vector<Agent> agents{agent("w", State::working), first, second};
    desk.step({agent("w", State::working)});
    desk.step(agents);
    ASSERT_EQ(desk.machine.countdown, Countdown::human(first));
    ASSERT_EQ(desk.machine.lastAI, true);

    const auto before = desk.machine;
    ASSERT_EQ(desk.machine.handOff("1"), Effect::human(first, true));
    desk.machine.giveBack(first, before);
    EXPECT_EQ(desk.machine.policy.pending, (std::vector<Agent>{first, second}));
    EXPECT_EQ(desk.machine.policy.handling, std::nullopt);
    EXPECT_EQ(desk.machine.lastAI, true);
    EXPECT_FALSE(desk.machine.humanOwned);
    EXPECT_TRUE(desk.machine.deferred.contains("1"));

    const auto announced = desk.effects.size();
    desk.steps(40, agents);
    EXPECT_EQ(desk.effects.size(), announced + 1) << "only the other waiting agent's countdown ends";
    EXPECT_EQ(desk.effects.back(), Effect::human(second, true));

    // Taken again, and the user goes to the other agent before it is given back: that agent stays
    // the handled one; only the queue is mended.
    const auto again = desk.machine;
    ASSERT_EQ(desk.machine.handOff("1"), Effect::human(first, true));
    desk.step(agents, "2");
    ASSERT_EQ(desk.machine.policy.handling, "2");
    desk.machine.giveBack(first, again);
    EXPECT_EQ(desk.machine.policy.pending, std::vector<Agent>{first});
    EXPECT_EQ(desk.machine.policy.handling, "2");
}

// The countdown's own handoff is undone from the machine as it was right before the countdown ran
// out, not before the whole step: the handled agent that went back to work in that same step stays
// let go, so once the handoff is given back its work is the AI's turn and the media plays.
TEST(AutomaticHandoff, aCountdownsHandoffGivenBackUndoesOnlyTheCountdownsEnd) {
    Desk desk;
    const Agent handled = agent("x", State::ready, "tx");
    const Agent first = agent("1", State::ready, "t1");
    desk.prime({agent("x", State::working), agent("1", State::working)});
    desk.step({agent("x", State::working), agent("1", State::working)});
    desk.step({handled, agent("1", State::working)});
    ASSERT_EQ(desk.machine.handOff("x"), Effect::human(handled, true));
    const std::vector<Agent> waiting{handled, first};
    desk.step(waiting);
    ASSERT_EQ(desk.machine.countdown, Countdown::human(first));
    desk.steps(19, waiting);
    ASSERT_EQ(desk.machine.remaining, 0.25);
    EXPECT_FALSE(desk.beforeTake) << "only a step that takes an agent fills it";

    const std::vector<Agent> back{agent("x", State::working), first};
    ASSERT_EQ(desk.step(back), Effect::human(first, true));
    ASSERT_TRUE(desk.beforeTake);
    desk.machine.giveBack(first, *desk.beforeTake);
    EXPECT_EQ(desk.machine.policy.pending, std::vector<Agent>{first});
    EXPECT_EQ(desk.machine.policy.handling, std::nullopt);
    EXPECT_TRUE(desk.machine.deferred.contains("1"));
    EXPECT_EQ(desk.step(back), Effect::ai(false));
    EXPECT_EQ(desk.steps(40, back), 0);
}

TEST(AutomaticHandoff, primingForgetsAgentsThatAlreadyWait) {
    Desk desk;
    const std::vector<Agent> waiting{agent("1", State::ready, "t1"), agent("2", State::working)};
    desk.prime(waiting);
    EXPECT_TRUE(desk.machine.policy.pending.empty());
    EXPECT_FALSE(desk.machine.lastAI);
    EXPECT_EQ(desk.steps(10, waiting), 1);  // only the AI's turn is announced
    EXPECT_FALSE(desk.machine.countdown);
    const std::vector<Agent> renewed{agent("1", State::ready, "t2"), agent("2", State::working)};
    desk.step(renewed);
    EXPECT_EQ(desk.machine.countdown, Countdown::human(renewed[0]));
}

TEST(AutomaticHandoff, countdownFollowsTheLatestRecordOfItsAgent) {
    Desk desk;
    desk.prime({});
    const Agent asking = agent("1", State::permission);
    desk.step({asking});
    desk.steps(12, {asking});
    ASSERT_EQ(desk.machine.remaining, 2.0);

    // A new question replaces the queued record: the countdown starts over with it.
    const Agent askedAgain = agent("1", State::question, {}, "q2");
    EXPECT_FALSE(desk.step({askedAgain}));
    EXPECT_EQ(desk.machine.countdown, Countdown::human(askedAgain));
    EXPECT_EQ(desk.machine.remaining, 5.0);

    // The agent goes back to work before it runs out: no handoff at all.
    EXPECT_EQ(desk.steps(40, {agent("1", State::working)}), 1);
    EXPECT_FALSE(desk.machine.countdown);
    EXPECT_EQ(desk.effects, (Effects{Effect::ai(false)}));
}
