// The coordinator's view of the desktop session against stand-ins for logind and the screen saver
// on a private D-Bus daemon: which changes suspend it and which resume it.
#include "app/handoff/SessionWatcher.h"
#include "tests/common/QtTestSupport.h"
#include "tests/app/platform/FakeSessionServices.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace quorvin::handoff {
namespace {

using testing::FakeSessionServices;

// The sources of change a step can drive. The value sent with each has its own sense: for active,
// false means the user is away, while for the others true does.
enum class Change { sleep, locked, active, screenSaver, otherSessionLocked };

// One change and the full history expected after it. Since heard is cumulative, a step that must
// cause no request repeats the list of the step before it.
struct Step {
    Change change;
    bool value;
    std::vector<std::string> heard;  // everything the watcher has asked for after this step
};

// One row of the table: the state served before the watcher exists, then the changes applied in
// order.
struct SessionCase {
    const char* name;
    bool startsLocked;
    std::vector<Step> steps;
    bool startsWithScreenSaverOn = false;  // logind's hint says nothing of it
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const SessionCase& given, std::ostream* out) { *out << given.name; }
};

class SessionWatcherTest : public ::testing::TestWithParam<SessionCase> {
protected:
    // The application object comes first because the bus traffic and the waits depend on Qt. A
    // failed assertion here ends the test before its body could use a null m_services.
    void SetUp() override {
        testing::ensureApplication();
        ASSERT_TRUE(m_bus.started()) << "dbus-daemon did not start";
        m_services = m_bus.services();
    }

    // Turns a table change into what the desktop would send: a plain signal for sleep and the
    // screen saver, a property update on the session for locked and active.
    void apply(Change change, bool value) {
        const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
        switch (change) {
        case Change::sleep:
            m_services->signal("/org/freedesktop/login1", manager, "PrepareForSleep", {value});
            break;
        case Change::locked: m_services->setSession({{"LockedHint", value}}); break;
        case Change::active: m_services->setSession({{"Active", value}}); break;
        case Change::screenSaver:
            m_services->signal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {value});
            break;
        case Change::otherSessionLocked:
            // Interface and property are those of our own lock, so the object path alone tells the
            // watcher that this is another session.
            m_services->signal("/org/freedesktop/login1/session/_39", "org.freedesktop.DBus.Properties",
                               "PropertiesChanged",
                               {QStringLiteral("org.freedesktop.login1.Session"), QVariantMap{{"LockedHint", value}},
                                QStringList{}});
            break;
        }
    }

    testing::PrivateSessionServices m_bus;
    FakeSessionServices* m_services = nullptr;
};

// The services are put on the bus before the watcher is built, so that the starting state reaches
// it as an answer to its own query and not as a later signal.
TEST_P(SessionWatcherTest, suspendsWhileAwayAndResumesWhenTheLastReasonEnds) {
    const auto& given = GetParam();
    ASSERT_TRUE(m_services->serveLogindWithSession(given.startsLocked, true));
    if (given.startsWithScreenSaverOn) {
        m_services->screenSaver().on = true;
        ASSERT_TRUE(m_services->serveScreenSaver());
    }
    SessionWatcher watcher(m_bus.client(), m_bus.client());
    std::vector<std::string> heard;
    // Both connections are made before the event loop runs again, so requests caused by the first
    // answers are recorded too.
    QObject::connect(&watcher, &SessionWatcher::suspendRequested, [&] { heard.push_back("suspend"); });
    QObject::connect(&watcher, &SessionWatcher::resumeRequested, [&] { heard.push_back("resume"); });
    // The answers have arrived once the lock state is known and is what they said.
    const bool startsAway = given.startsLocked || given.startsWithScreenSaverOn;
    // A screen saver that is already on must make locked() true as well, although the lock hint
    // served is false in that case.
    ASSERT_TRUE(testing::waitUntil([&] { return watcher.locked() == startsAway; }, 5000)) << "locked at the start";
    auto before = startsAway ? std::vector<std::string>{"suspend"} : std::vector<std::string>{};
    EXPECT_EQ(heard, before);

    for (std::size_t i = 0; i < given.steps.size(); ++i) {
        const auto& step = given.steps[i];
        apply(step.change, step.value);
        // Signals arrive in the order they were sent; a step that should change nothing gets a
        // moment in which a wrong request would show.
        if (step.heard == before)
            testing::settle(200);
        else
            testing::waitUntil([&] { return heard == step.heard; }, 5000);
        // The next step compares its expectation with this one to choose between settling and
        // waiting. It takes the expected list, not the heard one, so a failed step does not alter
        // that choice.
        before = step.heard;
        EXPECT_EQ(heard, step.heard) << "after step " << i;
        // The state must agree with the last request: nothing heard, or a final resume, means
        // present.
        EXPECT_EQ(watcher.away(), !heard.empty() && heard.back() == "suspend") << "after step " << i;
    }
}

using Heard = std::vector<std::string>;
const Heard none{};
const Heard suspended{"suspend"};
// Holds both requests because histories accumulate; a lone resume would mean the suspend was lost.
const Heard back{"suspend", "resume"};

// Reasons for being away overlap. In the waking case, sleep gives one suspend, the lock adds a
// second reason without a second request, waking removes the first reason silently, and only the
// unlock, ending the last one, gives resume.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionWatcherTest,
    ::testing::Values(
        SessionCase{"aLockSuspendsAndTheUnlockResumes", false,
                    {{Change::locked, true, suspended}, {Change::locked, false, back}}},
        SessionCase{"theScreenSaverComingOnSuspendsAndGoingOffResumes", false,
                    {{Change::screenSaver, true, suspended}, {Change::screenSaver, false, back}}},
        SessionCase{"wakingIntoALockedSessionResumesOnlyAtTheUnlock", false,
                    {{Change::sleep, true, suspended},
                     {Change::locked, true, suspended},
                     {Change::sleep, false, suspended},
                     {Change::locked, false, back}}},
        SessionCase{"theScreensWakingBeforeTheUnlockKeepItSuspended", false,
                    {{Change::screenSaver, true, suspended},
                     {Change::locked, true, suspended},
                     {Change::screenSaver, false, suspended},
                     {Change::locked, false, back}}},
        SessionCase{"switchingToAnotherSessionSuspendsAndComingBackResumes", false,
                    {{Change::active, false, suspended}, {Change::active, true, back}}},
        SessionCase{"anotherSessionsLockIsNotOurs", false,
                    {{Change::otherSessionLocked, true, none}, {Change::locked, true, suspended}}},
        SessionCase{"startingInALockedSessionSuspendsAtOnce", true, {{Change::locked, false, back}}},
        SessionCase{"startingWithTheScreenSaverOnSuspendsAtOnce", false, {{Change::screenSaver, false, back}},
                    /*startsWithScreenSaverOn=*/true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin::handoff
