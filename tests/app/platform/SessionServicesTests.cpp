// The sleep inhibitors and the sleep and lock notifications against stand-ins for logind and the
// screen saver on a private D-Bus daemon.
#include "app/platform/SingleInstance.h"
#include "app/platform/SleepInhibitors.h"
#include "app/platform/TerminationSignals.h"
#include "app/platform/WorkspaceNotifications.h"
#include "app/shell/AIWorkSleepController.h"
#include "tests/common/CategoryLog.h"
#include "tests/common/QtTestSupport.h"
#include "tests/app/platform/FakeSessionServices.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>
#include <ostream>
#include <thread>

namespace quorvin::platform {
namespace {

using shell::AIWorkSleepController;
using activity::AIWorkSleepEvidence;
using testing::FakeLogind;
using testing::FakeSessionServices;

// The warnings about keeping awake while it lives.
struct PowerWarnings : testing::CategoryLog {
    PowerWarnings() : CategoryLog("Power") {}
};

class SessionServices : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_TRUE(m_bus.started()) << "dbus-daemon did not start";
        m_services = m_bus.services();
    }
    // The program's own connection; both "buses" are the private one.
    QDBusConnection client() { return m_bus.client(); }

    // logind and the screen saver served, and the program's controller over its inhibitors holding
    // one of each while an agent works.
    void keepAwake() {
        ASSERT_TRUE(m_services->serveLogind());
        ASSERT_TRUE(m_services->serveScreenSaver());
        m_inhibitors = std::make_shared<SleepInhibitors>(client(), client());
        m_controller = std::make_unique<AIWorkSleepController>(AIWorkSleepController::liveAssertions(m_inhibitors));
        m_controller->update(true, AIWorkSleepEvidence{true});
        ASSERT_TRUE(testing::waitUntil(
            [&] { return m_controller->isPreventingIdleSleep() && m_controller->isKeepingDisplayAwake(); }, 5000));
    }
    // Creates and waits for one inhibitor; its id, or none when it was refused.
    std::optional<std::uint32_t> inhibit(SleepInhibitors& inhibitors, SleepInhibitors::Kind kind) {
        std::optional<SleepInhibitors::Result> answer;
        inhibitors.create(kind, "why", [&](SleepInhibitors::Result result) { answer = result; });
        if (!testing::waitUntil([&] { return answer.has_value(); }, 5000) || answer->result != 0) return std::nullopt;
        return answer->id;
    }

    testing::PrivateSessionServices m_bus;
    FakeSessionServices* m_services = nullptr;
    std::shared_ptr<SleepInhibitors> m_inhibitors;
    std::unique_ptr<AIWorkSleepController> m_controller;
};

TEST_F(SessionServices, keepAwakeHoldsLogindsDescriptorAndAScreenSaverCookieUntilWorkStops) {
    ASSERT_TRUE(m_services->serveLogind());
    ASSERT_TRUE(m_services->serveScreenSaver());
    auto inhibitors = std::make_shared<SleepInhibitors>(client(), client());
    AIWorkSleepController controller(AIWorkSleepController::liveAssertions(inhibitors));

    controller.update(true, AIWorkSleepEvidence{true});
    ASSERT_TRUE(testing::waitUntil(
        [&] { return controller.isPreventingIdleSleep() && controller.isKeepingDisplayAwake(); }, 5000));
    const auto held = m_services->logind().inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].arguments, (QStringList{"idle", "Quorvin", "Quorvin: AI work in progress", "block"}));
    EXPECT_FALSE(FakeLogind::released(held[0]));
    EXPECT_EQ(m_services->screenSaver().active(), std::vector<uint>{7});
    EXPECT_EQ(m_services->screenSaver().reasons(), QStringList{"Quorvin: AI work keeps display awake"});

    controller.update(true, AIWorkSleepEvidence{false});
    EXPECT_TRUE(testing::waitUntil([&] { return !controller.isKeepingDisplayAwake(); }, 5000));
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_TRUE(FakeLogind::released(held[0]));
    EXPECT_TRUE(m_services->screenSaver().active().empty());
    EXPECT_EQ(inhibitors->heldCount(), 0u);
}

TEST_F(SessionServices, withoutLogindOnlyTheDisplayIsHeldAndTheNextUpdateRetriesTheSystemAlone) {
    ASSERT_TRUE(m_services->serveScreenSaver());
    auto inhibitors = std::make_shared<SleepInhibitors>(client(), client());
    AIWorkSleepController controller(AIWorkSleepController::liveAssertions(inhibitors));

    controller.update(true, AIWorkSleepEvidence{true});
    EXPECT_TRUE(testing::waitUntil(
        [&] { return controller.lastErrorCode().has_value() && controller.isKeepingDisplayAwake(); }, 5000));
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_EQ(controller.lastErrorCode(), SleepInhibitors::kFailed);

    ASSERT_TRUE(m_services->serveLogind());
    controller.update(true, AIWorkSleepEvidence{true});
    EXPECT_TRUE(testing::waitUntil([&] { return controller.isPreventingIdleSleep(); }, 5000));
    EXPECT_EQ(controller.lastErrorCode(), std::nullopt);
    EXPECT_EQ(m_services->logind().inhibitors().size(), 1u);
    EXPECT_EQ(m_services->screenSaver().reasons().size(), 1);
}

TEST_F(SessionServices, inhibitorsStillHeldAtTheEndAreReleased) {
    ASSERT_TRUE(m_services->serveLogind());
    ASSERT_TRUE(m_services->serveScreenSaver());
    {
        SleepInhibitors inhibitors(client(), client());
        EXPECT_TRUE(inhibit(inhibitors, SleepInhibitors::Kind::idleSleep));
        EXPECT_TRUE(inhibit(inhibitors, SleepInhibitors::Kind::displayIdle));
        std::optional<std::int32_t> unknown;
        inhibitors.release(12345, [&](std::int32_t result) { unknown = result; });  // never handed out
        EXPECT_EQ(unknown, SleepInhibitors::kFailed);
    }
    EXPECT_TRUE(FakeLogind::released(m_services->logind().inhibitors().at(0)));
    EXPECT_TRUE(m_services->screenSaver().active().empty());
}

// The program ends right after asking for the display inhibitor, before the answer reached it: the
// cookie the screen saver handed out is given back all the same.
TEST_F(SessionServices, aCookieHandedOutAsTheProgramEndsIsGivenBack) {
    ASSERT_TRUE(m_services->serveScreenSaver());
    {
        SleepInhibitors inhibitors(client(), client());
        inhibitors.create(SleepInhibitors::Kind::displayIdle, QStringLiteral("an agent works"), [](auto) {});
    }
    EXPECT_EQ(m_services->screenSaver().uninhibited().size(), 1u);
    EXPECT_TRUE(m_services->screenSaver().active().empty());
}

// A screen saver that crashed or was restarted no longer answers for its cookie. While the program
// runs, the display inhibitor stays held and each later release tries once more; nothing retries on
// its own.
TEST_F(SessionServices, afterTheScreenSaverLeftEachReleaseTriesOnceAndKeepsTheDisplayInhibitor) {
    ASSERT_NO_FATAL_FAILURE(keepAwake());
    auto& controller = *m_controller;
    const auto held = m_services->logind().inhibitors().at(0);

    m_services->withdrawScreenSaver();
    PowerWarnings warnings;
    controller.update(true, AIWorkSleepEvidence{false});
    EXPECT_TRUE(testing::waitUntil([&] { return controller.lastDisplayErrorCode().has_value(); }, 5000));
    EXPECT_TRUE(FakeLogind::released(held)) << "idle sleep is given back whatever the screen saver does";
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_TRUE(controller.isKeepingDisplayAwake());
    EXPECT_EQ(controller.lastDisplayErrorCode(), SleepInhibitors::kFailed);
    EXPECT_EQ(m_inhibitors->heldCount(), 1u);
    EXPECT_EQ(warnings.count(), 1);

    controller.update(false, AIWorkSleepEvidence{false});
    EXPECT_TRUE(testing::waitUntil([&] { return warnings.count() == 2; }, 5000));
    EXPECT_EQ(m_inhibitors->heldCount(), 1u);
}

// At the end one attempt each is all there is: the inhibitors go even when the screen saver cannot
// take its cookie back.
TEST_F(SessionServices, atTheEndAReleaseTheScreenSaverCannotTakeStillDropsEverything) {
    ASSERT_TRUE(m_services->serveLogind());
    ASSERT_TRUE(m_services->serveScreenSaver());
    PowerWarnings warnings;
    {
        SleepInhibitors inhibitors(client(), client());
        ASSERT_TRUE(inhibit(inhibitors, SleepInhibitors::Kind::displayIdle));
        ASSERT_TRUE(inhibit(inhibitors, SleepInhibitors::Kind::idleSleep));
        ASSERT_TRUE(inhibit(inhibitors, SleepInhibitors::Kind::displayIdle));
        m_services->withdrawScreenSaver();
    }
    EXPECT_TRUE(FakeLogind::released(m_services->logind().inhibitors().at(0)));
    EXPECT_EQ(warnings.count(), 2) << "one for each cookie";
}

// A hung screen saver keeps its name and answers nothing. As the program ends, its releaseAll is
// each inhibitor's one attempt: neither the controller nor the inhibitors ask again when they go.
TEST_F(SessionServices, asTheProgramEndsAHungScreenSaverIsAskedForItsCookieOnce) {
    ASSERT_NO_FATAL_FAILURE(keepAwake());
    m_services->screenSaver().hung = true;
    m_controller->releaseAll();
    EXPECT_FALSE(m_controller->isPreventingIdleSleep());
    EXPECT_TRUE(m_controller->isKeepingDisplayAwake());

    m_controller.reset();
    m_inhibitors.reset();
    EXPECT_TRUE(FakeLogind::released(m_services->logind().inhibitors().at(0)));
    EXPECT_EQ(m_services->screenSaver().uninhibited(), std::vector<uint>{7});
}

// Another program takes the screen saver's name while the display is kept awake, either at once
// (it waited for the name) or after the old one left (a restart). The old owner's cookie died with
// it and is never sent to the new owner, not even by a release made before the program heard of
// the change. The new owner is asked for the display while an agent works; one whose release was
// already wanted is not asked, and one that never answers is not taken to keep the display awake.
struct Takeover {
    const char* name;
    bool waitsForTheName;
    bool releasedAtOnce;
    bool successorAnswers;
    friend void PrintTo(const Takeover& takeover, std::ostream* out) { *out << takeover.name; }
};

class ScreenSaverTakeover : public SessionServices, public ::testing::WithParamInterface<Takeover> {};

TEST_P(ScreenSaverTakeover, theNewOwnerIsAskedOnlyWhileWantedAndNeverSeesTheOldCookie) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(keepAwake());
    auto& controller = *m_controller;
    ASSERT_EQ(m_services->screenSaver().active(), std::vector<uint>{7});

    FakeSessionServices successor(QString::fromStdString(m_bus.address()), QStringLiteral("successor"), 70);
    successor.screenSaver().silentOnInhibit = !c.successorAnswers;
    if (c.waitsForTheName) {
        ASSERT_TRUE(successor.queueForScreenSaver());
        m_services->withdrawScreenSaver();
    } else {
        m_services->withdrawScreenSaver();
        ASSERT_TRUE(successor.serveScreenSaver());
    }
    if (c.releasedAtOnce) {
        controller.update(true, AIWorkSleepEvidence{false});
        EXPECT_TRUE(testing::waitUntil([&] { return !controller.isKeepingDisplayAwake(); }, 5000));
        testing::settle(200);
        EXPECT_TRUE(successor.screenSaver().reasons().isEmpty()) << "asked although no agent works";
        EXPECT_EQ(controller.lastDisplayErrorCode(), std::nullopt);
    } else if (!c.successorAnswers) {
        EXPECT_TRUE(testing::waitUntil([&] { return !successor.screenSaver().reasons().isEmpty(); }, 5000));
        EXPECT_FALSE(controller.isKeepingDisplayAwake()) << "not while the new owner has not answered";
        EXPECT_TRUE(testing::waitUntil([&] { return controller.lastDisplayErrorCode().has_value(); }, 5000));
        EXPECT_FALSE(controller.isKeepingDisplayAwake());
    } else {
        EXPECT_TRUE(testing::waitUntil(
            [&] { return !successor.screenSaver().active().empty() && controller.isKeepingDisplayAwake(); }, 5000));
        EXPECT_EQ(successor.screenSaver().active(), std::vector<uint>{70});
        EXPECT_EQ(successor.screenSaver().reasons(), QStringList{"Quorvin: AI work keeps display awake"});
        controller.update(true, AIWorkSleepEvidence{false});
        EXPECT_TRUE(testing::waitUntil([&] { return !controller.isKeepingDisplayAwake(); }, 5000));
        EXPECT_EQ(controller.lastDisplayErrorCode(), std::nullopt);
        EXPECT_EQ(successor.screenSaver().uninhibited(), std::vector<uint>{70});
    }
    EXPECT_TRUE(successor.screenSaver().active().empty());
    for (const auto cookie : successor.screenSaver().uninhibited()) EXPECT_NE(cookie, 7u) << "the old owner's cookie";
    EXPECT_EQ(m_inhibitors->heldCount(), c.successorAnswers ? 0u : 1u) << "logind's alone while an agent works";
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenSaverTakeover,
                         ::testing::Values(Takeover{"handedOver", true, false, true},
                                           Takeover{"restarted", false, false, true},
                                           Takeover{"handedOverAndReleasedAtOnce", true, true, true},
                                           Takeover{"restartedAndSilent", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The turn ends, the screen saver hangs on the release, and it is restarted: the new owner is not
// asked to keep the display awake overnight, only once an agent works again.
TEST_F(SessionServices, aScreenSaverRestartedAfterAFailedReleaseIsAskedOnlyOnceAnAgentWorksAgain) {
    ASSERT_NO_FATAL_FAILURE(keepAwake());
    auto& controller = *m_controller;
    m_services->screenSaver().hung = true;
    controller.update(true, AIWorkSleepEvidence{false});
    ASSERT_TRUE(testing::waitUntil([&] { return controller.lastDisplayErrorCode().has_value(); }, 5000));
    ASSERT_TRUE(controller.isKeepingDisplayAwake());

    FakeSessionServices successor(QString::fromStdString(m_bus.address()), QStringLiteral("successor"), 70);
    m_services->withdrawScreenSaver();
    ASSERT_TRUE(successor.serveScreenSaver());
    EXPECT_TRUE(testing::waitUntil([&] { return !controller.isKeepingDisplayAwake(); }, 5000));
    testing::settle(200);
    EXPECT_TRUE(successor.screenSaver().reasons().isEmpty());
    EXPECT_EQ(controller.lastDisplayErrorCode(), std::nullopt);
    EXPECT_EQ(m_inhibitors->heldCount(), 0u);

    controller.update(true, AIWorkSleepEvidence{true});
    EXPECT_TRUE(testing::waitUntil([&] { return controller.isKeepingDisplayAwake(); }, 5000));
    EXPECT_EQ(successor.screenSaver().active(), std::vector<uint>{70});
    EXPECT_EQ(successor.screenSaver().reasons().size(), 1);
}

// Measures the longest the main thread stays away from its event loop: the longest gap between two
// ticks of a timer on it.
class TickGaps {
public:
    TickGaps() {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(5);
    }
    qint64 longestMilliseconds() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// A screen saver that keeps its name and never answers: at a turn's end (the release) or at the
// start of work (the creation). The main thread goes on while the call waits out its time-out, and
// the display is reported as held exactly when the screen saver said so.
struct Hang {
    const char* name;
    bool onInhibit;
    friend void PrintTo(const Hang& hang, std::ostream* out) { *out << hang.name; }
};

class HungScreenSaver : public SessionServices, public ::testing::WithParamInterface<Hang> {};

TEST_P(HungScreenSaver, leavesTheMainThreadResponsive) {
    const bool onInhibit = GetParam().onInhibit;
    if (onInhibit) {
        ASSERT_TRUE(m_services->serveLogind());
        ASSERT_TRUE(m_services->serveScreenSaver());
        m_services->screenSaver().silentOnInhibit = true;
        m_inhibitors = std::make_shared<SleepInhibitors>(client(), client());
        m_controller = std::make_unique<AIWorkSleepController>(AIWorkSleepController::liveAssertions(m_inhibitors));
    } else {
        ASSERT_NO_FATAL_FAILURE(keepAwake());
        m_services->screenSaver().hung = true;
    }
    TickGaps gaps;
    m_controller->update(true, AIWorkSleepEvidence{onInhibit});
    EXPECT_TRUE(testing::waitUntil([&] { return m_controller->lastDisplayErrorCode().has_value(); }, 5000))
        << "the call's time-out ends the wait";
    EXPECT_LT(gaps.longestMilliseconds(), 500);
    EXPECT_EQ(m_controller->lastDisplayErrorCode(), SleepInhibitors::kFailed);
    EXPECT_EQ(m_controller->isKeepingDisplayAwake(), !onInhibit);
    EXPECT_EQ(m_controller->isPreventingIdleSleep(), onInhibit) << "logind answered";
}

INSTANTIATE_TEST_SUITE_P(Table, HungScreenSaver,
                         ::testing::Values(Hang{"onUnInhibit", false}, Hang{"onInhibit", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionServices, sleepAndLockSignalsOfOurSessionBecomeWorkspaceNotifications) {
    ASSERT_TRUE(m_services->serveLogind());
    WorkspaceNotificationCenter center;
    std::vector<WorkspaceNotification> seen;
    for (auto name : {WorkspaceNotification::willSleep, WorkspaceNotification::didWake,
                      WorkspaceNotification::screensDidSleep, WorkspaceNotification::screensDidWake})
        center.addObserver(name, [&](WorkspaceNotification posted) { seen.push_back(posted); });
    SessionWorkspaceEvents events(center, client(), client());

    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString session = QStringLiteral("org.freedesktop.login1.Session");
    m_services->signal("/org/freedesktop/login1", manager, "PrepareForSleep", {true});
    m_services->signal("/org/freedesktop/login1", manager, "PrepareForSleep", {false});
    m_services->signal("/org/freedesktop/login1/session/_39", properties, "PropertiesChanged",
                       {session, QVariantMap{{"LockedHint", true}}, QStringList{}});  // someone else's session
    m_services->signal(testing::kFakeSessionPath, properties, "PropertiesChanged",
                       {session, QVariantMap{{"Active", true}}, QStringList{}});
    m_services->signal(testing::kFakeSessionPath, properties, "PropertiesChanged",
                       {session, QVariantMap{{"LockedHint", true}}, QStringList{}});
    ASSERT_TRUE(m_services->serveScreenSaver());
    m_services->signal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {false});

    const std::vector<WorkspaceNotification> expected{
        WorkspaceNotification::willSleep, WorkspaceNotification::didWake, WorkspaceNotification::screensDidSleep,
        WorkspaceNotification::screensDidWake};
    EXPECT_TRUE(testing::waitUntil([&] { return seen.size() >= expected.size(); }, 5000));
    testing::settle(100);
    EXPECT_EQ(seen, expected);
}

// A logind slow to say which session is ours, or that never says: following the session does not
// hold the main thread and sleep is heard meanwhile. A lock heard before the answer counts once the
// answer says the session was ours, another session's never does, and without an answer none does.
struct LateSession {
    const char* name;
    bool answers;
    std::vector<WorkspaceNotification> seen;
    friend void PrintTo(const LateSession& late, std::ostream* out) { *out << late.name; }
};

class SlowLogind : public SessionServices, public ::testing::WithParamInterface<LateSession> {};

TEST_P(SlowLogind, leavesTheMainThreadResponsiveAndKeepsAnEarlyLockOfOurSession) {
    const auto& late = GetParam();
    ASSERT_TRUE(m_services->serveLogind());
    m_services->logind().silentOnSession = true;
    WorkspaceNotificationCenter center;
    std::vector<WorkspaceNotification> seen;
    for (auto name : {WorkspaceNotification::willSleep, WorkspaceNotification::screensDidSleep,
                      WorkspaceNotification::screensDidWake})
        center.addObserver(name, [&](WorkspaceNotification posted) { seen.push_back(posted); });

    TickGaps gaps;
    SessionWorkspaceEvents events(center, client(), client());
    testing::settle(100);  // the signal matches reach the daemon
    const auto locks = [&](const QString& path, bool locked) {
        m_services->signal(path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                           {QStringLiteral("org.freedesktop.login1.Session"), QVariantMap{{"LockedHint", locked}},
                            QStringList{}});
    };
    m_services->signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
    locks("/org/freedesktop/login1/session/_39", false);  // someone else's session
    locks(testing::kFakeSessionPath, true);
    EXPECT_TRUE(testing::waitUntil([&] { return !seen.empty(); }, 1000));
    EXPECT_LT(gaps.longestMilliseconds(), 500);
    if (late.answers) {
        ASSERT_TRUE(m_services->logind().answerHeldSession());
        EXPECT_TRUE(testing::waitUntil([&] { return seen.size() >= late.seen.size(); }, 2000));
        testing::settle(100);
    } else {
        testing::settle(2500);  // past the call's time-out
    }
    EXPECT_EQ(seen, late.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlowLogind,
    ::testing::Values(LateSession{"answersLate", true,
                                  {WorkspaceNotification::willSleep, WorkspaceNotification::screensDidSleep}},
                      LateSession{"neverAnswers", false, {WorkspaceNotification::willSleep}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionServices, aSecondStartActivatesTheFirstInsteadOfRunningBeside) {
    SingleInstance first(client());
    EXPECT_EQ(first.claim(), SingleInstance::Role::primary);
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activated, [&] { ++activations; });

    // The second start is another process: another connection to the bus, calling from a thread
    // of its own while the first answers on this one.
    const auto address = QString::fromStdString(m_bus.address());
    std::optional<SingleInstance::Role> secondRole;
    std::thread second([&] {
        SingleInstance copy(QDBusConnection::connectToBus(address, QStringLiteral("second")));
        secondRole = copy.claim();
    });
    EXPECT_TRUE(testing::waitUntil([&] { return activations == 1; }, 8000));
    second.join();
    QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    EXPECT_EQ(secondRole, SingleInstance::Role::secondary);
    EXPECT_EQ(SingleInstance::objectPath("com.quorvin.app"), "/com/quorvin/app");
}

TEST(TerminationSignals, eachStopSignalArrivesOnTheMainThread) {
    testing::ensureApplication();
    TerminationSignals stops;
    std::vector<int> received;
    QObject::connect(&stops, &TerminationSignals::received, [&](int number) { received.push_back(number); });
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::raise(number);
    EXPECT_TRUE(testing::waitUntil([&] { return received.size() == 3; }, 3000));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

TEST(WorkspaceNotificationCenter, removedObserversAreNotCalledAndUnknownTokensAreHarmless) {
    WorkspaceNotificationCenter center;
    int calls = 0;
    const auto token = center.addObserver(WorkspaceNotification::didWake, [&](auto) { ++calls; });
    center.addObserver(WorkspaceNotification::willSleep, [&](auto) { calls += 10; });
    center.post(WorkspaceNotification::didWake);
    center.removeObserver(token);
    center.removeObserver(token);
    center.removeObserver(999);
    center.post(WorkspaceNotification::didWake);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(center.observerCount(), 1u);
}

}  // namespace
}  // namespace quorvin::platform
