// Which agents' terminal devices the active window shows, on a scripted desktop: kitty (100) serving
// window 1000 for /dev/pts/3 and window 1001 for /dev/pts/4, another program's window 500, and a
// terminal process (200) with two windows that names neither for /dev/pts/7.
#include "QtTestApplication.h"

#include "app/terminals/ActiveWindowTerminals.h"
#include "tests/app/terminals/FakeWorkspace.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace quorvin::terminals {
namespace {

using Terminal = ActiveWindowTerminals::Terminal;

struct Desk {
    std::shared_ptr<testing::FakeWorkspace> workspace = std::make_shared<testing::FakeWorkspace>();
    std::atomic<int> searches = 0;
    double now = 100.0;
    ActiveWindowTerminals terminals{workspace,
                                    [this](const std::string& path, const std::optional<std::string>&) {
                                        ++searches;
                                        if (path == "/dev/pts/3") return TerminalWindowCandidates{{101, 100}, {1000}};
                                        if (path == "/dev/pts/4") return TerminalWindowCandidates{{111, 100}, {1001}};
                                        if (path == "/dev/pts/7") return TerminalWindowCandidates{{201, 200}, {}};
                                        return TerminalWindowCandidates{};
                                    },
                                    [this] { return now; }};

    Desk() {
        testing::qtTestApplication();
        workspace->windows = {{500, 50}, {1000, 100}, {1001, 100}, {2000, 200}, {2001, 200}};
    }

    // Asks, lets the background searches (`searched` of them by then, all told) answer, and asks
    // again.
    std::set<std::string> shown(const std::vector<Terminal>& devices, int searched) {
        terminals.shownByActiveWindow(devices);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (searches < searched && std::chrono::steady_clock::now() < deadline) QThread::msleep(5);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return terminals.shownByActiveWindow(devices);
    }
};

const std::vector<Terminal> kDevices{{"/dev/pts/3", "net.kovidgoyal.kitty"},
                                     {"/dev/pts/4", "net.kovidgoyal.kitty"},
                                     {"/dev/pts/7", std::nullopt}};

TEST(ActiveWindowTerminals, theActiveWindowShowsOnlyTheDevicesItsTerminalNamedForIt) {
    struct Case {
        const char* name;
        std::optional<unsigned long> active;
        std::set<std::string> shown;
    };
    const Case cases[] = {
        {"the first kitty window", 1000, {"/dev/pts/3"}},
        {"the second window of the same kitty", 1001, {"/dev/pts/4"}},
        {"another program", 500, {}},
        {"either window of a terminal that names none", 2000, {}},
        {"no active window", std::nullopt, {}},
    };
    for (const auto& given : cases) {
        Desk desk;
        desk.workspace->active = given.active;
        EXPECT_EQ(desk.shown(kDevices, 3), given.shown) << given.name;
    }
}

TEST(ActiveWindowTerminals, aSearchServesAWhileAndIsDoneAgainWhenOld) {
    Desk desk;
    desk.workspace->active = 1000;
    EXPECT_TRUE(desk.terminals.shownByActiveWindow({kDevices[0]}).empty()) << "nothing is known before the search";
    EXPECT_EQ(desk.shown({kDevices[0]}, 1), std::set<std::string>{"/dev/pts/3"});
    EXPECT_EQ(desk.searches, 1);
    for (int i = 0; i < 10; ++i) desk.terminals.shownByActiveWindow({kDevices[0]});
    EXPECT_EQ(desk.searches, 1);
    desk.now += ActiveWindowTerminals::kSearchFreshSeconds;
    EXPECT_EQ(desk.shown({kDevices[0]}, 2), std::set<std::string>{"/dev/pts/3"});
    EXPECT_EQ(desk.searches, 2);
}

TEST(ActiveWindowTerminals, askedToWaitItAnswersForADeviceSeenForTheFirstTime) {
    Desk desk;
    desk.workspace->active = 1001;
    EXPECT_EQ(QCoro::waitFor(desk.terminals.shownByActiveWindowOnceSearched(kDevices)), std::set<std::string>{"/dev/pts/4"});
    EXPECT_EQ(desk.searches, 3);
    desk.workspace->active = 1000;
    EXPECT_EQ(QCoro::waitFor(desk.terminals.shownByActiveWindowOnceSearched(kDevices)), std::set<std::string>{"/dev/pts/3"});
    EXPECT_EQ(desk.terminals.shownByActiveWindow(kDevices), std::set<std::string>{"/dev/pts/3"}) << "nor does the other way";
    EXPECT_EQ(desk.searches, 3) << "known devices are not searched again while fresh";
}

// The handoff asks about its agents' devices, the foreground probe also about those where Codex runs
// unbound: neither makes the other's searches start over.
TEST(ActiveWindowTerminals, devicesAskedAboutByOneCallerStayKnownWhileOthersAsk) {
    Desk desk;
    desk.workspace->active = 2000;
    desk.shown(kDevices, 3);
    for (int i = 0; i < 10; ++i) {
        desk.terminals.shownByActiveWindow({kDevices[0]});
        desk.now += 1.0;
        desk.terminals.shownByActiveWindow(kDevices);
    }
    EXPECT_TRUE(desk.terminals.windowUnknown(kDevices[2])) << "still known";
    // A search under way keeps its device: the last ones answer first.
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const int searched = desk.searches;
    // Nobody asks about /dev/pts/7 for a minute: it is forgotten.
    for (int i = 0; i < 61; ++i) {
        desk.now += 1.0;
        desk.shown({kDevices[0]}, searched);
    }
    EXPECT_FALSE(desk.terminals.windowUnknown(kDevices[2])) << "forgotten";
    QThreadPool::globalInstance()->waitForDone();  // the searches still under way count on the desk
}

TEST(ActiveWindowTerminals, aTerminalServingSeveralWindowsWithoutNamingOneHasNoKnownWindow) {
    Desk desk;
    desk.shown(kDevices, 3);
    EXPECT_TRUE(desk.terminals.windowUnknown(kDevices[2]));
    EXPECT_FALSE(desk.terminals.windowUnknown(kDevices[0]));
    EXPECT_FALSE(desk.terminals.windowUnknown({"/dev/pts/9", std::nullopt})) << "not searched: nothing is known";
}

}  // namespace
}  // namespace quorvin::terminals
