/*
 * Checks how a foreground probe turns the application in front, a script's answer, the cmux bridge
 * and a window search into one surface, application and diagnostic, and how the monitor decides
 * when to probe and what to pass on. Two tables run the probe against ScriptedDesktop, which
 * replays prepared reads; WindowDesk puts the real ActiveWindowTerminals over a FakeWorkspace
 * instead. MonitorTest replaces the probe itself with one that stays suspended until the test
 * completes it, so triggers can arrive while it is under way. Delays return at once and timers are
 * set to an hour, so triggers come from the tests, which must then run the Qt event loop before
 * looking at the results.
 */
#include "QtTestApplication.h"

#include "app/support/ApplicationAliases.h"
#include "app/terminals/CallbackAwaiter.h"
#include "app/terminals/GhosttyForegroundMonitor.h"
#include "tests/common/EnglishTables.h"
#include "tests/app/terminals/FakeWorkspace.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>

using namespace quorvin::terminals;
using Result = ForegroundProbeResult;
using Outcome = ScriptRunner::Outcome;

namespace {

// The bridge stub parses this text with CmuxTerminalIdentity::fromText, and the expected surface
// is the same text again, so the cases that use it also check that parsing and writing back change
// nothing.
const std::string kCmuxText = "cmux:6f1b3c2a-9d4e-4a57-8b21-0c9e7f3a5d10:a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";

struct ProbeCase {
    const char* name;
    // Must hold at least one entry, since both the stub and the script check take front(). One
    // entry means the application stays in front throughout; a second entry is what the probe
    // finds when it reads again after its query.
    std::deque<std::optional<std::string>> frontmost;   // successive reads of the frontmost application
    std::optional<std::string> cmuxSurface;
    Outcome script;
    Result expected;
    // The test only looks at whether this is null: null demands that no script ran, otherwise
    // exactly one must have run. The script's host is worked out from the first frontmost read,
    // not from this label.
    const char* expectedScriptHost = nullptr;           // the label of the script that must have run
};

class ProbeTable : public ::testing::TestWithParam<ProbeCase> {
protected:
    // QCoro::waitFor spins a Qt event loop, which needs an application object to exist first.
    void SetUp() override { quorvin::testing::qtTestApplication(); }
};

// A desktop as a probe reads it: the frontmost application at each read (the last one stays), the
// cmux bridge's surface and the answer of any script; the scripts that ran.
struct ScriptedDesktop {
    std::deque<std::optional<std::string>> reads;
    std::optional<std::string> cmuxSurface;
    Outcome script;
    std::vector<std::string> scripts;

    // The callbacks keep a pointer to this desktop, so it must outlive the probe that uses them.
    // The tests ensure that by blocking in waitFor while the desktop is a local variable.
    GhosttyForegroundMonitor::ProbeEnvironment environment() {
        GhosttyForegroundMonitor::ProbeEnvironment environment;
        environment.frontmostApplicationID = [this]() {
            auto value = reads.front();
            // With {ghostty, Safari} the first read gives ghostty and leaves Safari, which then
            // answers every later read. Popping the last entry too would make the next front()
            // undefined.
            if (reads.size() > 1) reads.pop_front();
            return value;
        };
        environment.cmuxFocusedSurface = [this]() -> QCoro::Task<std::optional<CmuxTerminalIdentity>> {
            co_return cmuxSurface ? CmuxTerminalIdentity::fromText(*cmuxSurface) : std::nullopt;
        };
        environment.runScript = [this](std::string source) -> QCoro::Task<Outcome> {
            // Recorded before answering, so a script that fails still counts as one that ran.
            scripts.push_back(source);
            co_return script;
        };
        return environment;
    }
};

// Runs one probe per row and compares the whole result, diagnostic included. It then checks two
// things the result does not show: that the diagnostic has a full English translation, and which
// script was sent.
TEST_P(ProbeTable, reportsTheSurfaceOrSaysWhyNot) {
    const auto& c = GetParam();
    ScriptedDesktop desktop{c.frontmost, c.cmuxSurface, c.script, {}};
    const auto& scripts = desktop.scripts;
    EXPECT_EQ(QCoro::waitFor(GhosttyForegroundMonitor::probe(desktop.environment())), c.expected);
    // A sentence missing from the English tables, or one whose inserted part stays untranslated,
    // would leave Chinese characters behind and fail here. A new diagnostic therefore needs its
    // table entry as well as its row.
    const auto english = quorvin::testing::EnglishTables().english(c.expected.diagnostic);
    EXPECT_FALSE(quorvin::testing::hasChinese(english)) << c.expected.diagnostic << " → " << english;
    if (c.expectedScriptHost) {
        // An assertion rather than an expectation, because scripts[0] is read below.
        ASSERT_EQ(scripts.size(), 1u);
        // The host the frontmost application is, under its listed identifier.
        const auto host = terminalHostFromRaw(quorvin::support::listedApplicationIdentifier(*c.frontmost.front()));
        // Guards the dereference below. For the row that reads "ghostty", the alias lookup must
        // lead to a known host here, although the expected result keeps "ghostty" as the
        // application.
        ASSERT_TRUE(host);
        EXPECT_EQ(scripts[0], GhosttyForegroundMonitor::probeScript(*host));
    } else {
        EXPECT_TRUE(scripts.empty());
    }
}

// For rows where no script may run; should one run anyway, the check on the recorded scripts
// fails.
const Outcome kNoScript{};
// A script that ran without error and returned this text. The rows below show the other forms:
// {false, false} ends in the empty-ID diagnostic, and {true, true, -1743, "Not authorized"} in a
// failure that quotes both number and message. The text is trimmed by the probe, so " \n\t" counts
// as empty.
Outcome answer(std::string text) { return Outcome{true, false, {}, {}, std::move(text)}; }

// Expected results list surface, application and diagnostic in that order. Where the application
// changes during the query, the row expects the later application and no surface, even though the
// script or bridge had answered: an answer belongs only to the application that was in front when
// it was asked for.
INSTANTIATE_TEST_SUITE_P(
    Probes, ProbeTable,
    ::testing::Values(
        ProbeCase{"nothingInFront", {std::nullopt}, {}, kNoScript,
                  {std::nullopt, std::nullopt, "系统前台不是已支持的终端（未知）"}},
        ProbeCase{"ghosttyAnswers", {"com.mitchellh.ghostty"}, {}, answer(" 8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F\n"),
                  {"8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F", "com.mitchellh.ghostty", "Ghostty 查询成功"}, "Ghostty"},
        ProbeCase{"terminalAnswersWhiteSpace", {"com.apple.Terminal"}, {}, answer(" \n\t"),
                  {std::nullopt, "com.apple.Terminal", "Terminal 返回了空终端 ID"}, "Terminal"},
        ProbeCase{"iTermDoesNotCompile", {"com.googlecode.iterm2"}, {}, Outcome{false, false, {}, {}, {}},
                  {std::nullopt, "com.googlecode.iterm2", "iTerm2 返回了空终端 ID"}, "iTerm2"},
        ProbeCase{"errorWithoutEntries", {"com.mitchellh.ghostty"}, {}, Outcome{true, true, {}, {}, {}},
                  {std::nullopt, "com.mitchellh.ghostty", "Ghostty 查询失败 未知：未知错误"}, "Ghostty"},
        ProbeCase{"errorWithEntries", {"com.apple.Terminal"}, {}, Outcome{true, true, -1743, "Not authorized", {}},
                  {std::nullopt, "com.apple.Terminal", "Terminal 查询失败 -1743：Not authorized"}, "Terminal"},
        ProbeCase{"linuxHasNoScripting", {"com.mitchellh.ghostty"}, {}, ScriptRunner::system()->run(""),
                  {std::nullopt, "com.mitchellh.ghostty", "Ghostty 查询失败 未知：此系统不支持终端脚本控制"}, "Ghostty"},
        ProbeCase{"switchedToSafariDuringTheScript", {"com.mitchellh.ghostty", "com.apple.Safari"}, {},
                  answer("8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F"),
                  {std::nullopt, "com.apple.Safari", "前台应用已变化，等待重新确认终端"}, "Ghostty"},
        ProbeCase{"frontmostGoneDuringTheScript", {"com.apple.Terminal", std::nullopt}, {}, answer("/dev/ttys004"),
                  {std::nullopt, std::nullopt, "前台应用已变化，等待重新确认终端"}, "Terminal"},
        ProbeCase{"cmuxWithAgreedSurface", {"com.cmuxterm.app"}, kCmuxText, kNoScript,
                  {kCmuxText, "com.cmuxterm.app", "cmux 查询成功"}},
        ProbeCase{"cmuxWithoutHelper", {"com.cmuxterm.app"}, std::nullopt, kNoScript,
                  {std::nullopt, "com.cmuxterm.app", "cmux 当前终端尚未确认"}},
        ProbeCase{"cmuxLeftDuringTheQuery", {"com.cmuxterm.app", "com.apple.Finder"}, kCmuxText, kNoScript,
                  {std::nullopt, "com.apple.Finder", "前台应用已变化，等待重新确认终端"}},
        ProbeCase{"cursorIsRecognised", {"com.todesktop.230313mzl4w4u92"}, {}, kNoScript,
                  {std::nullopt, "com.todesktop.230313mzl4w4u92", "已识别应用 · 不查询具体终端标签"}},
        ProbeCase{"codexDesktopIsRecognised", {"com.openai.codex"}, {}, kNoScript,
                  {std::nullopt, "com.openai.codex", "已识别应用 · 不查询具体终端标签"}},
        // Linux identities of the same applications: compared through the alias table, kept as read.
        ProbeCase{"cursorByItsLinuxName", {"cursor"}, {}, kNoScript,
                  {std::nullopt, "cursor", "已识别应用 · 不查询具体终端标签"}},
        ProbeCase{"vsCodeByItsFlatpakID", {"com.visualstudio.code"}, {}, kNoScript,
                  {std::nullopt, "com.visualstudio.code", "已识别应用 · 不查询具体终端标签"}},
        ProbeCase{"ghosttyByItsLinuxName", {"ghostty"}, {}, answer("8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F"),
                  {"8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F", "ghostty", "Ghostty 查询成功"}, "Ghostty"},
        ProbeCase{"finderIsNotATerminal", {"com.apple.Finder"}, {}, kNoScript,
                  {std::nullopt, "com.apple.Finder", "系统前台不是已支持的终端（com.apple.Finder）"}},
        ProbeCase{"hostsAreCaseSensitive", {"com.apple.terminal"}, {}, kNoScript,
                  {std::nullopt, "com.apple.terminal", "系统前台不是已支持的终端（com.apple.terminal）"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A trigger source the test fires by hand.
class FakeEvents final : public ForegroundEventSource {
public:
    // Lets a test see that starting the monitor twice starts the source once.
    int starts = 0;
    bool start() override {
        ++starts;
        return true;
    }
};

// Where no script or bridge names a surface, the window search's answer is the probe's surface, read
// for the application in front. Linux has no terminal scripting, so Ghostty's script fails here.
struct WindowCase {
    const char* name;
    std::deque<std::optional<std::string>> frontmost;  // successive reads of the frontmost application
    std::optional<std::string> cmuxSurface;
    Outcome script;
    std::optional<std::string> window;  // the device the active window shows
    Result expected;
    // False where the search must not even be asked: a script or the bridge has already named a
    // surface, or the application changed before the search was reached.
    bool windowAsked = true;
};

class WindowProbeTable : public ::testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override { quorvin::testing::qtTestApplication(); }
};

// Adds a window search to the scripted desktop and counts its calls, so a row fixes both the
// result and whether the search was needed. The counter is captured by reference, which holds
// because waitFor finishes the probe inside this function.
TEST_P(WindowProbeTable, takesTheActiveWindowsDeviceWhereNothingElseNamesOne) {
    const auto& c = GetParam();
    ScriptedDesktop desktop{c.frontmost, c.cmuxSurface, c.script, {}};
    int windowAsks = 0;
    auto environment = desktop.environment();
    environment.terminalShownByActiveWindow = [&]() -> QCoro::Task<std::optional<std::string>> {
        ++windowAsks;
        co_return c.window;
    };
    EXPECT_EQ(QCoro::waitFor(GhosttyForegroundMonitor::probe(environment)), c.expected);
    EXPECT_EQ(windowAsks, c.windowAsked ? 1 : 0);
}

// Taken from the real system runner when the globals are initialised, not from a made-up outcome.
// The rows using it expect a failed script, so they hold on a system without terminal scripting.
const Outcome kLinuxScript = ScriptRunner::system()->run("");

// The two switching rows differ in where the change is noticed. From kitty to firefox, the search
// is asked and its device is dropped afterwards; from Ghostty to kitty, the read after the failed
// script already differs, so the search is never asked.
INSTANTIATE_TEST_SUITE_P(
    Probes, WindowProbeTable,
    ::testing::Values(
        WindowCase{"kittyShowsTheAgent", {"kitty"}, {}, kNoScript, "/dev/pts/3",
                   {"/dev/pts/3", "kitty", "活动窗口显示终端 /dev/pts/3"}},
        WindowCase{"kittyShowsNoAgent", {"kitty"}, {}, kNoScript, std::nullopt,
                   {std::nullopt, "kitty", "系统前台不是已支持的终端（kitty）"}},
        WindowCase{"ghosttysScriptFailsOnLinux", {"com.mitchellh.ghostty"}, {}, kLinuxScript, "/dev/pts/5",
                   {"/dev/pts/5", "com.mitchellh.ghostty", "活动窗口显示终端 /dev/pts/5"}},
        WindowCase{"aScriptsAnswerComesFirst", {"com.mitchellh.ghostty"}, {}, answer("8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F"),
                   "/dev/pts/5", {"8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F", "com.mitchellh.ghostty", "Ghostty 查询成功"}, false},
        WindowCase{"cmuxsSurfaceComesFirst", {"com.cmuxterm.app"}, kCmuxText, kNoScript, "/dev/pts/5",
                   {kCmuxText, "com.cmuxterm.app", "cmux 查询成功"}, false},
        WindowCase{"cmuxWithoutHelper", {"com.cmuxterm.app"}, std::nullopt, kNoScript, "/dev/pts/5",
                   {"/dev/pts/5", "com.cmuxterm.app", "活动窗口显示终端 /dev/pts/5"}},
        WindowCase{"vsCodesTerminal", {"code"}, {}, kNoScript, "/dev/pts/6", {"/dev/pts/6", "code", "活动窗口显示终端 /dev/pts/6"}},
        WindowCase{"anApplicationWithoutIdentity", {std::nullopt}, {}, kNoScript, "/dev/pts/7",
                   {"/dev/pts/7", std::nullopt, "活动窗口显示终端 /dev/pts/7"}},
        // The window is read after the application: a device is never reported beside another application.
        WindowCase{"switchedToFirefoxDuringTheSearch", {"kitty", "firefox"}, {}, kNoScript, "/dev/pts/3",
                   {std::nullopt, "firefox", "前台应用已变化，等待重新确认终端"}},
        WindowCase{"switchedDuringTheScript", {"com.mitchellh.ghostty", "kitty"}, {}, kLinuxScript, "/dev/pts/3",
                   {std::nullopt, "kitty", "前台应用已变化，等待重新确认终端"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The window search as the probe asks it, on a scripted desktop: one kitty process (100) shows
// /dev/pts/3 in window 1000 and /dev/pts/4 in window 1001; firefox has window 500. The search for a
// device is done once and serves a while, the active window is read at every probe.
struct WindowDesk {
    // Declared before the window search, whose initialiser takes it; members are initialised in
    // the order of declaration.
    std::shared_ptr<quorvin::testing::FakeWorkspace> workspace = std::make_shared<quorvin::testing::FakeWorkspace>();
    int searches = 0;
    // The search callback captures this desk by pointer, so a desk must not be copied or moved.
    std::shared_ptr<ActiveWindowTerminals> windows = std::make_shared<ActiveWindowTerminals>(
        workspace,
        [this](const std::string& path, const std::optional<std::string>&) {
            ++searches;
            // Process 101 owns no window in the fake, so the lookup moves on to 100. That one owns
            // both 1000 and 1001, and only the window named here decides between them; without it
            // the fake would report the process with no window.
            if (path == "/dev/pts/3") return TerminalWindowCandidates{{101, 100}, {1000}};
            if (path == "/dev/pts/4") return TerminalWindowCandidates{{111, 100}, {1001}};
            return TerminalWindowCandidates{};
        },
        [] { return 100.0; });  // time stands still: every search stays fresh
    // Read anew through a callback when the search needs it, so a test can add terminals between
    // probes.
    std::vector<ActiveWindowTerminals::Terminal> known{{"/dev/pts/3", "net.kovidgoyal.kitty"},
                                                      {"/dev/pts/4", "net.kovidgoyal.kitty"}};

    WindowDesk() {
        quorvin::testing::qtTestApplication();
        // Maps window to owning process: 1000 and 1001 share process 100, so the process alone
        // cannot tell the two terminals apart.
        workspace->windows = {{500, 50}, {1000, 100}, {1001, 100}};
    }
    // Keeps the active window and the frontmost application in step, as on a real desktop. Going
    // from 1000 to 1001 leaves the application at "kitty", so only the window reveals that change.
    void activate(unsigned long window) {
        workspace->active = window;
        workspace->frontmost = window == 500 ? "firefox" : "kitty";
    }
    // Built afresh for each probe, so a test that replaces the window search sees the new one used
    // from the next probe on. The bridge callback stays unset, as this desk only ever puts kitty
    // or firefox in front.
    GhosttyForegroundMonitor::ProbeEnvironment environment() {
        GhosttyForegroundMonitor::ProbeEnvironment environment;
        environment.frontmostApplicationID = [this]() { return workspace->frontmostApplicationID(); };
        environment.runScript = [](std::string) -> QCoro::Task<Outcome> { co_return Outcome{}; };
        environment.terminalShownByActiveWindow =
            GhosttyForegroundMonitor::windowSearch(windows, [this] { return known; });
        return environment;
    }
    Result probe() { return QCoro::waitFor(GhosttyForegroundMonitor::probe(environment())); }
};

TEST(WindowProbe, aChangeOfTheActiveWindowIsSeenAtTheNextProbe) {
    WindowDesk desk;
    desk.activate(1000);
    EXPECT_EQ(desk.probe().surfaceID, "/dev/pts/3") << "a terminal seen for the first time counts at once";
    // One search for each of the two known devices, though only one of them is in front.
    EXPECT_EQ(desk.searches, 2);
    struct Step {
        unsigned long active;
        std::optional<std::string> surface;
    };
    // Firefox's window 500 belongs to process 50, which shows no known device, so that step
    // expects no surface. Returning to 1000 afterwards must find its device again without a new
    // search.
    for (const auto& step : {Step{1001, "/dev/pts/4"}, Step{500, std::nullopt}, Step{1000, "/dev/pts/3"},
                             Step{1001, "/dev/pts/4"}}) {
        desk.activate(step.active);
        EXPECT_EQ(desk.probe().surfaceID, step.surface) << "window " << step.active;
    }
    EXPECT_EQ(desk.searches, 2) << "the searches served; only the active window was read again";

    // Two agents' devices in the one window in front: neither is taken as the one in front.
    desk.known.emplace_back("/dev/pts/8", std::nullopt);
    // This search places all the known devices, now three, in window 1001, which the last step
    // above left active. With no single device to name, the probe falls back to the diagnostic for
    // an unsupported application.
    desk.windows = std::make_shared<ActiveWindowTerminals>(
        desk.workspace, [](const std::string&, const std::optional<std::string>&) {
            return TerminalWindowCandidates{{100}, {1001}};
        });
    EXPECT_EQ(desk.probe(), (Result{std::nullopt, "kitty", "系统前台不是已支持的终端（kitty）"}));
}

// The monitor with that probe: an activation between two windows of one terminal process (the
// frontmost application stays the same) reaches the owner as the new window's device.
TEST(WindowProbe, anActivationBetweenWindowsOfOneTerminalReachesTheOwner) {
    WindowDesk desk;
    desk.activate(1000);
    auto events = std::make_shared<FakeEvents>();
    GhosttyForegroundMonitor::Dependencies deps;
    deps.probe = [&desk]() { return GhosttyForegroundMonitor::probe(desk.environment()); };
    // Returns at once, so the wait before a triggered probe costs the test no time.
    deps.sleep = [](double) -> QCoro::Task<> { co_return; };
    deps.runningApplications = [](const std::string&) { return std::vector<ApplicationWorkspace::RunningApplication>{}; };
    deps.events = events;
    // One hour, far longer than the test, so the second result can only come from the activation
    // emitted below.
    deps.timerIntervalMilliseconds = 3600 * 1000;
    // Declared before the monitor, so it is destroyed after it and the callback never writes to a
    // dead vector.
    std::vector<Result> changes;
    GhosttyForegroundMonitor monitor([&](const Result& result) { changes.push_back(result); }, std::move(deps));
    // Runs the event loop until enough changes have arrived, or gives up after five seconds and
    // returns false. The callers assert on it, which also keeps changes.back() from being called
    // on an empty vector.
    const auto settleUntil = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (changes.size() < count && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return changes.size() >= count;
    };
    monitor.start();
    ASSERT_TRUE(settleUntil(1));
    EXPECT_EQ(changes.back(), (Result{"/dev/pts/3", "kitty", "活动窗口显示终端 /dev/pts/3"}));
    desk.activate(1001);
    // Changing the fake desktop notifies nobody by itself; this signal is what makes the monitor
    // probe again.
    emit events->applicationActivated();
    ASSERT_TRUE(settleUntil(2));
    EXPECT_EQ(changes.back(), (Result{"/dev/pts/4", "kitty", "活动窗口显示终端 /dev/pts/4"}));
}

// A monitor whose probes the test finishes by hand, with the fake trigger source and no real timer.

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorvin::testing::qtTestApplication();
        events = std::make_shared<FakeEvents>();
        GhosttyForegroundMonitor::Dependencies deps;
        deps.probe = [this]() -> QCoro::Task<Result> {
            ++probesStarted;
            // Suspends the probe and keeps its completion function; the coroutine goes on only
            // when finishProbe calls that function.
            co_return co_await CallbackAwaiter<Result>([this](std::function<void(Result)> complete) {
                pendingProbes.push_back(std::move(complete));
            });
        };
        // Records the requested delay instead of waiting, so a test can tell a delayed probe from
        // an immediate one.
        deps.sleep = [this](double seconds) -> QCoro::Task<> {
            sleeps.push_back(seconds);
            co_return;
        };
        deps.startBridge = [this]() { ++bridgeStarts; };
        deps.disconnectBridge = [this]() { ++bridgeDisconnects; };
        deps.runningApplications = [this](const std::string& id) {
            return id == "com.cmuxterm.app" ? cmuxInstances : std::vector<ApplicationWorkspace::RunningApplication>{};
        };
        deps.events = events;
        deps.timerIntervalMilliseconds = 3600 * 1000;
        monitor = std::make_unique<GhosttyForegroundMonitor>([this](const Result& r) { changes.push_back(r); },
                                                             std::move(deps));
    }

    // Several rounds, because handling one event may queue the next step of a coroutine. Tests
    // also call this before checking that nothing happened, to give an unwanted probe the chance
    // to start.
    void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    // Completes the oldest waiting probe and lets the consequences run. The assertion leaves only
    // this helper, not the test that called it.
    void finishProbe(Result result) {
        ASSERT_FALSE(pendingProbes.empty());
        // Moved out and erased before the call, because completing a probe may start the next one,
        // which appends to this same vector.
        auto complete = std::move(pendingProbes.front());
        pendingProbes.erase(pendingProbes.begin());
        complete(std::move(result));
        settle();
    }

    // Shared with the monitor, so a signal emitted here reaches the connections the monitor made.
    std::shared_ptr<FakeEvents> events;
    std::unique_ptr<GhosttyForegroundMonitor> monitor;
    std::vector<std::function<void(Result)>> pendingProbes;
    std::vector<double> sleeps;
    std::vector<Result> changes;
    std::vector<ApplicationWorkspace::RunningApplication> cmuxInstances;
    int probesStarted = 0;
    int bridgeStarts = 0;
    int bridgeDisconnects = 0;
};

// Ten clicks and one activation, eleven triggers in all, arrive while the first probe is
// suspended. They must collapse into a single follow-up, so the count goes from 1 to 2 and then
// stays there, and that follow-up starts without asking for a delay.
TEST_F(MonitorTest, tenClicksDuringOneProbeGiveExactlyOneMoreProbeWithoutTheDelay) {
    monitor->start();
    settle();
    ASSERT_EQ(probesStarted, 1);
    EXPECT_TRUE(sleeps.empty());  // the first probe starts at once
    for (int i = 0; i < 10; ++i) emit events->mouseDown();
    emit events->applicationActivated();
    settle();
    EXPECT_EQ(probesStarted, 1);
    finishProbe({std::nullopt, std::nullopt, "first"});
    EXPECT_EQ(probesStarted, 2);
    EXPECT_TRUE(sleeps.empty());
    finishProbe({std::nullopt, std::nullopt, "second"});
    EXPECT_EQ(probesStarted, 2);
    EXPECT_TRUE(pendingProbes.empty());

    // Once idle, a click waits 50 ms before its probe.
    emit events->mouseDown();
    settle();
    EXPECT_EQ(probesStarted, 3);
    EXPECT_EQ(sleeps, std::vector<double>{0.05});
    // Completes the third probe so that none is left suspended when the fixture is torn down.
    finishProbe({std::nullopt, std::nullopt, "second"});
}

// Calls publish directly, without starting the monitor. Of seven results, the second and the sixth
// repeat their predecessor and are dropped. The other five count: the first, then a new
// diagnostic, a new surface, a new application, and the loss of the surface.
TEST_F(MonitorTest, theOwnerHearsOnlyOfChangesAndAlwaysOfTheFirstResult) {
    monitor->publish({std::nullopt, std::nullopt, "系统前台不是已支持的终端（未知）"});
    monitor->publish({std::nullopt, std::nullopt, "系统前台不是已支持的终端（未知）"});
    ASSERT_EQ(changes.size(), 1u);
    monitor->publish({std::nullopt, std::nullopt, "other sentence"});
    monitor->publish({"/dev/ttys004", std::nullopt, "other sentence"});
    monitor->publish({"/dev/ttys004", "com.apple.Terminal", "other sentence"});
    monitor->publish({"/dev/ttys004", "com.apple.Terminal", "other sentence"});
    monitor->publish({std::nullopt, "com.apple.Terminal", "other sentence"});
    EXPECT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes.back(), (Result{std::nullopt, "com.apple.Terminal", "other sentence"}));
}

TEST_F(MonitorTest, startingTwiceInstallsEverythingOnce) {
    monitor->start();
    monitor->start();
    settle();
    EXPECT_EQ(bridgeStarts, 1);
    EXPECT_EQ(events->starts, 1);
    EXPECT_EQ(probesStarted, 1);
    EXPECT_TRUE(monitor->hasMouseMonitor());
    // Brings the monitor back to idle first, since a trigger during a running probe would be held
    // back until that probe ends.
    finishProbe({});
    emit events->applicationActivated();
    settle();
    EXPECT_EQ(probesStarted, 2);  // one connection per trigger, not two
    finishProbe({});
}

TEST_F(MonitorTest, onlyTheLastCmuxInstanceQuittingClosesTheBridge) {
    monitor->start();
    settle();
    finishProbe({});
    // The flag marks an instance as terminated. 302 is still running here, so the bridge must stay
    // open although cmux has reported a termination.
    cmuxInstances = {{301, true}, {302, false}};
    emit events->applicationTerminated("com.cmuxterm.app");
    settle();
    EXPECT_EQ(bridgeDisconnects, 0);
    emit events->applicationTerminated("com.apple.Terminal");
    // Both instances are marked as gone before the event loop runs. A reaction taken from the
    // queue would thus find no running cmux, and only the identifier of the application that quit
    // keeps the bridge open.
    cmuxInstances = {{301, true}, {302, true}};
    settle();
    EXPECT_EQ(bridgeDisconnects, 0);
    emit events->applicationTerminated("com.cmuxterm.app");
    settle();
    EXPECT_EQ(bridgeDisconnects, 1);
    EXPECT_EQ(probesStarted, 1);  // a termination does not probe
}

TEST_F(MonitorTest, aProbeFinishingAfterTheMonitorIsGoneIsDropped) {
    monitor->start();
    settle();
    // The suspended probe outlives the monitor, because its completion function is held by the
    // fixture. Completing it then resumes the coroutine with no owner left, and the result must
    // reach nobody.
    monitor.reset();
    finishProbe({"/dev/ttys004", "com.apple.Terminal", "Terminal 查询成功"});
    EXPECT_TRUE(changes.empty());
}

}  // namespace
