// The handoff coordinator driven by its monitor on a fake clock: switches, countdowns, effects,
// their guards against stale work, and what it publishes.
#include "app/platform/DesktopAppearance.h"
#include "tests/app/handoff/CoordinatorDesk.h"
#include "tests/app/terminals/QtTestApplication.h"

#include <QSignalSpy>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <string>

namespace quorvin::handoff {
namespace {

using testing::Desk;
using testing::SentCommand;
using testing::agent;
using testing::playing;
using State = GlobalHandoffPolicy::State;

// The menu and the banner read Reduce Motion from the coordinator; it announces a change of it as
// the desktop makes one while the program runs, and no other change of the desktop's settings.
TEST(Coordinator, announcesReducedMotionWhenTheDesktopSwitchesIt) {
    quorvin::testing::qtTestApplication();
    auto& desktop = platform::DesktopAppearance::shared();
    desktop.set({});
    BasicNarrativeController::Dependencies deps;
    deps.reduceMotion = [&desktop] { return desktop.reduceMotion(); };
    BasicNarrativeController controller(std::move(deps));
    QSignalSpy changes(&controller, &BasicNarrativeController::reduceMotionChanged);
    desktop.set({.dark = true});
    EXPECT_EQ(changes.size(), 0);
    desktop.set({.dark = true, .reduceMotion = true});
    EXPECT_EQ(changes.size(), 1);
    EXPECT_TRUE(controller.reduceMotion());
    desktop.set({.reduceMotion = true});
    EXPECT_EQ(changes.size(), 1);
    desktop.set({});
    EXPECT_EQ(changes.size(), 2);
    EXPECT_FALSE(controller.reduceMotion());
}

TEST(Coordinator, switchingOnWhileAnAgentAlreadyWaitsRaisesNothingUntilItChanges) {
    Desk desk;
    desk.agents = {agent("session-a", State::ready, "turn-1")};
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->setEnabled(true);
    desk.run(10);
    EXPECT_FALSE(desk.controller->countdown());
    EXPECT_TRUE(desk.sent.empty());
    EXPECT_TRUE(desk.navigations.empty());

    desk.set("session-a", State::ready, "turn-2");  // a new finished turn
    desk.run(0.5);
    ASSERT_TRUE(desk.controller->countdown());
    EXPECT_TRUE(desk.controller->countdown()->isHuman());
}

TEST(Coordinator, switchingOnWhileAnAgentWorksAnnouncesTheTurnOnTheFirstTick) {
    struct Case {
        std::vector<GlobalHandoffPolicy::Agent> agents;
        std::vector<SentCommand> expected;
    };
    const Case cases[] = {
        {{agent("session-a", State::working)}, {{"play", "mpv"}}},
        {{agent("session-a", State::ready)}, {}},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.agents = c.agents;
        desk.controller->setMode(MediaMode::podcast);
        desk.controller->setEnabled(true);
        desk.run(0.1);
        EXPECT_EQ(desk.sent, c.expected);
    }
}

// In podcast mode, an agent that worked finishes its turn, which starts a countdown.
void finishTurnInPodcastMode(Desk& desk) {
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->setEnabled(true);
    desk.run(1);
    desk.sent.clear();
    desk.set("session-a", State::ready, "turn-1");
}

// The whole round: the agent finishes, the banner counts down 5 s (its opening does not count), the
// media pauses and the user is taken to the agent; the agent works again and the media plays.
TEST(Coordinator, aFinishedTurnPausesAfterTheCountdownAndNavigatesThenWorkResumes) {
    Desk desk;
    finishTurnInPodcastMode(desk);
    desk.run(0.25);
    ASSERT_TRUE(desk.controller->countdown());
    EXPECT_EQ(desk.controller->seconds(), 5);
    ASSERT_NE(desk.panel, nullptr);
    EXPECT_TRUE(desk.panel->visible);
    EXPECT_TRUE(desk.controller->reminder()->active());

    desk.run(5.0);
    EXPECT_TRUE(desk.sent.empty()) << "the banner's opening must not count against the countdown";
    desk.run(0.5);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}}));
    EXPECT_EQ(desk.navigations, std::vector<std::string>{"session-a"});
    EXPECT_EQ(desk.controller->status(), BasicNarrativeController::kStatusNavigated);
    EXPECT_EQ(desk.humanHandoffs, (std::vector<std::optional<std::string>>{"session-a"}));
    EXPECT_FALSE(desk.controller->countdown());
    desk.run(0.5);
    EXPECT_FALSE(desk.panel->visible) << "the dismiss completion orders the panel out";

    desk.set("session-a", State::working);
    desk.run(0.5);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}, {"play", "mpv"}}));
    EXPECT_EQ(desk.controller->status(), BasicNarrativeController::kStatusResumeSent);
}

// The agent quits and a new session of it starts (a new id, as Codex's new thread): its first
// prompt plays the media the turn's end had paused.
TEST(Coordinator, aNewSessionsFirstTurnResumesAfterTheHandedOverSessionQuit) {
    Desk desk;
    finishTurnInPodcastMode(desk);
    desk.run(6);
    ASSERT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}}));
    desk.agents.clear();
    desk.run(GlobalHandoffPolicy::kHandledAbsenceSeconds);
    desk.agents = {agent("session-b", State::ready)};
    desk.run(1);
    EXPECT_EQ(desk.sent.size(), 1u) << "a session that waits for its first prompt is no work";
    desk.set("session-b", State::working);
    desk.run(0.5);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}, {"play", "mpv"}}));
}

// The handed-over agent drops out of the list for a second (its source failed one pass) while
// another agent works: the media stays paused, and its return with the same turn shows no banner.
TEST(Coordinator, aHandedOverAgentMissingForASecondKeepsTheMediaPausedAndStartsNothing) {
    Desk desk;
    finishTurnInPodcastMode(desk);
    desk.run(6);
    ASSERT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}}));
    const auto handed = desk.agents;
    desk.agents = {agent("session-b", State::working)};
    desk.run(1);
    desk.agents.insert(desk.agents.begin(), handed.begin(), handed.end());
    desk.run(6);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}}));
    EXPECT_FALSE(desk.controller->countdown());
    EXPECT_TRUE(desk.panel == nullptr || !desk.panel->visible);
}

// Reminders come with their window: a coordinator without one still counts down and acts, rather
// than opening an invisible banner anew on every tick (each opening holds the countdown).
TEST(Coordinator, theCountdownRunsDownWithOrWithoutABannerWindow) {
    for (const bool withPanel : {true, false}) {
        Desk desk(withPanel);
        finishTurnInPodcastMode(desk);
        desk.run(3);
        EXPECT_LE(desk.controller->seconds(), 3) << "panel " << withPanel;
        desk.run(3);
        EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}})) << "panel " << withPanel;
        EXPECT_EQ(desk.navigations, std::vector<std::string>{"session-a"}) << "panel " << withPanel;
        EXPECT_EQ(desk.panel != nullptr, withPanel);
    }
}

// The clock time at which the desk's first command went out, stepping a millisecond at a time.
double whenSent(Desk& desk, double limitSeconds) {
    for (double waited = 0; waited < limitSeconds && desk.sent.empty(); waited += 0.001) desk.run(0.001);
    return desk.timeline.now;
}

TEST(Coordinator, aHookChangeIsSeenAtOnceAndThePauseComesWhenTheCountdownEnds) {
    // Whatever the tick's phase when the turn ends, the banner appears at once and the pause comes
    // 5 s after its opening ended, not on the tick after.
    for (const double phase : {0.0, 0.07, 0.13, 0.249}) {
        Desk desk;
        desk.agents = {agent("session-a", State::working)};
        desk.controller->setMode(MediaMode::podcast);
        desk.controller->setEnabled(true);
        desk.run(1 + phase);
        desk.sent.clear();

        desk.set("session-a", State::ready, "turn-1");
        desk.controller->agentsChanged();
        desk.controller->agentsChanged();  // several reports before the look make one look
        desk.run(0);
        ASSERT_TRUE(desk.controller->countdown()) << "phase " << phase;
        const double shown = desk.timeline.now;
        const double paused = whenSent(desk, 7);
        EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}})) << "phase " << phase;
        EXPECT_GE(paused, shown + 0.28 + 5.0 - 1e-6) << "phase " << phase;
        EXPECT_LE(paused, shown + 0.28 + 5.0 + 0.002) << "phase " << phase;
    }
}

TEST(Coordinator, withoutAReportTheChangeWaitsForTheTickAndAHeldCountdownForTheNext) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->setEnabled(true);
    desk.run(1.1);
    desk.sent.clear();
    desk.set("session-a", State::ready, "turn-1");
    desk.run(0.1);
    EXPECT_FALSE(desk.controller->countdown()) << "no look before the next tick";
    desk.run(0.05);
    ASSERT_TRUE(desk.controller->countdown());

    // The pointer on the banner holds the countdown: its end moves, and the monitor keeps its
    // quarter-second rhythm instead of waking for an end that has passed.
    desk.controller->setHovering(true);
    desk.run(8);
    EXPECT_TRUE(desk.sent.empty());
    EXPECT_DOUBLE_EQ(desk.controller->secondsToNextTick(), BasicNarrativeController::kTickSeconds);
    const double remaining = desk.controller->automatic().remaining;
    const double lastStep = *desk.controller->automatic().lastTime;
    desk.controller->setHovering(false);
    const double paused = whenSent(desk, 7);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}}));
    // Counted from the last step under the pointer, to the millisecond.
    EXPECT_GE(paused, lastStep + remaining - 1e-6);
    EXPECT_LE(paused, lastStep + remaining + 0.002);
}

TEST(Coordinator, aReportWhileSwitchedOffOrDuringAnEffectChangesNothing) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->agentsChanged();  // no monitor yet
    desk.run(1);
    EXPECT_TRUE(desk.sent.empty());

    desk.holdReads = true;
    desk.controller->setEnabled(true);
    desk.run(0.1);  // the AI's turn: the play waits for its media reading
    ASSERT_TRUE(desk.controller->busy());
    desk.set("session-a", State::ready, "turn-1");
    desk.controller->agentsChanged();
    desk.run(0);
    EXPECT_FALSE(desk.controller->countdown()) << "no step runs while busy";
    EXPECT_EQ(desk.reads, 1);
}

TEST(Coordinator, theMonitorsOwnSleepNeverEndsEarly) {
    // Twenty ticks that each come a few milliseconds early fall short of the 5 s countdown, which
    // then ends only on the next tick, a whole tick late (Qt's default timer may fire 5 % early).
    quorvin::testing::qtTestApplication();
    for (int tick = 0; tick < 8; ++tick) {
        const auto start = std::chrono::steady_clock::now();
        QCoro::waitFor(BasicNarrativeController::monotonicSleep(BasicNarrativeController::kTickSeconds));
        const std::chrono::duration<double> slept = std::chrono::steady_clock::now() - start;
        EXPECT_GE(slept.count(), BasicNarrativeController::kTickSeconds) << "tick " << tick;
    }
}

TEST(Coordinator, sleepClearsTheRunningCountdownAndDefersTheAgent) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setEnabled(true);
    desk.run(1);
    desk.set("session-a", State::ready, "turn-1");
    desk.run(0.5);
    ASSERT_TRUE(desk.controller->countdown());

    desk.controller->suspend();
    EXPECT_FALSE(desk.controller->countdown());
    EXPECT_FALSE(desk.controller->reminder()->active());
    desk.controller->resume();
    desk.run(10);
    EXPECT_FALSE(desk.controller->countdown()) << "the deferred agent raises no second countdown";
    EXPECT_TRUE(desk.navigations.empty());
}

// The media reader keeps a helper of ours running between reads: nothing else stops it, a sleep or
// a lock does, and the first effect after the wake reads (and so starts it) again.
TEST(Coordinator, aSleepOrLockStopsTheMediaReaderAndTheNextEffectReadsAgain) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->setEnabled(true);
    desk.run(1);
    ASSERT_EQ(desk.reads, 1) << "the AI's turn read the media to play it";
    desk.sent.clear();
    EXPECT_EQ(desk.readerStops, 0);

    desk.controller->suspend();
    EXPECT_EQ(desk.readerStops, 1);
    desk.controller->resume();
    desk.run(1);
    EXPECT_EQ(desk.readerStops, 1) << "waking starts nothing by itself";

    const int readsBeforeTheTurnEnds = desk.reads;
    desk.set("session-a", State::ready, "turn-1");
    desk.run(6);
    EXPECT_EQ(desk.reads, readsBeforeTheTurnEnds + 1);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}}));
    EXPECT_EQ(desk.readerStops, 1);
}

TEST(Coordinator, aTickWhileAnEffectRunsOnlyRefreshesAndTheCountdownWaits) {
    Desk desk;
    desk.agents = {agent("session-a", State::working), agent("session-b", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.holdReads = true;
    desk.controller->setEnabled(true);
    desk.run(0.1);  // the AI's turn: the play waits for its media reading
    ASSERT_TRUE(desk.heldRead && desk.heldRead->waiting());
    ASSERT_TRUE(desk.controller->busy());

    desk.set("session-b", State::ready, "turn-1");
    desk.run(3);
    EXPECT_FALSE(desk.controller->countdown()) << "no step runs while busy";
    EXPECT_EQ(desk.reads, 1);

    desk.holdReads = false;
    desk.heldRead->release(playing("mpv"));
    EXPECT_FALSE(desk.controller->busy());
    desk.run(0.3);
    ASSERT_TRUE(desk.controller->countdown());
    EXPECT_EQ(desk.controller->seconds(), 5);
}

TEST(Coordinator, aVideoCountdownWhoseMediaApplicationChangesIsCancelledAndResumeSuppressed) {
    Desk desk;
    desk.agents = {agent("session-a", State::ready, "turn-1")};
    desk.controller->setMode(MediaMode::video);
    desk.controller->setEnabled(true);
    desk.set("session-a", State::working);
    desk.run(0.3);
    ASSERT_TRUE(desk.controller->countdown());
    ASSERT_TRUE(desk.controller->countdown()->isVideo());
    EXPECT_EQ(desk.controller->videoCountdownOwner(), "mpv");

    desk.mediaTarget = "vlc";
    desk.run(0.25);
    EXPECT_FALSE(desk.controller->countdown());
    EXPECT_TRUE(desk.controller->automatic().resumeSuppressed);
    EXPECT_EQ(desk.controller->presentationValue().value("activity").toString(), "manual");
    desk.run(10);
    EXPECT_TRUE(desk.sent.empty());
    EXPECT_TRUE(desk.activations.empty());
}

TEST(Coordinator, aConfirmedVideoReturnBringsTheOwnerForwardThenPlays) {
    Desk desk;
    desk.agents = {agent("session-a", State::ready, "turn-1")};
    desk.controller->setMode(MediaMode::video);
    desk.controller->setEnabled(true);
    desk.set("session-a", State::working);
    desk.run(0.3);
    ASSERT_TRUE(desk.controller->countdown() && desk.controller->countdown()->isVideo());

    desk.controller->confirmHandoff();
    desk.run(0.01);
    EXPECT_EQ(desk.activations, std::vector<std::string>{"mpv"});
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"play", "mpv"}}));
}

// The banner's confirm and the menu's choice take the agent out of the queue at once and act on a
// turn of their own. Here a hook is seen in that same turn and lets a tick start an effect first:
// the user looked at another waiting agent, session-b, whose pause waits for its media reading.
enum class UserHandoff { confirmBanner, chooseInMenu };

void handOffWhileATickStartsAnEffect(Desk& desk, UserHandoff action) {
    desk.agents = {agent("session-a", State::working), agent("session-b", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->setEnabled(true);
    desk.run(1);
    desk.sent.clear();
    desk.set("session-a", State::ready, "turn-1");
    desk.run(0.3);
    ASSERT_TRUE(desk.controller->countdown());

    desk.set("session-b", State::ready, "turn-2");
    desk.foreground = "session-b";
    desk.holdReads = true;
    const int readsBefore = desk.reads;
    desk.controller->agentsChanged();
    if (action == UserHandoff::confirmBanner) desk.controller->confirmHandoff();
    else desk.controller->handOff(std::string("session-a"));
    const auto& pending = desk.controller->pending();
    EXPECT_TRUE(std::none_of(pending.begin(), pending.end(), [](const auto& entry) { return entry.id == "session-a"; }))
        << "taken out of the queue at once";
    desk.run(0);
    ASSERT_TRUE(desk.heldRead && desk.heldRead->waiting()) << "the tick's effect runs";
    EXPECT_EQ(desk.reads, readsBefore + 1) << "the user's handoff waits for it";
}

// The user's handoff then happens after that effect instead of being dropped: the media pauses and
// the agent's window is raised.
TEST(Coordinator, aConfirmedOrChosenHandoffWaitsForAnEffectATickStartedInTheSameTurn) {
    for (const auto action : {UserHandoff::confirmBanner, UserHandoff::chooseInMenu}) {
        const auto name = action == UserHandoff::confirmBanner ? "banner" : "menu";
        Desk desk;
        handOffWhileATickStartsAnEffect(desk, action);
        if (::testing::Test::HasFatalFailure()) return;

        desk.holdReads = false;
        desk.heldRead->release(playing("mpv"));
        desk.run(0.1);
        EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}, {"pause", "mpv"}})) << name;
        EXPECT_EQ(desk.navigations, std::vector<std::string>{"session-a"}) << name;
        EXPECT_EQ(desk.controller->status(), BasicNarrativeController::kStatusNavigated) << name;
        EXPECT_EQ(desk.humanHandoffs, (std::vector<std::optional<std::string>>{"session-b", "session-a"})) << name;
        EXPECT_FALSE(desk.controller->busy()) << name;
    }
}

// A handoff waiting for a running effect is dropped, like any older work, once the generation
// changes (here the coordinator sleeps); it never acts afterwards. Only session-b, whose window the
// user is still at, is handed over again after the sleep: its media pauses, no window is raised.
TEST(Coordinator, aWaitingHandoffIsDroppedWhenTheGenerationChanges) {
    Desk desk;
    handOffWhileATickStartsAnEffect(desk, UserHandoff::confirmBanner);
    if (::testing::Test::HasFatalFailure()) return;

    desk.controller->suspend();
    desk.controller->resume();
    desk.holdReads = false;
    desk.heldRead->release(playing("mpv"));
    desk.run(1);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}}));
    EXPECT_EQ(desk.humanHandoffs, (std::vector<std::optional<std::string>>{"session-b"}));
    EXPECT_TRUE(desk.navigations.empty());
}

bool waits(const Desk& desk, const std::string& id) {
    const auto& pending = desk.controller->pending();
    return std::any_of(pending.begin(), pending.end(), [&](const auto& entry) { return entry.id == id; });
}

enum class Lock { screen, suspension };

// A lock comes while session-a's handoff is under way, then `arrive` lets the answer it awaits come
// in: nothing more happens, and session-a is waiting again, as if never taken. Then the unlock.
// The lock as the screen reports it, and as the session's suspension.
void lockWhileTheHandoffAwaits(Desk& desk, Lock lock, const std::function<void()>& arrive, const std::string& name) {
    const auto sentBefore = desk.sent;
    if (lock == Lock::screen) desk.locked = true;
    else desk.controller->suspend();
    desk.run(0.1);
    arrive();
    desk.run(2);
    EXPECT_EQ(desk.sent, sentBefore) << name;
    EXPECT_TRUE(desk.navigations.empty()) << name;
    EXPECT_TRUE(waits(desk, "session-a")) << name << ": back in the queue";
    EXPECT_FALSE(desk.controller->busy()) << name;

    desk.locked = false;
    desk.controller->resume();
}

// After the lock and the unlock session-a still waits without a countdown of its own (the unlock
// itself sends `afterUnlock` only), and the menu hands it off: the media pauses and its window is
// raised.
void expectTheAgentToWaitThroughALock(Desk& desk, Lock lock, const std::function<void()>& arrive,
                                      const std::string& name, const std::vector<SentCommand>& afterUnlock = {}) {
    const auto sentBefore = desk.sent;
    lockWhileTheHandoffAwaits(desk, lock, arrive, name);
    desk.run(2);
    auto expected = sentBefore;
    expected.insert(expected.end(), afterUnlock.begin(), afterUnlock.end());
    EXPECT_EQ(desk.sent, expected) << name;
    EXPECT_TRUE(waits(desk, "session-a")) << name;
    EXPECT_TRUE(desk.navigations.empty()) << name << ": no countdown for an agent that waited through a lock";

    desk.controller->handOff(std::string("session-a"));
    desk.run(0.1);
    expected.push_back({"pause", "mpv"});
    EXPECT_EQ(desk.sent, expected) << name;
    EXPECT_EQ(desk.navigations, std::vector<std::string>{"session-a"}) << name;
    EXPECT_FALSE(waits(desk, "session-a")) << name;
}

std::string lockName(Lock lock) { return lock == Lock::screen ? ", screen lock" : ", suspension"; }

// A lock that comes while the user's handoff waits stops it, as a lock stops every handoff. It stops
// session-b's handoff at its window as well: the user still there, its pause comes after the unlock.
TEST(Coordinator, aLockDuringAWaitingHandoffLeavesTheAgentWaitingUntilAfterTheUnlock) {
    for (const auto action : {UserHandoff::confirmBanner, UserHandoff::chooseInMenu}) {
        for (const auto lock : {Lock::screen, Lock::suspension}) {
            Desk desk;
            handOffWhileATickStartsAnEffect(desk, action);
            if (::testing::Test::HasFatalFailure()) return;
            expectTheAgentToWaitThroughALock(
                desk, lock,
                [&] {
                    desk.holdReads = false;
                    desk.heldRead->release(playing("mpv"));
                },
                (action == UserHandoff::confirmBanner ? "banner" : "menu") + lockName(lock), {{"pause", "mpv"}});
        }
    }
}

// A lock inside the handoff's own effect, while the media is read or while the pause is awaited,
// stops it before the user is taken to the agent just the same: for the countdown's end as for the
// banner's confirm and the menu's choice. A sleep ends the effect at once; what the helper answers
// later acts on nothing.
TEST(Coordinator, aLockInsideAHandoffsEffectLeavesTheAgentWaitingUntilAfterTheUnlock) {
    enum class Start { countdown, confirmBanner, chooseInMenu };
    enum class Awaited { mediaRead, pause };
    for (const auto start : {Start::countdown, Start::confirmBanner, Start::chooseInMenu}) {
        for (const auto awaited : {Awaited::mediaRead, Awaited::pause}) {
            for (const auto lock : {Lock::screen, Lock::suspension}) {
                const std::string startName = start == Start::countdown       ? "countdown"
                                              : start == Start::confirmBanner ? "banner"
                                                                              : "menu";
                const std::string name =
                    startName + (awaited == Awaited::mediaRead ? ", media read" : ", pause") + lockName(lock);
                Desk desk;
                finishTurnInPodcastMode(desk);
                desk.run(0.3);
                ASSERT_TRUE(desk.controller->countdown()) << name;
                desk.holdReads = awaited == Awaited::mediaRead;
                desk.holdSends = awaited == Awaited::pause;
                if (start == Start::countdown) desk.run(6);
                else if (start == Start::confirmBanner) desk.controller->confirmHandoff();
                else desk.controller->handOff(std::string("session-a"));
                desk.run(0.1);
                const bool held = awaited == Awaited::mediaRead ? desk.heldRead && desk.heldRead->waiting()
                                                                : desk.heldSend && desk.heldSend->waiting();
                ASSERT_TRUE(held) << name;
                ASSERT_FALSE(waits(desk, "session-a")) << name;

                expectTheAgentToWaitThroughALock(
                    desk, lock,
                    [&] {
                        desk.holdReads = desk.holdSends = false;
                        if (awaited == Awaited::mediaRead) desk.heldRead->release(playing("mpv"));
                        else desk.heldSend->release(true);
                    },
                    name);
            }
        }
    }
}

// The user at the waiting agent is handed it at once, without a countdown: its turn ends while its
// window is in front, or the user comes to it while its countdown runs (also while it works with a
// question open, which counts only as reaching the countdown's agent), or the mode changes while
// the user is there (its first step hands the agent over anew). A lock while that handoff
// reads the media or waits for the pause gives the agent back, as it does for every other handoff.
// After the unlock, the user still at a waiting agent's window, the media pauses then; an agent the
// user has left, or one that only asks while working, waits in the menu and is handed off from there.
TEST(Coordinator, aLockInsideTheHandoffAtTheAgentsWindowLeavesItsPauseForAfterTheUnlock) {
    enum class Arrival { turnEndsInFront, reachedDuringCountdown, reachedWhileAsking, modeChangedInFront };
    enum class Awaited { mediaRead, pause };
    for (const auto arrival : {Arrival::turnEndsInFront, Arrival::reachedDuringCountdown, Arrival::reachedWhileAsking,
                               Arrival::modeChangedInFront}) {
        for (const auto awaited : {Awaited::mediaRead, Awaited::pause}) {
            for (const auto lock : {Lock::screen, Lock::suspension}) {
                for (const bool stays : {true, false}) {
                    const std::string name = std::string(arrival == Arrival::turnEndsInFront          ? "turn ends in front"
                                                         : arrival == Arrival::reachedDuringCountdown ? "reached"
                                                         : arrival == Arrival::reachedWhileAsking     ? "reached asking"
                                                                                                      : "mode changed") +
                                             (awaited == Awaited::mediaRead ? ", media read" : ", pause") +
                                             lockName(lock) + (stays ? ", stays" : ", leaves");
                    const bool inFront = arrival == Arrival::turnEndsInFront || arrival == Arrival::modeChangedInFront;
                    Desk desk;
                    desk.agents = {agent("session-a", State::working)};
                    if (inFront) desk.foreground = "session-a";
                    desk.controller->setMode(MediaMode::podcast);
                    desk.controller->setEnabled(true);
                    desk.run(1);
                    if (arrival == Arrival::modeChangedInFront) {
                        desk.set("session-a", State::ready, "turn-1");
                        desk.run(0.3);
                    }
                    desk.sent.clear();
                    desk.holdReads = awaited == Awaited::mediaRead;
                    desk.holdSends = awaited == Awaited::pause;
                    if (arrival == Arrival::modeChangedInFront)
                        desk.controller->setMode(MediaMode::video);
                    else if (arrival == Arrival::reachedWhileAsking)
                        desk.set("session-a", State::working, std::nullopt, "question-1");
                    else
                        desk.set("session-a", State::ready, "turn-1");
                    desk.run(0.3);
                    if (!inFront) {
                        ASSERT_TRUE(desk.controller->countdown()) << name;
                        desk.foreground = "session-a";
                        desk.run(0.3);
                    }
                    const bool held = awaited == Awaited::mediaRead ? desk.heldRead && desk.heldRead->waiting()
                                                                    : desk.heldSend && desk.heldSend->waiting();
                    ASSERT_TRUE(held) << name;
                    ASSERT_FALSE(desk.controller->countdown()) << name;
                    ASSERT_EQ(desk.controller->automatic().policy.handling, "session-a") << name;

                    const auto arrive = [&] {
                        if (!stays) desk.foreground.reset();
                        desk.holdReads = desk.holdSends = false;
                        if (awaited == Awaited::mediaRead) desk.heldRead->release(playing("mpv"));
                        else desk.heldSend->release(true);
                    };
                    if (!stays || arrival == Arrival::reachedWhileAsking) {
                        expectTheAgentToWaitThroughALock(desk, lock, arrive, name);
                        continue;
                    }
                    const auto sentBefore = desk.sent;
                    lockWhileTheHandoffAwaits(desk, lock, arrive, name);
                    desk.run(0.5);
                    auto expected = sentBefore;
                    expected.push_back({"pause", "mpv"});
                    EXPECT_EQ(desk.sent, expected) << name;
                    EXPECT_TRUE(desk.navigations.empty()) << name << ": the user is there already";
                    EXPECT_FALSE(waits(desk, "session-a")) << name;
                    EXPECT_EQ(desk.controller->automatic().policy.handling, "session-a") << name;
                    desk.run(5);
                    EXPECT_EQ(desk.sent, expected) << name << ": paused once";
                }
            }
        }
    }
}

// Two handoffs under way at once, then a lock stops both. The banner's confirm or the menu's choice
// takes session-a in the same turn as the user comes to session-a's window, whose pause (its media
// reading held) the handoff waits for; that pause done, and before the waiting handoff looks again,
// the menu hands off session-b, whose pause waits for its own reading. The lock comes then: the
// suspension gives both agents back at once; a screen lock lets each handoff see it on its own, the
// waiting one first. Either way both agents wait again and the desk is as it was before either take:
// nobody is handled, and the AI's turn counts as announced.
TEST(Coordinator, aLockStoppingTwoHandoffsLeavesTheDeskAsItWasBeforeEitherTookItsAgent) {
    for (const auto action : {UserHandoff::confirmBanner, UserHandoff::chooseInMenu}) {
        for (const auto lock : {Lock::screen, Lock::suspension}) {
            const std::string name = (action == UserHandoff::confirmBanner ? "banner" : "menu") + lockName(lock);
            Desk desk;
            desk.agents = {agent("session-a", State::working), agent("session-b", State::working)};
            desk.controller->setMode(MediaMode::podcast);
            desk.controller->setEnabled(true);
            desk.run(1);
            desk.set("session-a", State::ready, "turn-1");
            desk.set("session-b", State::ready, "turn-2");
            desk.run(0.3);
            ASSERT_TRUE(desk.controller->countdown()) << name;
            const AutomaticHandoff before = desk.controller->automatic();
            ASSERT_EQ(before.policy.handling, std::nullopt) << name;

            desk.foreground = "session-a";
            desk.holdReads = true;
            desk.controller->agentsChanged();
            if (action == UserHandoff::confirmBanner) desk.controller->confirmHandoff();
            else desk.controller->handOff(std::string("session-a"));
            desk.run(0);
            ASSERT_TRUE(desk.heldRead && desk.heldRead->waiting()) << name << ": the pause for the user's window";
            desk.heldRead->release(playing("mpv"));
            ASSERT_FALSE(desk.controller->busy()) << name;
            desk.controller->handOff(std::string("session-b"));
            desk.run(0);
            ASSERT_TRUE(desk.heldRead && desk.heldRead->waiting()) << name << ": session-b's pause";
            ASSERT_EQ(desk.controller->automatic().policy.handling, "session-b") << name;
            ASSERT_FALSE(waits(desk, "session-a") || waits(desk, "session-b")) << name;
            ASSERT_EQ(desk.navigations, std::vector<std::string>()) << name;

            if (lock == Lock::screen) desk.locked = true;
            else desk.controller->suspend();
            desk.run(0.1);
            desk.holdReads = false;
            desk.heldRead->release(playing("mpv"));
            EXPECT_FALSE(desk.controller->busy()) << name;
            EXPECT_TRUE(desk.navigations.empty()) << name;
            EXPECT_TRUE(waits(desk, "session-a")) << name;
            EXPECT_TRUE(waits(desk, "session-b")) << name;
            const auto& after = desk.controller->automatic();
            EXPECT_EQ(after.policy.handling, before.policy.handling) << name;
            EXPECT_EQ(after.humanOwned, before.humanOwned) << name;
            EXPECT_EQ(after.lastAI, before.lastAI) << name;
        }
    }
}

TEST(Coordinator, switchingOffWhileTheMediaApplicationIsBroughtForwardNeitherPlaysNorWritesAStatus) {
    Desk desk;
    desk.holdActivations = true;
    desk.agents = {agent("session-a", State::ready, "turn-1")};
    desk.controller->setMode(MediaMode::video);
    desk.controller->setEnabled(true);
    desk.set("session-a", State::working);
    desk.run(0.3);
    desk.controller->confirmHandoff();
    desk.run(0.01);
    ASSERT_TRUE(desk.heldActivation && desk.heldActivation->waiting());
    EXPECT_TRUE(desk.controller->busy());

    desk.controller->setEnabled(false);
    const auto status = desk.controller->status();
    desk.heldActivation->release(true);
    desk.run(0.01);
    EXPECT_TRUE(desk.sent.empty());
    EXPECT_EQ(desk.controller->status(), status);
    EXPECT_FALSE(desk.controller->busy());
}

TEST(Coordinator, withoutAUsableOwnerNothingIsPausedButTheUserIsStillTakenToTheAgent) {
    struct Case {
        const char* name;
        std::optional<MediaSourceObservation> media;
        std::unordered_set<std::string> exclusions;
    };
    const Case cases[] = {
        {"noReading", std::nullopt, {}},
        {"notAvailable", MediaSourceObservation{}, {}},
        {"excluded", playing("mpv"), {"mpv"}},
        {"protectedCallApplication", playing("zoom"), {}},
        {"protectedFlatpak", playing("com.slack.Slack"), {}},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.agents = {agent("session-a", State::working)};
        desk.controller->setMode(MediaMode::podcast);
        desk.controller->setEnabled(true);
        desk.run(1);
        desk.sent.clear();
        desk.media = c.media;
        desk.exclusions = c.exclusions;
        desk.set("session-a", State::ready, "turn-1");
        desk.run(6);
        EXPECT_TRUE(desk.sent.empty()) << c.name;
        EXPECT_EQ(desk.navigations, std::vector<std::string>{"session-a"}) << c.name;
        EXPECT_TRUE(desk.humanHandoffs.empty()) << c.name << ": no pause, so no handoff notice";
    }
}

TEST(Coordinator, theCommandGoesToTheClientItselfWhileChecksUseItsParentApplication) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.media = playing("firefox-content", "firefox");
    desk.controller->setEnabled(true);
    desk.run(0.1);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"play", "firefox-content"}}));
    EXPECT_EQ(desk.helpers, std::vector<std::string>{"/stage/libexec/quorvin/NowPlayingScout"});

    desk.exclusions = {"firefox"};
    desk.set("session-a", State::ready, "turn-1");
    desk.run(6);
    EXPECT_EQ(desk.sent.size(), 1u) << "the parent is excluded, so nothing more is sent";
}

TEST(Coordinator, switchingOffWhileTheHelperRunsIgnoresItsAnswer) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.holdSends = true;
    desk.controller->setEnabled(true);
    desk.run(0.1);
    ASSERT_TRUE(desk.heldSend && desk.heldSend->waiting());

    desk.controller->setEnabled(false);
    QSignalSpy statusChanges(desk.controller.get(), &BasicNarrativeController::statusChanged);
    QSignalSpy failureChanges(desk.controller.get(), &BasicNarrativeController::mediaFailureChanged);
    desk.heldSend->release(false);
    EXPECT_EQ(statusChanges.count(), 0);
    EXPECT_EQ(failureChanges.count(), 0);
    EXPECT_EQ(desk.controller->status(), BasicNarrativeController::kStatusSwitchedOff);
    EXPECT_FALSE(desk.controller->busy());
}

TEST(Coordinator, aRefusedNavigationLeavesANoteUntilTheAgentIsInFrontWorksOrVanishes) {
    enum class Then { broughtToFront, worksAgain, vanishes };
    for (const auto then : {Then::broughtToFront, Then::worksAgain, Then::vanishes}) {
        Desk desk;
        desk.navigationAnswer = false;
        desk.agents = {agent("session-a", State::working)};
        desk.controller->setEnabled(true);
        desk.run(1);
        desk.set("session-a", State::ready, "turn-1");
        desk.run(6);
        ASSERT_EQ(desk.controller->handoffFailure(), BasicNarrativeController::kHandoffFailureNote);
        EXPECT_EQ(desk.controller->status(), BasicNarrativeController::kStatusNavigationRefused);
        desk.run(1);
        ASSERT_TRUE(desk.controller->handoffFailure()) << "nothing changed yet";

        if (then == Then::broughtToFront) desk.foreground = "session-a";
        if (then == Then::worksAgain) desk.set("session-a", State::working);
        if (then == Then::vanishes) desk.agents.clear();
        desk.run(0.3);
        EXPECT_FALSE(desk.controller->handoffFailure());
    }
}

TEST(Coordinator, aFailedCommandIsRecordedAndExpiresWhenTheMediaTargetChanges) {
    Desk desk;
    desk.sendAnswer = false;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->setEnabled(true);
    desk.run(0.1);
    ASSERT_TRUE(desk.controller->mediaFailure());
    EXPECT_EQ(desk.controller->mediaFailure()->reason, MediaCommandFailure::Reason::commandNotSent);
    EXPECT_EQ(desk.controller->mediaFailure()->action, MediaCommandAction::play);
    EXPECT_EQ(desk.controller->mediaFailure()->owner, "mpv");
    EXPECT_EQ(desk.controller->mediaFailureValue().value("reason").toString(), "commandNotSent");
    desk.run(1);
    ASSERT_TRUE(desk.controller->mediaFailure());

    desk.mediaTarget = "vlc";
    desk.run(0.3);
    EXPECT_FALSE(desk.controller->mediaFailure());
}

TEST(Coordinator, laterCancelsOnlyThisCountdown) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setEnabled(true);
    desk.run(1);
    desk.set("session-a", State::ready, "turn-1");
    desk.run(0.5);
    ASSERT_TRUE(desk.controller->countdown());
    desk.controller->remindLater();
    EXPECT_FALSE(desk.controller->countdown());
    EXPECT_EQ(desk.controller->status(), BasicNarrativeController::kStatusLater);
    desk.run(10);
    EXPECT_TRUE(desk.navigations.empty());

    desk.set("session-a", State::ready, "turn-2");  // the next finished turn counts again
    desk.run(0.5);
    EXPECT_TRUE(desk.controller->countdown());
}

TEST(Coordinator, publishesEachValueOnlyWhenItChanges) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    QSignalSpy enabled(desk.controller.get(), &BasicNarrativeController::enabledChanged);
    QSignalSpy presentation(desk.controller.get(), &BasicNarrativeController::presentationChanged);
    QSignalSpy seconds(desk.controller.get(), &BasicNarrativeController::secondsChanged);
    desk.controller->setEnabled(true);
    desk.controller->setEnabled(true);
    desk.run(3);
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_EQ(presentation.count(), 1);  // waiting → available, once
    EXPECT_EQ(desk.controller->presentationValue(),
              (QVariantMap{{"hasAvailableMedia", true}, {"activity", "available"}}));
    EXPECT_EQ(seconds.count(), 0);

    desk.set("session-a", State::ready, "turn-1");
    desk.run(3);
    EXPECT_EQ(seconds.count(), 3) << "5, 4, 3";
    EXPECT_EQ(desk.controller->countdownValue().value("kind").toString(), "human");
    EXPECT_EQ(desk.controller->pendingValue().size(), 1);
}

TEST(Coordinator, changingTheModeRunsOneStepAtOnceUnlessTheUserTookControl) {
    Desk desk;
    std::vector<MediaMode> persisted;
    std::vector<bool> gate;
    desk.controller->setModeChanged([&](MediaMode mode) {
        persisted.push_back(mode);
        return BasicNarrativeController::SaveFailure();
    });
    desk.controller->setMusicGate([&](bool music) { gate.push_back(music); });
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setEnabled(true);
    desk.run(1);
    EXPECT_TRUE(desk.sent.empty()) << "music mode sends nothing";

    desk.controller->setMode(MediaMode::podcast);
    desk.run(0.01);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"play", "mpv"}}));
    EXPECT_EQ(persisted, std::vector<MediaMode>{MediaMode::podcast});
    EXPECT_EQ(gate, std::vector<bool>{false});
    EXPECT_EQ(desk.controller->modeRaw(), QString("播客"));

    desk.controller->setMode(QString("not a mode"));
    EXPECT_EQ(desk.controller->mode(), MediaMode::podcast);
}

// A switch or mode the store refuses takes no effect at all: the monitor keeps running, the music
// gate is not told, nothing is published but the sentence, which the next kept choice clears. A
// switch that does not ask for notification (the teardown) is not saved and never refused.
TEST(Coordinator, aChoiceTheStoreRefusesTakesNoEffectAndSaysWhy) {
    Desk desk;
    const std::string refusal = "未能保存更改：无法写入 /home/u/.config/com.quorvin.app/preferences.json。";
    bool writable = true;
    std::vector<std::string> saves;
    std::vector<bool> gate;
    const auto save = [&](std::string what) -> BasicNarrativeController::SaveFailure {
        saves.push_back(std::move(what));
        if (writable) return std::nullopt;
        return refusal;
    };
    desk.controller->setActivationChanged([&](bool enabled) { return save(enabled ? "on" : "off"); });
    desk.controller->setModeChanged([&](MediaMode mode) { return save(std::string(toRaw(mode))); });
    desk.controller->setMusicGate([&](bool music) { gate.push_back(music); });
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setEnabled(true, true);
    desk.run(1);
    ASSERT_TRUE(desk.controller->enabled());

    writable = false;
    QSignalSpy enabled(desk.controller.get(), &BasicNarrativeController::enabledChanged);
    QSignalSpy mode(desk.controller.get(), &BasicNarrativeController::modeChanged);
    QSignalSpy status(desk.controller.get(), &BasicNarrativeController::statusChanged);
    QSignalSpy enabledFailure(desk.controller.get(), &BasicNarrativeController::enabledSaveFailureChanged);
    QSignalSpy modeFailure(desk.controller.get(), &BasicNarrativeController::modeSaveFailureChanged);
    desk.controller->setEnabled(false, true);
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->setMode(MediaMode::podcast);
    EXPECT_EQ(saves, (std::vector<std::string>{"on", "off", "播客", "播客"}));
    EXPECT_TRUE(desk.controller->enabled());
    EXPECT_EQ(desk.controller->mode(), MediaMode::music);
    EXPECT_TRUE(gate.empty());
    EXPECT_EQ(enabled.count() + mode.count() + status.count(), 0);
    EXPECT_EQ(desk.controller->enabledSaveFailureText().toStdString(), refusal);
    EXPECT_EQ(desk.controller->modeSaveFailureText().toStdString(), refusal);
    EXPECT_EQ(enabledFailure.count(), 1);
    EXPECT_EQ(modeFailure.count(), 1) << "the same refusal again is no change";
    desk.set("session-a", State::ready, "turn-1");
    desk.run(1);
    EXPECT_TRUE(desk.controller->countdown()) << "the monitor still runs as before";

    writable = true;
    desk.controller->setMode(MediaMode::podcast);
    EXPECT_EQ(desk.controller->mode(), MediaMode::podcast);
    EXPECT_TRUE(desk.controller->modeSaveFailureText().isEmpty());
    EXPECT_EQ(desk.controller->enabledSaveFailureText().toStdString(), refusal) << "the switch is still unsaved";

    writable = false;
    saves.clear();
    desk.controller->setEnabled(false, false);
    EXPECT_FALSE(desk.controller->enabled());
    EXPECT_TRUE(saves.empty());
}

TEST(Coordinator, currentMediaTargetLeavesOutExcludedProtectedAndMadeUpOwners) {
    struct Case {
        std::optional<std::string> target;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"mpv", "mpv"},          {"excluded.app", std::nullopt},
        {"discord", std::nullopt}, {"com.quorvin.app", std::nullopt},
        {"FallbackIdentifier-12", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Desk desk;
        desk.exclusions = {"excluded.app"};
        desk.mediaTarget = c.target;
        EXPECT_EQ(desk.controller->currentMediaTarget(), c.expected) << c.target.value_or("none");
    }
}

TEST(Coordinator, thePreviewFreezesAutomaticEffectsUntilTheAgentsChange) {
    Desk desk;
    desk.agents = {agent("session-a", State::working)};
    desk.controller->setMode(MediaMode::podcast);
    desk.controller->setEnabled(true);
    desk.run(1);
    desk.sent.clear();
    desk.controller->setExperiencePreviewActive(true);
    desk.set("session-a", State::ready, "turn-1");
    desk.run(10);
    EXPECT_TRUE(desk.sent.empty());
    EXPECT_NE(desk.controller->presentation().activity, NarrativePresentationSnapshot::Activity::available);

    const auto status = desk.controller->status();
    auto paused = desk.controller->pauseMediaForExperiencePreview();
    desk.run(0.01);
    EXPECT_EQ(desk.sent, (std::vector<SentCommand>{{"pause", "mpv"}}));
    EXPECT_EQ(desk.controller->status(), status) << "the preview publishes nothing";
}

TEST(Coordinator, agentSnapshotsIgnoreLabelApplicationAndTerminal) {
    Desk desk;
    auto a = agent("b", State::ready, "t");
    auto b = a;
    b.label = "other";
    b.application = std::nullopt;
    b.terminal = "/dev/pts/4";
    EXPECT_EQ(desk.controller->agentSnapshot(std::vector{a, agent("a", State::working)}),
              desk.controller->agentSnapshot(std::vector{agent("a", State::working), b}));
}

}  // namespace
}  // namespace quorvin::handoff
