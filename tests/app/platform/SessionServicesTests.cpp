// The sleep inhibitors and the sleep and lock notifications against stand-ins for logind and the
// screen saver on a private D-Bus daemon.
#include "app/platform/SingleInstance.h"
#include "app/platform/SleepInhibitors.h"
#include "app/platform/TerminationSignals.h"
#include "app/platform/WorkspaceNotifications.h"
#include "app/shell/AIWorkSleepController.h"
#include "tests/common/QtTestSupport.h"
#include "tests/app/platform/FakeSessionServices.h"

#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <memory>
#include <ostream>
#include <string_view>
#include <thread>

namespace quorvin::platform {
namespace {

using shell::AIWorkSleepController;
using activity::AIWorkSleepEvidence;
using testing::FakeLogind;
using testing::FakeSessionServices;

// Counts the warnings about keeping awake while it lives.
class PowerWarnings {
public:
    PowerWarnings() : m_previous(qInstallMessageHandler(&PowerWarnings::count)) { s_count = 0; }
    ~PowerWarnings() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count; }

private:
    static void count(QtMsgType type, const QMessageLogContext& context, const QString&) {
        if (type == QtWarningMsg && context.category && std::string_view(context.category) == "com.velmoraine.app.Power")
            ++s_count;
    }
    static inline std::atomic<int> s_count = 0;
    QtMessageHandler m_previous;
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
        ASSERT_TRUE(m_controller->isPreventingIdleSleep());
        ASSERT_TRUE(m_controller->isKeepingDisplayAwake());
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
    ASSERT_TRUE(controller.isPreventingIdleSleep());
    ASSERT_TRUE(controller.isKeepingDisplayAwake());
    const auto held = m_services->logind().inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].arguments, (QStringList{"idle", "Quorvin", "Quorvin: AI work in progress", "block"}));
    EXPECT_FALSE(FakeLogind::released(held[0]));
    EXPECT_EQ(m_services->screenSaver().active(), std::vector<uint>{7});
    EXPECT_EQ(m_services->screenSaver().reasons(), QStringList{"Quorvin: AI work keeps display awake"});

    controller.update(true, AIWorkSleepEvidence{false});
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_FALSE(controller.isKeepingDisplayAwake());
    EXPECT_TRUE(FakeLogind::released(held[0]));
    EXPECT_TRUE(m_services->screenSaver().active().empty());
    EXPECT_EQ(inhibitors->heldCount(), 0u);
}

TEST_F(SessionServices, withoutLogindOnlyTheDisplayIsHeldAndTheNextUpdateRetriesTheSystemAlone) {
    ASSERT_TRUE(m_services->serveScreenSaver());
    auto inhibitors = std::make_shared<SleepInhibitors>(client(), client());
    AIWorkSleepController controller(AIWorkSleepController::liveAssertions(inhibitors));

    controller.update(true, AIWorkSleepEvidence{true});
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_EQ(controller.lastErrorCode(), SleepInhibitors::kFailed);
    EXPECT_TRUE(controller.isKeepingDisplayAwake());

    ASSERT_TRUE(m_services->serveLogind());
    controller.update(true, AIWorkSleepEvidence{true});
    EXPECT_TRUE(controller.isPreventingIdleSleep());
    EXPECT_EQ(controller.lastErrorCode(), std::nullopt);
    EXPECT_EQ(m_services->logind().inhibitors().size(), 1u);
    EXPECT_EQ(m_services->screenSaver().reasons().size(), 1);
}

TEST_F(SessionServices, inhibitorsStillHeldAtTheEndAreReleased) {
    ASSERT_TRUE(m_services->serveLogind());
    ASSERT_TRUE(m_services->serveScreenSaver());
    {
        SleepInhibitors inhibitors(client(), client());
        EXPECT_EQ(inhibitors.create(SleepInhibitors::Kind::idleSleep, "why").result, 0);
        EXPECT_EQ(inhibitors.create(SleepInhibitors::Kind::displayIdle, "why").result, 0);
        EXPECT_EQ(inhibitors.release(12345), SleepInhibitors::kFailed);  // never handed out
    }
    EXPECT_TRUE(FakeLogind::released(m_services->logind().inhibitors().at(0)));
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
    EXPECT_TRUE(FakeLogind::released(held)) << "idle sleep is given back whatever the screen saver does";
    EXPECT_FALSE(controller.isPreventingIdleSleep());
    EXPECT_TRUE(controller.isKeepingDisplayAwake());
    EXPECT_EQ(controller.lastDisplayErrorCode(), SleepInhibitors::kFailed);
    EXPECT_EQ(m_inhibitors->heldCount(), 1u);
    EXPECT_EQ(warnings.count(), 1);

    controller.update(false, AIWorkSleepEvidence{false});
    EXPECT_EQ(warnings.count(), 2);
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
        ASSERT_EQ(inhibitors.create(SleepInhibitors::Kind::displayIdle, "why").result, 0);
        ASSERT_EQ(inhibitors.create(SleepInhibitors::Kind::idleSleep, "why").result, 0);
        ASSERT_EQ(inhibitors.create(SleepInhibitors::Kind::displayIdle, "why").result, 0);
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
// (it waited for the name) or after the old one left (a restart). The new owner is asked for the
// display; the old cookie is forgotten and never sent to it, not even by a release made before the
// program heard of the change (which fails, keeps the inhibitor and is tried again later).
struct Takeover {
    const char* name;
    bool waitsForTheName;
    bool releasedAtOnce;
    friend void PrintTo(const Takeover& takeover, std::ostream* out) { *out << takeover.name; }
};

class ScreenSaverTakeover : public SessionServices, public ::testing::WithParamInterface<Takeover> {};

TEST_P(ScreenSaverTakeover, theNewOwnerKeepsTheDisplayAwakeAndNeverSeesTheOldCookie) {
    ASSERT_NO_FATAL_FAILURE(keepAwake());
    auto& controller = *m_controller;
    ASSERT_EQ(m_services->screenSaver().active(), std::vector<uint>{7});

    FakeSessionServices successor(QString::fromStdString(m_bus.address()), QStringLiteral("successor"), 70);
    if (GetParam().waitsForTheName) {
        ASSERT_TRUE(successor.queueForScreenSaver());
        m_services->withdrawScreenSaver();
    } else {
        m_services->withdrawScreenSaver();
        ASSERT_TRUE(successor.serveScreenSaver());
    }
    if (GetParam().releasedAtOnce) controller.update(true, AIWorkSleepEvidence{false});
    EXPECT_TRUE(testing::waitUntil([&] { return !successor.screenSaver().active().empty(); }, 5000));
    EXPECT_EQ(successor.screenSaver().active(), std::vector<uint>{70});
    EXPECT_EQ(successor.screenSaver().reasons(), QStringList{"Quorvin: AI work keeps display awake"});
    EXPECT_TRUE(controller.isKeepingDisplayAwake());

    controller.update(true, AIWorkSleepEvidence{false});
    EXPECT_FALSE(controller.isKeepingDisplayAwake());
    EXPECT_EQ(controller.lastDisplayErrorCode(), std::nullopt);
    EXPECT_TRUE(successor.screenSaver().active().empty());
    EXPECT_EQ(successor.screenSaver().uninhibited(), std::vector<uint>{70}) << "the old owner's 7 never reaches it";
    EXPECT_EQ(m_inhibitors->heldCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenSaverTakeover,
                         ::testing::Values(Takeover{"handedOver", true, false}, Takeover{"restarted", false, false},
                                           Takeover{"handedOverAndReleasedAtOnce", true, true}),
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
