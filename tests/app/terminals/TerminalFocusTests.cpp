/*
 * Drives TerminalNavigation through complete focus attempts without a real desktop, scripting host
 * or clock. The fixture supplies each dependency as a lambda or fake that records what it was
 * asked and answers from fields the test sets. A typical attempt checks the running instances,
 * runs a script or calls the cmux bridge, activates the application if another is in front, then
 * probes until the wanted surface shows or two seconds pass. Time moves only when the code under
 * test sleeps, so deadlines and polling steps can be asserted exactly and the tests do not really
 * wait.
 */
#include "FakeWorkspace.h"
#include "QtTestApplication.h"

#include "app/terminals/TerminalNavigation.h"

#include <gtest/gtest.h>

using namespace quorvin::terminals;
using quorvin::testing::FakeAutomation;
using quorvin::testing::FakeWorkspace;

namespace {

constexpr const char* kTerminal = "com.apple.Terminal";
constexpr const char* kITerm = "com.googlecode.iterm2";
constexpr const char* kGhostty = "com.mitchellh.ghostty";
constexpr const char* kCmux = "com.cmuxterm.app";
// The upper-case spelling matters: the Ghostty tests feed the same id back in lower case to show
// that letter case is ignored.
const std::string kGhosttyID = "8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F";
const std::string kCmuxText = "cmux:6f1b3c2a-9d4e-4a57-8b21-0c9e7f3a5d10:a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";

// A fake monotonic clock that only sleeps move, a script runner that answers from a function, and a
// probe that reports whatever the test decides for the current time.
class TerminalFocusTest : public ::testing::Test {
protected:
    // The application object is a function-local static, so the first test creates it and later
    // ones reuse it. It has to exist before a coroutine is waited on.
    void SetUp() override { quorvin::testing::qtTestApplication(); }

    // Builds the object under test around this fixture. The lambdas capture this and read the
    // fields at call time, so a test may change answers, permissions or the front application
    // after building it and the next call sees the change. The result must not outlive the
    // fixture.
    TerminalNavigation navigation() {
        TerminalNavigation::Dependencies deps;
        // The fakes are fixture members, so the shared pointers get a deleter that does nothing;
        // the default one would delete objects that were never allocated with new.
        deps.workspace = std::shared_ptr<ApplicationWorkspace>(&workspace, [](ApplicationWorkspace*) {});
        deps.automation = std::shared_ptr<AutomationPermissions>(&automation, [](AutomationPermissions*) {});
        // A coroutine lambda reaches its captures through the closure object, not through a copy
        // in its frame. The closure therefore has to stay alive until the task finishes, which
        // holds while the navigation object that received it is alive.
        deps.runAppleScript = [this](std::string source) -> QCoro::Task<std::optional<std::string>> {
            scripts.push_back(source);
            co_return scriptAnswer(source);
        };
        deps.probe = [this]() -> QCoro::Task<ForegroundProbeResult> {
            probeTimes.push_back(now);
            co_return probeAnswer(now);
        };
        deps.focusCmuxSurface = [this](CmuxTerminalIdentity identity) -> QCoro::Task<bool> {
            bridgeRequests.push_back(identity);
            co_return bridgeAnswer;
        };
        deps.now = [this]() { return now; };
        // Advances the clock before calling the hook, so afterSleep sees the time at which the
        // sleeper wakes and can change the desktop for the next poll.
        deps.sleep = [this](double seconds) -> QCoro::Task<> {
            now += seconds;
            if (afterSleep) afterSleep();
            co_return;
        };
        return TerminalNavigation(std::move(deps));
    }

    // Blocks until the coroutine finishes, so a test can assert on the result and the recorded
    // calls straight afterwards.
    bool run(QCoro::Task<bool> task) { return QCoro::waitFor(std::move(task)); }

    // A probe that shows `surface` of `application` from `from` seconds on (relative to start 0).
    static std::function<ForegroundProbeResult(double)> surfaceFrom(double from, std::string application,
                                                                    std::string surface) {
        // Captures by copy because the returned function outlives the arguments. The 1e-9 slack
        // absorbs rounding from repeated additions: fifteen sleeps of 0.1 may add up to slightly
        // less than 1.5, and without it the surface would appear one probe late.
        return [=](double at) {
            if (at + 1e-9 >= from) return ForegroundProbeResult{surface, application, "ok"};
            return ForegroundProbeResult{std::nullopt, application, "not yet"};
        };
    }

    FakeWorkspace workspace;
    FakeAutomation automation;
    // Seconds since the start of the test. Google Test builds a new fixture for each test, so this
    // begins at zero, but consecutive calls within one test continue from where the last one
    // stopped.
    double now = 0.0;
    std::vector<std::string> scripts;
    // By default a script gives no answer at all, which is distinct from the empty string some
    // tests return for "no single match".
    std::function<std::optional<std::string>(const std::string&)> scriptAnswer = [](const std::string&) {
        return std::optional<std::string>();
    };
    std::vector<double> probeTimes;
    std::function<ForegroundProbeResult(double)> probeAnswer = [](double) { return ForegroundProbeResult{}; };
    std::vector<CmuxTerminalIdentity> bridgeRequests;
    bool bridgeAnswer = true;
    std::function<void()> afterSleep;
};

TEST_F(TerminalFocusTest, confirmationSucceedsWhenTheProbeShowsTheTTYWithinTwoSeconds) {
    struct Case { double shownFrom; bool expected; };
    for (const auto& c : {Case{1.5, true}, Case{2.1, false}}) {
        // Both cases share one fixture, so the clock and the records are reset; otherwise the
        // second would start at 1.5 and its probe times would be mixed with the first's.
        now = 0;
        scripts.clear();
        probeTimes.clear();
        workspace.running = {{kTerminal, {{101, false}}}};
        workspace.frontmost = kTerminal;
        scriptAnswer = [](const std::string&) { return std::optional<std::string>("/dev/ttys004"); };
        probeAnswer = surfaceFrom(c.shownFrom, kTerminal, "/dev/ttys004");
        auto nav = navigation();
        EXPECT_EQ(run(nav.focus(TerminalHost::appleTerminal, "/dev/ttys004")), c.expected) << c.shownFrom;
        // Terminal is already in front, so the focusing script (last argument false) runs
        // directly, with no verifying script before it and no activation.
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0], *TerminalNavigation::focusScript(TerminalHost::appleTerminal, "/dev/ttys004", false));
        EXPECT_TRUE(workspace.activations.empty());
        // Probes every 0.1 s, and never one after the deadline.
        ASSERT_FALSE(probeTimes.empty());
        EXPECT_LE(probeTimes.back(), 2.0 + 1e-9);
        if (c.expected) {
            EXPECT_NEAR(probeTimes.back(), 1.5, 1e-6);
        }
    }
}

TEST_F(TerminalFocusTest, aTerminalTTYIsComparedExactlyAndAMismatchedScriptAnswerFails) {
    workspace.running = {{kTerminal, {{101, false}}}};
    workspace.frontmost = kTerminal;
    // The script names the right tty and the probe differs from it only in letter case, so the
    // failure comes from the exact comparison during confirmation.
    probeAnswer = surfaceFrom(0, kTerminal, "/dev/TTYS004");
    scriptAnswer = [](const std::string&) { return std::optional<std::string>("/dev/ttys004"); };
    auto nav = navigation();
    EXPECT_FALSE(run(nav.focus(TerminalHost::appleTerminal, "/dev/ttys004")));

    // The script found zero or two tabs: it answers "" and nothing is confirmed.
    probeTimes.clear();
    scriptAnswer = [](const std::string&) { return std::optional<std::string>(""); };
    EXPECT_FALSE(run(nav.focus(TerminalHost::appleTerminal, "/dev/ttys004")));
    EXPECT_TRUE(probeTimes.empty());
}

TEST_F(TerminalFocusTest, anyNumberOfInstancesButOneFailsBeforeAnyScript) {
    // Covers no instance and two instances. With either, there is no single process to act on, and
    // both hosts must give up before a script runs.
    for (const auto& instances : {std::vector<ApplicationWorkspace::RunningApplication>{},
                                  std::vector<ApplicationWorkspace::RunningApplication>{{101, false}, {102, false}}}) {
        workspace.running = {{kTerminal, instances}, {kGhostty, instances}};
        workspace.frontmost = kTerminal;
        auto nav = navigation();
        EXPECT_FALSE(run(nav.focus(TerminalHost::appleTerminal, "/dev/ttys004")));
        EXPECT_FALSE(run(nav.focus(TerminalHost::ghostty, kGhosttyID)));
        EXPECT_TRUE(scripts.empty());
        EXPECT_TRUE(workspace.activations.empty());
    }
}

TEST_F(TerminalFocusTest, ghosttyBehindAnotherApplicationIsVerifiedThenActivatedThenFocused) {
    workspace.running = {{kGhostty, {{201, false}}}};
    workspace.frontmost = "org.mozilla.firefox";
    // Ghostty comes to the front 0.2 s after it was asked to.
    double activatedAt = -1;
    workspace.onActivate = [&](pid_t) { activatedAt = now; };
    afterSleep = [&]() {
        // Activation happens at 0, so four sleeps of 0.05 reach 0.2 and bring Ghostty forward. The
        // slack keeps rounding from costing a fifth sleep, which would end at 0.25 and break the
        // timing check below.
        if (activatedAt >= 0 && now + 1e-9 >= activatedAt + 0.2) workspace.frontmost = kGhostty;
    };
    scriptAnswer = [](const std::string&) { return std::optional<std::string>("8c1d2e3f-4a5b-4c6d-9e7f-0a1b2c3d4e5f"); };
    probeAnswer = surfaceFrom(0, kGhostty, "8c1d2e3f-4a5b-4c6d-9e7f-0a1b2c3d4e5f");
    auto nav = navigation();
    EXPECT_TRUE(run(nav.focus(TerminalHost::ghostty, kGhosttyID)));
    ASSERT_EQ(scripts.size(), 2u);
    // The order is the point: the verifying form (true) runs while the other application is still
    // in front, and the focusing form (false) runs after Ghostty has come forward.
    EXPECT_EQ(scripts[0], *TerminalNavigation::focusScript(TerminalHost::ghostty, kGhosttyID, true));
    EXPECT_EQ(scripts[1], *TerminalNavigation::focusScript(TerminalHost::ghostty, kGhosttyID, false));
    EXPECT_EQ(workspace.activations, std::vector<pid_t>{201});
    EXPECT_NEAR(now, 0.2, 1e-6);  // polled every 0.05 s until Ghostty was in front, then confirmed at once
}

TEST_F(TerminalFocusTest, ghosttyIsNeverActivatedWhenTheVerifyScriptDoesNotFindTheTerminal) {
    workspace.running = {{kGhostty, {{201, false}}}};
    // No front application is reported, so Ghostty does not count as being in front and the
    // verifying script has to come first.
    workspace.frontmost = std::nullopt;
    scriptAnswer = [](const std::string&) { return std::optional<std::string>(""); };
    auto nav = navigation();
    EXPECT_FALSE(run(nav.focus(TerminalHost::ghostty, kGhosttyID)));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("\n        \n"), std::string::npos);  // the verify-only form
    EXPECT_TRUE(workspace.activations.empty());
}

TEST_F(TerminalFocusTest, ghosttyThatDoesNotComeForwardWithinTwoSecondsFails) {
    workspace.running = {{kGhostty, {{201, false}}}};
    workspace.frontmost = "org.mozilla.firefox";
    // Verification succeeds and activation is requested, but no onActivate hook is set, so Firefox
    // stays in front and the wait runs out.
    scriptAnswer = [](const std::string&) { return std::optional<std::string>(kGhosttyID); };
    auto nav = navigation();
    EXPECT_FALSE(run(nav.focus(TerminalHost::ghostty, kGhosttyID)));
    EXPECT_EQ(scripts.size(), 1u);  // the focus script never ran
    EXPECT_EQ(workspace.activations.size(), 1u);
    // The margin is just over one 0.05 polling step, since the wait may end one step away from the
    // two-second limit.
    EXPECT_NEAR(now, 2.0, 0.051);
}

TEST_F(TerminalFocusTest, ghosttyInFrontIsFocusedDirectlyAndConfirmedCaseInsensitively) {
    workspace.running = {{kGhostty, {{201, false}}}};
    workspace.frontmost = kGhostty;
    scriptAnswer = [](const std::string&) { return std::optional<std::string>("8c1d2e3f-4a5b-4c6d-9e7f-0a1b2c3d4e5f"); };
    probeAnswer = surfaceFrom(0.3, kGhostty, "8c1d2e3f-4a5b-4c6d-9e7f-0a1b2c3d4e5f");
    auto nav = navigation();
    EXPECT_TRUE(run(nav.focus(TerminalHost::ghostty, kGhosttyID)));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("focus targetTerminal"), std::string::npos);
    EXPECT_TRUE(workspace.activations.empty());
}

TEST_F(TerminalFocusTest, hostileIdsAreRefusedBeforeAnyScriptOrApplicationIsTouched) {
    workspace.running = {{kTerminal, {{101, false}}}, {kITerm, {{102, false}}}, {kGhostty, {{103, false}}}};
    workspace.frontmost = kTerminal;
    // Terminal and iTerm2 are permitted and every host has one instance, so a refusal here cannot
    // be put down to a missing permission or an ambiguous process.
    automation.allowed = {101, 102};
    auto nav = navigation();
    // The tty forms carry a quote, a backslash, a newline and non-ASCII bytes. The last two are a
    // UUID of the right length whose final digit is a quote, and a complete UUID followed by a
    // newline, so checking the length or only the beginning would not be enough.
    for (const std::string id : {"/dev/ttys0\"4", "/dev/ttys0\\4", "/dev/ttys0\n4", "/dev/tty\xC3\xA9t\xC3\xA9",
                                 "8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5\"", "8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F\n"}) {
        for (const auto host : kAllTerminalHosts) EXPECT_FALSE(run(nav.focus(host, id)));
        EXPECT_FALSE(run(nav.focusLegacyTTY(id)));
    }
    EXPECT_TRUE(scripts.empty());
    EXPECT_TRUE(workspace.activations.empty());
    // Stronger than the absence of scripts: not even the list of running applications was read, so
    // the id is checked before anything else.
    EXPECT_EQ(workspace.runningQueries, 0);
    EXPECT_TRUE(automation.asked.empty());
}

TEST_F(TerminalFocusTest, legacyTTYAsksOnlyPermittedHostsAndNeedsExactlyOneOwner) {
    workspace.running = {{kTerminal, {{101, false}}}, {kITerm, {{102, false}}}};
    workspace.frontmost = kTerminal;
    // The answer ignores which host is asked, so each scripted host claims the tty. The number of
    // owners then depends only on which hosts are allowed to be asked.
    scriptAnswer = [](const std::string&) { return std::optional<std::string>("/dev/ttys004"); };
    probeAnswer = surfaceFrom(0, kTerminal, "/dev/ttys004");

    // Both permitted and both claim the tty: two owners, nothing is focused.
    automation.allowed = {101, 102};
    auto nav = navigation();
    EXPECT_FALSE(run(nav.focusLegacyTTY("/dev/ttys004")));
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[0].find("com.apple.Terminal"), std::string::npos);
    EXPECT_NE(scripts[1].find("com.googlecode.iterm2"), std::string::npos);
    EXPECT_EQ(scripts[0].find("set selected"), std::string::npos);  // lookups only

    // iTerm2 not yet permitted: it is never scripted; Terminal owns the tty and is focused.
    scripts.clear();
    automation.allowed = {101};
    EXPECT_TRUE(run(nav.focusLegacyTTY("/dev/ttys004")));
    // One lookup plus one focusing script. A lookup sent to iTerm2 would make it three and also
    // produce a second owner.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], *TerminalNavigation::focusScript(TerminalHost::appleTerminal, "/dev/ttys004", true));
    EXPECT_EQ(scripts[1], *TerminalNavigation::focusScript(TerminalHost::appleTerminal, "/dev/ttys004", false));

    // Two Terminal instances leave Terminal out of the candidates altogether.
    scripts.clear();
    workspace.running[kTerminal] = {{101, false}, {103, false}};
    EXPECT_FALSE(run(nav.focusLegacyTTY("/dev/ttys004")));
    EXPECT_TRUE(scripts.empty());
}

TEST_F(TerminalFocusTest, cmuxFocusNeedsOneInstanceAnOkBridgeAndTheProbedSurface) {
    const auto identity = *CmuxTerminalIdentity::fromText(kCmuxText);
    workspace.running = {{kCmux, {{301, false}, {302, false}}}};
    workspace.frontmost = kCmux;
    auto nav = navigation();
    EXPECT_FALSE(run(nav.focusCmux(identity)));
    // The instance count is checked before the bridge is called, so two cmux processes produce no
    // request.
    EXPECT_TRUE(bridgeRequests.empty());

    // Already in front: no activation; confirmed by the probe's cmux text (upper case accepted).
    workspace.running = {{kCmux, {{301, false}}}};
    std::string upper = kCmuxText;
    // Starts at 5 to skip the "cmux:" prefix, which stays in lower case; only the two ids after it
    // change, and colons and hyphens are unaffected by toupper.
    for (std::size_t i = 5; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    probeAnswer = surfaceFrom(0.4, kCmux, upper);
    EXPECT_TRUE(run(nav.focusCmux(identity)));
    EXPECT_EQ(bridgeRequests, std::vector<CmuxTerminalIdentity>{identity});
    EXPECT_TRUE(workspace.activations.empty());

    // Behind another application it is activated; a refusing helper ends it before that.
    workspace.frontmost = "org.mozilla.firefox";
    workspace.onActivate = [&](pid_t) { workspace.frontmost = kCmux; };
    // The clock already stands at about 0.4 from the previous call, so the probe shows the surface
    // at once.
    EXPECT_TRUE(run(nav.focusCmux(identity)));
    EXPECT_EQ(workspace.activations, std::vector<pid_t>{301});
    bridgeAnswer = false;
    workspace.frontmost = "org.mozilla.firefox";
    EXPECT_FALSE(run(nav.focusCmux(identity)));
    // Still the one activation from the successful call above: the refused bridge request added
    // none.
    EXPECT_EQ(workspace.activations.size(), 1u);
}

TEST_F(TerminalFocusTest, withTheLinuxScriptRunnerEveryScriptedFocusFailsWithoutSideEffects) {
    workspace.running = {{kTerminal, {{101, false}}}, {kGhostty, {{201, false}}}};
    workspace.frontmost = "org.mozilla.firefox";
    // Terminal is permitted so that the legacy lookup gets as far as the script runner instead of
    // ending with no candidates.
    automation.allowed = {101};
    // Built by hand because navigation() would install the fake script answers, while this test
    // needs the real system runner and its conversion to text.
    TerminalNavigation::Dependencies deps;
    deps.workspace = std::shared_ptr<ApplicationWorkspace>(&workspace, [](ApplicationWorkspace*) {});
    deps.automation = std::shared_ptr<AutomationPermissions>(&automation, [](AutomationPermissions*) {});
    deps.runAppleScript = [](std::string source) -> QCoro::Task<std::optional<std::string>> {
        co_return TerminalNavigation::scriptResultText(ScriptRunner::system()->run(source));
    };
    deps.probe = [this]() -> QCoro::Task<ForegroundProbeResult> {
        probeTimes.push_back(now);
        co_return ForegroundProbeResult{};
    };
    deps.focusCmuxSurface = [](CmuxTerminalIdentity) -> QCoro::Task<bool> { co_return false; };
    deps.now = [this]() { return now; };
    deps.sleep = [this](double seconds) -> QCoro::Task<> {
        now += seconds;
        co_return;
    };
    TerminalNavigation nav(std::move(deps));
    EXPECT_FALSE(run(nav.focus(TerminalHost::appleTerminal, "/dev/ttys004")));
    EXPECT_FALSE(run(nav.focus(TerminalHost::ghostty, kGhosttyID)));
    EXPECT_FALSE(run(nav.focusLegacyTTY("/dev/ttys004")));
    EXPECT_TRUE(workspace.activations.empty());
    // No probe means each attempt ended at its script, without entering the confirmation wait.
    EXPECT_TRUE(probeTimes.empty());
}

TEST_F(TerminalFocusTest, aStopRequestEndsTheConfirmationWait) {
    workspace.running = {{kTerminal, {{101, false}}}};
    workspace.frontmost = kTerminal;
    // The script has to succeed, or the attempt would end before the wait that this test
    // interrupts.
    scriptAnswer = [](const std::string&) { return std::optional<std::string>("/dev/ttys004"); };
    std::stop_source stop;
    // Requests the stop from inside the first probe, so the request arrives while the wait is in
    // progress. The count of one below shows that no further probe follows; without the stop,
    // probing would go on until the two-second deadline.
    probeAnswer = [&](double) {
        stop.request_stop();
        return ForegroundProbeResult{std::nullopt, std::string(kTerminal), "not yet"};
    };
    auto nav = navigation();
    EXPECT_FALSE(run(nav.focus(TerminalHost::appleTerminal, "/dev/ttys004", stop.get_token())));
    EXPECT_EQ(probeTimes.size(), 1u);
}

}  // namespace
