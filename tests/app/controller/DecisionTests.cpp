// The sound decision as a table, the sentences, and the agent list for the handoff controller.
#include <gtest/gtest.h>

#include "app/controller/SoundDecision.h"
#include "tests/app/controller/ControllerHarness.h"

using namespace quorvin;
using namespace quorvin::testing;
using activity::WorkflowState;
using controller::SoundDecisionInputs;
using sound::AudioSnapshot;

namespace {

activity::CodexSessionState session(WorkflowState state, std::string id = "s1") {
    return {std::move(id), "/dev/pts/3", state, activity::AgentKind::claudeCode};
}

// Everything but the application keeps its default, so a row built on this shows what the
// application alone decides.
SoundDecisionInputs inFront(std::string application) {
    SoundDecisionInputs inputs;
    inputs.foregroundApplication = std::move(application);
    return inputs;
}

struct DecisionCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and consist of
    // letters, digits or underscores.
    const char* name;
    SoundDecisionInputs inputs;
    AudioSnapshot expected;
};

// Works on its own copy and returns it, which lets a table row be written as one expression
// without a named variable for its inputs.
SoundDecisionInputs with(SoundDecisionInputs inputs, const std::function<void(SoundDecisionInputs&)>& change) {
    change(inputs);
    return inputs;
}

class Decision : public ::testing::TestWithParam<DecisionCase> {};

}  // namespace

TEST_P(Decision, picksTheFirstMatchingRow) {
    EXPECT_EQ(controller::evaluateSnapshot(GetParam().inputs), GetParam().expected);
}

// Several rows come in pairs that differ in one input, so that the pair shows what this input
// does: desktopOff and desktopWorking, or warpIdle and warpWithWorkingSession. The function at the
// end names each test after its row, as in Table/Decision.picksTheFirstMatchingRow/kitty.
INSTANTIATE_TEST_SUITE_P(
    Table, Decision,
    ::testing::Values(
        // Music mode off: only a blocked session matters.
        DecisionCase{"musicOffBlocked", with({}, [](auto& in) { in.musicModeEnabled = false; in.blockedSessionCount = 1; }),
                     AudioSnapshot::underwater},
        DecisionCase{"musicOffQuestion",
                     with({}, [](auto& in) { in.musicModeEnabled = false; in.sessionAwaitingAnswer = true; }),
                     AudioSnapshot::neutral},
        // A blocked session beats a working one in front.
        DecisionCase{"blockedBeatsWorking", with({}, [](auto& in) {
                         // Each input alone would give a different result: the working session in
                         // front gives neutral, as focusedWorking shows. Underwater here therefore
                         // proves the order of the two rules.
                         in.blockedSessionCount = 1;
                         in.foregroundSession = session(WorkflowState::aiWorking);
                     }), AudioSnapshot::underwater},
        DecisionCase{"questionBeatsWorking", with({}, [](auto& in) {
                         // An open question also beats the working session, but it only lets the
                         // music recede; underwater is kept for blocked sessions. With music mode
                         // off the question has no effect, as musicOffQuestion shows.
                         in.sessionAwaitingAnswer = true;
                         in.foregroundSession = session(WorkflowState::aiWorking);
                     }), AudioSnapshot::cognitiveSpace},
        DecisionCase{"focusedWorking", with({}, [](auto& in) { in.foregroundSession = session(WorkflowState::aiWorking); }),
                     AudioSnapshot::neutral},
        DecisionCase{"focusedHandedBack",
                     with({}, [](auto& in) { in.foregroundSession = session(WorkflowState::handoffToHuman); }),
                     AudioSnapshot::cognitiveSpace},
        DecisionCase{"noFrontmostUnboundCodex", with({}, [](auto& in) { in.focusedTerminalHasUnboundCodex = true; }),
                     AudioSnapshot::cognitiveSpace},
        DecisionCase{"noFrontmost", {}, AudioSnapshot::neutral},
        DecisionCase{"desktopOff", inFront("com.openai.codex"), AudioSnapshot::cognitiveSpace},
        DecisionCase{"desktopWorking", with(inFront("com.openai.codex"), [](auto& in) {
                         in.desktopExperimentEnabled = true;
                         in.desktopWorking = 1;
                     }), AudioSnapshot::neutral},
        DecisionCase{"cursorTurnWorking", with(inFront("com.todesktop.230313mzl4w4u92"), [](auto& in) {
                         // Both flags are needed. The next row leaves the integration off and
                         // keeps the working turn, and the result falls back to that of an idle
                         // work application.
                         in.cursorIntegrationEnabled = true;
                         in.cursorTurnWorking = true;
                     }), AudioSnapshot::neutral},
        DecisionCase{"cursorTurnWorkingButDisconnected",
                     with(inFront("com.todesktop.230313mzl4w4u92"), [](auto& in) { in.cursorTurnWorking = true; }),
                     AudioSnapshot::cognitiveSpace},
        DecisionCase{"warpWithWorkingSession", with(inFront("dev.warp.Warp-Stable"), [](auto& in) {
                         in.foregroundApplicationHasWorkingSession = true;
                     }), AudioSnapshot::neutral},
        DecisionCase{"warpIdle", inFront("dev.warp.Warp-Stable"), AudioSnapshot::cognitiveSpace},
        DecisionCase{"kitty", inFront("net.kovidgoyal.kitty"), AudioSnapshot::cognitiveSpace},
        DecisionCase{"xcode", inFront("com.apple.dt.Xcode"), AudioSnapshot::cognitiveSpace},
        DecisionCase{"ghostty", inFront("com.mitchellh.ghostty"), AudioSnapshot::cognitiveSpace},
        DecisionCase{"jetBrains", inFront("com.jetbrains.CLion"), AudioSnapshot::cognitiveSpace},
        DecisionCase{"browser", inFront("org.mozilla.firefox"), AudioSnapshot::neutral},
        DecisionCase{"browserWithUnboundCodex",
                     with(inFront("org.mozilla.firefox"), [](auto& in) { in.focusedTerminalHasUnboundCodex = true; }),
                     AudioSnapshot::cognitiveSpace},
        // Ids are compared whole and case-sensitively.
        DecisionCase{"caseMatters", inFront("com.Mitchellh.ghostty"), AudioSnapshot::neutral}),
    [](const auto& info) { return std::string(info.param.name); });

// The reported terminal is translated to its listed identifier before the comparison: "code" and
// "com.visualstudio.code" both become "com.microsoft.VSCode", while "code-insiders" does not.
// Ghostty stays false even with a working session, because a terminal that can be asked for its
// focused session is not judged as a whole application.
TEST(ForegroundWorkingSession, comparesTheHookReportedTerminalAsAListedApplication) {
    struct Case {
        const char* name;
        std::optional<std::string> foreground;  // already mapped, as the controller passes it
        std::optional<std::string> reportedTerminal;
        WorkflowState state;
        bool expected;
    };
    const Case cases[] = {
        {"Linux identity of VS Code", "com.microsoft.VSCode", "code", WorkflowState::aiWorking, true},
        {"flatpak id of VS Code", "com.microsoft.VSCode", "com.visualstudio.code", WorkflowState::aiWorking, true},
        {"listed identifier itself", "dev.warp.Warp-Stable", "dev.warp.Warp-Stable", WorkflowState::aiWorking, true},
        {"Insiders is another application", "com.microsoft.VSCode", "code-insiders", WorkflowState::aiWorking, false},
        {"not working", "com.microsoft.VSCode", "code", WorkflowState::needsPermission, false},
        {"no terminal reported", "com.microsoft.VSCode", std::nullopt, WorkflowState::aiWorking, false},
        {"terminal that can be asked", "com.mitchellh.ghostty", "ghostty", WorkflowState::aiWorking, false},
        {"no foreground", std::nullopt, "code", WorkflowState::aiWorking, false},
    };
    for (const auto& c : cases) {
        auto record = session(c.state);
        // session() leaves this field empty, so the row sets it here; an empty optional keeps the
        // case where the hook reported no terminal.
        record.terminalApplicationId = c.reportedTerminal;
        EXPECT_EQ(controller::foregroundApplicationHasWorkingSession(c.foreground, {record}), c.expected) << c.name;
    }
}

TEST(DecisionSentences, nameTheReasonInPriorityOrder) {
    // Has both a blocked and a working session, so the sentence about permission shows that the
    // block is named first.
    auto blocked = with({}, [](auto& in) {
        in.blockedSessionCount = 1;
        in.foregroundSession = session(WorkflowState::aiWorking);
    });
    EXPECT_EQ(controller::snapshotDescription(blocked), "有工作需要授权，声音暂时让位。");
    // The sentence follows the snapshot already selected and does not decide again: with these
    // inputs evaluateSnapshot would give neutral, as in the noFrontmost row.
    EXPECT_EQ(controller::snapshotDescription(with({}, [](auto& in) { in.selectedSnapshot = AudioSnapshot::cognitiveSpace; })),
              "你回到工作窗口，音乐柔和退到背景。");
    // Only the last six characters of the id are shown, so "abc-123456" becomes "…123456".
    EXPECT_EQ(controller::foregroundSessionDescription(
                  with({}, [](auto& in) { in.foregroundSession = session(WorkflowState::needsAnswer, "abc-123456"); })),
              "前台 session：…123456 · 等待回答（取消后保持认知空间）");
    EXPECT_EQ(controller::foregroundSessionDescription(inFront("com.jetbrains.rider")), "前台：工作应用默认 C · 未确认具体会话");
    EXPECT_EQ(controller::foregroundSessionDescription(inFront("com.openai.codex")),
              "前台：按应用判断 · 未观察到本应用有 AI 工作；不代表已确认全部空闲");
    EXPECT_EQ(controller::foregroundSessionDescription({}), "前台 session：未识别");
    // Counts characters, not bytes. Each of these takes three bytes in UTF-8, so cutting at six
    // bytes would leave only the last two of them.
    EXPECT_EQ(controller::lastSix("会话一二三四五六七"), "二三四五六七");
}

TEST(HandoffAgents, areSortedByIdAndCarryCursorOnlyWhileConnected) {
    // Declared before the controller so that it is destroyed after it: the controller's
    // dependencies point into the harness.
    ControllerHarness harness;
    harness.installClaudeHooks();
    harness.runCursor();
    const auto controller = harness.live();
    // Sent in reverse order, so that the sorted list below cannot come from the order of arrival.
    for (const auto* id : {"b-session", "a-session"}) {
        activity::CodexEventEnvelope envelope;
        envelope.hookEventName = activity::CodexHookEvent::userPromptSubmit;
        envelope.sessionId = id;
        envelope.agentKind = activity::AgentKind::claudeCode;
        controller->handleHookEvent(envelope, false);
    }
    // A Cursor turn that finished: its session waits ready, with the turn as its handoff token.
    controller->connect(QStringLiteral("cursor"));
    // Three passes are needed. The first runs before any record exists, because a turn already
    // finished at the first pass is not handed off; the second sees the prompt, the third the
    // stop.
    harness.cursorPass();
    harness.writeCursorRecord("beforeSubmitPrompt", std::nullopt);
    harness.cursorPass();
    harness.writeCursorRecord("stop", "completed");
    harness.cursorPass();

    // The key joins the harness's host process id 4100 and its session id; the label ends in the
    // last six characters, "aaaa01".
    const std::string cursorKey = "cursor:4100:aaaaaaaaaaaaaaaaaaaaaa01";
    const auto agents = controller->handoffAgentList();
    ASSERT_EQ(agents.size(), 3u);
    EXPECT_EQ(agents[0].id, "a-session");
    EXPECT_EQ(agents[0].label, "Claude Code …ession");
    EXPECT_EQ(agents[0].state, handoff::GlobalHandoffPolicy::State::working);
    EXPECT_EQ(agents[1].id, "b-session");
    EXPECT_EQ(agents[2], (handoff::GlobalHandoffPolicy::Agent{cursorKey, "Cursor …aaaa01",
                                                               "com.todesktop.230313mzl4w4u92", std::nullopt,
                                                               handoff::GlobalHandoffPolicy::State::ready, std::nullopt,
                                                               ControllerHarness::kCursorTurn}));

    // The views read the same list as maps with raw states.
    const auto forViews = controller->handoffAgents();
    ASSERT_EQ(forViews.size(), 3);
    EXPECT_EQ(forViews[0].toMap().value("state").toString(), "working");
    // The whole map is compared, so a key for one of the agent's empty optionals would fail the
    // test as well: such values are left out, not passed on as empty.
    EXPECT_EQ(forViews[2].toMap(), (QVariantMap{{"id", QString::fromStdString(cursorKey)},
                                                {"label", "Cursor …aaaa01"},
                                                {"state", "ready"},
                                                {"application", "com.todesktop.230313mzl4w4u92"},
                                                {"handoffToken", ControllerHarness::kCursorTurn}}));

    // Switching off takes the finished turn out of the list at once, without another pass, and
    // leaves the two Claude Code sessions.
    controller->setCursorIntegrationEnabled(false);
    EXPECT_EQ(controller->handoffAgentList().size(), 2u);
}

// Walks one controller through changes of the foreground. The probe's terminal device is matched
// with the one the hook reported; where no session matches, the application in front decides.
TEST(ForegroundState, followsTheProbeAndTheBoundSession) {
    ControllerHarness harness;
    harness.installClaudeHooks();
    const auto controller = harness.live();
    controller->setAssistanceEnabled(true);
    activity::CodexEventEnvelope envelope;
    envelope.hookEventName = activity::CodexHookEvent::userPromptSubmit;
    envelope.sessionId = "front-1";
    envelope.terminalSurfaceId = "/dev/pts/7";
    envelope.agentKind = activity::AgentKind::claudeCode;
    controller->handleHookEvent(envelope, false);

    // Ghostty by itself would give cognitiveSpace, as its row in the table shows. Neutral can
    // therefore only come from the working session bound to /dev/pts/7.
    controller->handleForegroundProbe({"/dev/pts/7", "com.mitchellh.ghostty", "Ghostty 前台"});
    EXPECT_TRUE(controller->focusedTerminalIsMapped());
    EXPECT_EQ(controller->selectedSnapshot(), AudioSnapshot::neutral);
    EXPECT_TRUE(controller->aiWorkSleepEvidence().hasWorkingAgent);

    // The same envelope goes out again with only the event changed, so it reaches the same
    // session. No new probe follows: the event alone has to bring about the new decision.
    envelope.hookEventName = activity::CodexHookEvent::stop;
    controller->handleHookEvent(envelope, false);
    EXPECT_EQ(controller->selectedSnapshot(), AudioSnapshot::cognitiveSpace);
    EXPECT_FALSE(controller->aiWorkSleepEvidence().hasWorkingAgent);

    // Codex found running in another terminal that no session is bound to.
    // Linux identities count as the listed applications: kitty's executable name, GNOME Terminal.
    for (const char* identity : {"kitty", "org.gnome.Terminal"}) {
        controller->handleForegroundProbe({"/dev/pts/8", identity, "终端前台"});
        EXPECT_EQ(controller->selectedSnapshot(), AudioSnapshot::cognitiveSpace) << identity;
        EXPECT_EQ(controller->foregroundSessionDescription(), "前台：工作应用默认 C · 未确认具体会话") << identity;
    }
    // The terminal stays the same and only the application changes, so the return to neutral is
    // due to the browser.
    controller->handleForegroundProbe({"/dev/pts/8", "firefox", "浏览器"});
    EXPECT_EQ(controller->selectedSnapshot(), AudioSnapshot::neutral);

    controller->handleDiscoveredCodexTerminals({"/dev/pts/9"});
    // Without an application name the device is the only clue. It matches no session but does
    // match the discovered Codex, so the terminal counts as unbound and not as mapped.
    controller->handleForegroundProbe({"/dev/pts/9", std::nullopt, "未识别"});
    EXPECT_FALSE(controller->focusedTerminalIsMapped());
    EXPECT_TRUE(controller->focusedTerminalHasUnboundCodex());
    EXPECT_EQ(controller->foregroundSessionDescription(), "前台 Codex：已发现 · 等待 session 事件");
}

// Codex leaving the focused terminal ends its pull on the music at once, not at the process
// discovery's next scan; the discovery's next report is believed again.
TEST(ForegroundState, codexLeavingTheFocusedTerminalClearsTheUnboundCodexAtOnce) {
    ControllerHarness harness;
    const auto controller = harness.live();
    controller->setAssistanceEnabled(true);
    controller->handleDiscoveredCodexTerminals({"/dev/pts/9"});
    controller->handleForegroundProbe({"/dev/pts/9", std::nullopt, "未识别"});
    // These two must hold first; otherwise the checks after the exit would pass without the exit
    // having changed anything.
    ASSERT_TRUE(controller->focusedTerminalHasUnboundCodex());
    ASSERT_EQ(controller->selectedSnapshot(), AudioSnapshot::cognitiveSpace);

    controller->codexLink()->handleCodexExit("/dev/pts/9");
    EXPECT_FALSE(controller->focusedTerminalHasUnboundCodex());
    // With no application in front and no unbound Codex left, nothing asks the music to recede,
    // which is the noFrontmost row of the table.
    EXPECT_EQ(controller->selectedSnapshot(), AudioSnapshot::neutral);
    EXPECT_EQ(controller->lastCodexEventDescription().toStdString(), "App Server · Codex 已退出");
    // Repeats the earlier probe word for word. The exit has to outlast it, since the last
    // discovery report still listed this terminal.
    controller->handleForegroundProbe({"/dev/pts/9", std::nullopt, "未识别"});
    EXPECT_FALSE(controller->focusedTerminalHasUnboundCodex()) << "a probe before the next scan brings it back";

    // The focused terminal is still /dev/pts/9, so the new report is enough to set the flag again
    // without another probe.
    controller->handleDiscoveredCodexTerminals({"/dev/pts/9", "/dev/pts/10"});  // Codex started there again
    EXPECT_TRUE(controller->focusedTerminalHasUnboundCodex());
}

// The foreground monitor looks for the registry's terminal devices, and those where Codex runs
// unbound, in the active window; a terminal that becomes known makes it look again at once. The
// desktop names kitty by its executable, the hook by its listed identifier: the working session in
// front leaves the music as it is, another window of the same kitty lets it recede.
TEST(ForegroundState, theWorkingSessionInFrontUnderItsTerminalsLinuxNameLeavesTheMusic) {
    using terminals::ForegroundProbeResult;
    using terminals::GhosttyForegroundMonitor;
    using Devices = std::vector<controller::AudioController::TerminalDevice>;
    // The variables captured by the fake monitor are all declared before the controller, so they
    // are still there while it is being destroyed.
    ControllerHarness harness;
    harness.installClaudeHooks();
    // Both results name the same application and differ only in the device. The application alone
    // cannot tell the two windows apart, so any difference in the outcome comes from the device.
    const ForegroundProbeResult otherWindow{std::nullopt, "kitty", "系统前台不是已支持的终端（kitty）"};
    const ForegroundProbeResult agentsWindow{"/dev/pts/7", "kitty", "活动窗口显示终端 /dev/pts/7"};
    ForegroundProbeResult inFront = otherWindow;
    std::vector<Devices> looked;  // the known devices at each probe
    // Only borrowed, so that the test can call refresh(); the monitor belongs to the controller
    // and may be used only while that lives.
    GhosttyForegroundMonitor* monitor = nullptr;
    auto deps = harness.dependencies();
    deps.makeForegroundMonitor = [&](auto onChange, auto known) {
        GhosttyForegroundMonitor::Dependencies fake;
        // `known` is captured by copy because it is a parameter of the factory, which has returned
        // by the time later probes run. The rest is captured by reference, so that changing
        // inFront changes the next answer.
        fake.probe = [&, known]() -> QCoro::Task<ForegroundProbeResult> {
            looked.push_back(known());
            co_return inFront;
        };
        fake.sleep = [](double) -> QCoro::Task<> { co_return; };
        fake.runningApplications = [](const std::string&) {
            return std::vector<terminals::ApplicationWorkspace::RunningApplication>{};
        };
        // One hour, far longer than the test runs. Probes therefore come from the controller or
        // from refresh(), and the exact counts below hold.
        fake.timerIntervalMilliseconds = 3600 * 1000;
        auto made = std::make_unique<GhosttyForegroundMonitor>(onChange, std::move(fake));
        monitor = made.get();
        return made;
    };
    // Built directly with the flags that live() uses, because live() takes the harness's own
    // dependencies, whose factory gives no monitor.
    controller::AudioController controller(true, false, true, std::move(deps));
    controller.setAssistanceEnabled(true);
    ASSERT_TRUE(controller.musicModeEnabled());
    ControllerHarness::settle();
    ASSERT_EQ(looked.size(), 1u);
    EXPECT_EQ(looked[0], Devices{});
    EXPECT_EQ(controller.selectedSnapshot(), AudioSnapshot::cognitiveSpace) << "kitty is a work application";

    // The agent starts working in the window in front.
    inFront = agentsWindow;
    activity::CodexEventEnvelope envelope;
    envelope.hookEventName = activity::CodexHookEvent::userPromptSubmit;
    envelope.sessionId = "front-kitty";
    envelope.terminalSurfaceId = "/dev/pts/7";
    envelope.terminalApplicationId = "net.kovidgoyal.kitty";
    envelope.agentKind = activity::AgentKind::claudeCode;
    // inFront was changed first because this event itself sets off the probe: /dev/pts/7 is new to
    // the registry.
    controller.handleHookEvent(envelope, false);
    ControllerHarness::settle();
    ASSERT_EQ(looked.size(), 2u) << "a new terminal is looked for at once";
    // The device carries the identifier from the hook, while the probe calls the same terminal
    // "kitty". The session is still found, so the two names must not be required to be equal.
    EXPECT_EQ(looked[1], (Devices{{"/dev/pts/7", "net.kovidgoyal.kitty"}}));
    EXPECT_EQ(controller.focusedTerminalSurfaceID(), "/dev/pts/7");
    ASSERT_TRUE(controller.foregroundSession());
    EXPECT_EQ(controller.foregroundSession()->sessionId, "front-kitty");
    EXPECT_TRUE(controller.focusedTerminalIsMapped());
    EXPECT_EQ(controller.selectedSnapshot(), AudioSnapshot::neutral);
    EXPECT_EQ(controller.snapshotDescription(), "当前 AI 正在工作，保留音乐原貌。");
    // The last six characters of "front-kitty" are "-kitty", hyphen included.
    EXPECT_EQ(controller.foregroundSessionDescription(), "前台 session：…-kitty · AI 工作中");

    // Another window of the same kitty comes to the front.
    inFront = otherWindow;
    monitor->refresh();
    ControllerHarness::settle();
    EXPECT_FALSE(controller.foregroundSession());
    EXPECT_EQ(controller.selectedSnapshot(), AudioSnapshot::cognitiveSpace);
    // Later probes are counted from here, so the checks do not depend on how many the refresh
    // caused.
    const auto probes = looked.size();
    controller.handleHookEvent(envelope, false);  // the same terminal again: no new probe
    ControllerHarness::settle();
    EXPECT_EQ(looked.size(), probes);

    // Codex found running unbound in another terminal: it is looked for too.
    controller.handleDiscoveredCodexTerminals({"/dev/pts/9", "cmux:surface"});
    ControllerHarness::settle();
    ASSERT_EQ(looked.size(), probes + 1);
    // "cmux:surface" is not a terminal device and is left out. /dev/pts/9 has no application,
    // since no hook has reported one for it.
    EXPECT_EQ(looked.back(), (Devices{{"/dev/pts/7", "net.kovidgoyal.kitty"}, {"/dev/pts/9", std::nullopt}}));
    inFront = {"/dev/pts/9", "kitty", "活动窗口显示终端 /dev/pts/9"};
    monitor->refresh();
    ControllerHarness::settle();
    EXPECT_TRUE(controller.focusedTerminalHasUnboundCodex());
    // Here the probe also names kitty, and the sentence about the work application wins. The one
    // about a discovered Codex appears in the earlier test, where the probe gave no application.
    EXPECT_EQ(controller.foregroundSessionDescription(), "前台：工作应用默认 C · 未确认具体会话");
}
