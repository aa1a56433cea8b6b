// The controller with its connection machines: connect and remove per tool change the row the views
// show, the journals and the app-server link feed the agents and cues, and what the machines
// publish reaches the controller's own properties.
#include "tests/app/controller/ControllerHarness.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>

using namespace quorvin;
using namespace quorvin::testing;
using Tool = terminals::AgentConnectionTool;
using Phase = connections::AgentConnectionPresentation::Phase;
using connections::AppServerLifecycleEvent;
using connections::AppServerThreadStatus;
using connections::CodexConnectionState;
namespace fs = std::filesystem;

namespace {

Phase phaseOf(const controller::AudioController& controller, Tool tool) {
    return controller.connectionPresentation(tool).state.phase;
}

// Searches the controller's own agent list, whereas overviewHasAgent searches the copy made for
// the views. The Cursor test checks both, since one can be right while the other is stale.
bool hasAgent(const controller::AudioController& controller, const std::string& id) {
    for (const auto& agent : controller.handoffAgentList()) {
        if (agent.id == id) return true;
    }
    return false;
}

// What the views read: the overview's presentation phase of a tool and its agents' ids.
QString overviewPhase(const controller::AudioController& controller, const char* tool) {
    // A key that is absent at any level turns into an empty map and finally an empty string. A
    // misspelt tool name therefore fails the comparison and doesn't crash.
    return controller.connectionOverview()["presentations"].toMap()[tool].toMap()["state"].toMap()["phase"].toString();
}
bool overviewHasAgent(const controller::AudioController& controller, const std::string& id) {
    for (const auto& agent : controller.connectionOverview()["agents"].toList()) {
        if (agent.toMap()["id"].toString().toStdString() == id) return true;
    }
    return false;
}

// Creates missing parent directories, then a script that exits with success. The temporary stream
// is closed at the end of its statement, so the content is on disk before the mode is replaced by
// owner read, write and execute.
fs::path writeExecutable(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Builds the message by which a terminal announces its Codex session. The terminal and connection
// ids are the parts a test chooses; the endpoint is the same for each registration.
connections::ManagedCodexRegistration registration(const std::string& terminal, const std::string& connection) {
    connections::ManagedCodexRegistration value;
    value.terminalSurfaceID = terminal;
    value.endpoint = "ws://127.0.0.1:4500";
    value.connectionID = connection;
    return value;
}

}  // namespace

// Follows one Codex connection through its phases: unconfigured, actionRequired once installed,
// waiting once a terminal has registered, complete once the observer reports, and unconfigured
// again after removal. The steps build on each other, so their order matters.
TEST(ConnectionWiring, codexCommandLineFromConnectThroughReadyReportsToRemoval) {
    ControllerHarness harness;
    harness.hosts[Tool::codexCLI] = "/opt/codex/bin/codex";
    const auto controller = harness.live();
    controller->setAssistanceEnabled(true);
    EXPECT_EQ(phaseOf(*controller, Tool::codexCLI), Phase::unconfigured);
    ASSERT_NE(controller->codexLink(), nullptr);
    EXPECT_EQ(controller->managedBridgeIssue(), QString());  // the bridge listens (on a free port here)

    // The text overload takes the tool's raw name, as the views pass it. The overload used further
    // down takes the enum and an optional chosen file.
    controller->connect(QStringLiteral("codexCLI"));
    EXPECT_EQ(harness.codex.installs, std::vector<std::string>{"/opt/codex/bin/codex"});
    EXPECT_EQ(controller->codexConnectionState(), CodexConnectionState::installed());
    // Installing isn't enough to start waiting: until a terminal registers, the user still has
    // something to do.
    EXPECT_EQ(phaseOf(*controller, Tool::codexCLI), Phase::actionRequired);
    EXPECT_EQ(harness.codex.observersMade, 1);

    // The registration is handled within the call, so the terminal set and the phase can be
    // checked without settling.
    controller->codexLink()->handleManagedRegistration(registration("/dev/pts/3", "c1"));
    EXPECT_EQ(controller->registeredTerminalSurfaceIDs(), std::set<std::string>{"/dev/pts/3"});
    EXPECT_EQ(phaseOf(*controller, Tool::codexCLI), Phase::waiting);

    // The observer's reports arrive as queued calls.
    harness.codex.observer.onDiagnostic("/dev/pts/3", "已就绪 · App Server 已连接");
    harness.codex.observer.onStatus("/dev/pts/3", "thread-abcdef123456", AppServerThreadStatus::active);
    // Nothing from the two reports is visible before the queue has run, so the checks must come
    // after this.
    ControllerHarness::settle();
    EXPECT_TRUE(controller->verifiedTools().contains(Tool::codexCLI));
    EXPECT_EQ(phaseOf(*controller, Tool::codexCLI), Phase::complete);
    EXPECT_EQ(controller->codexConnectionState(), CodexConnectionState::connected());
    EXPECT_EQ(controller->codexConnectionStateForQml().value("kind").toString(), "connected");
    EXPECT_EQ(controller->appServerDiagnosticsForQml().value("/dev/pts/3").toString(), "已就绪 · App Server 已连接");
    EXPECT_EQ(controller->workflowState(), activity::WorkflowState::aiWorking);
    // The thread is shown by its last six characters: "thread-abcdef123456" becomes "…123456".
    EXPECT_EQ(controller->lastCodexEventDescription(), "App Server · …123456 · AI 工作中");
    EXPECT_TRUE(hasAgent(*controller, "thread-abcdef123456"));
    EXPECT_TRUE(controller->aiWorkSleepEvidence().hasWorkingAgent);
    controller->waitForLedgerWrites();  // the preference is written by the file worker
    // Verified tools are stored as an array of raw names, here with the single entry "codexCLI".
    EXPECT_EQ(platform::PreferenceStore().listValue("verifiedAgentConnections").value_or(nullptr), nlohmann::json::array({"codexCLI"}));

    // Drops the cues from the steps so far, so the comparison below covers just the next three
    // reports.
    harness.cues.clear();
    harness.codex.observer.onStatus("/dev/pts/3", "thread-abcdef123456", AppServerThreadStatus::waitingOnApproval);
    // The same status twice must sound once. The three reports give two cues, permission and then
    // completion, and the repeat adds neither a cue nor a second blocked session.
    harness.codex.observer.onStatus("/dev/pts/3", "thread-abcdef123456", AppServerThreadStatus::waitingOnApproval);
    harness.codex.observer.onLifecycleEvent("/dev/pts/3", AppServerLifecycleEvent::turnCompleted("thread-abcdef123456", false));
    ControllerHarness::settle();
    // The completed turn doesn't lift the block: the thread's last status is still
    // waitingOnApproval, so it goes on counting.
    EXPECT_EQ(controller->blockedSessionCount(), 1);
    EXPECT_EQ(harness.cues, (std::vector<std::pair<controller::Earcon, bool>>{{controller::Earcon::permission, false},
                                                                              {controller::Earcon::completion, false}}));

    // A complete row is not connected again.
    controller->connect(Tool::codexCLI, std::nullopt);
    EXPECT_EQ(harness.codex.installs.size(), 1u);

    // Removal has to undo all that the connection brought in: terminals, diagnostics,
    // verification, agents and the blocked count. It also stores a mark that the user removed it.
    controller->removeCodexConnection();
    EXPECT_EQ(harness.codex.removals, 1);
    EXPECT_EQ(controller->codexConnectionState(), CodexConnectionState::notInstalled());
    EXPECT_TRUE(controller->registeredTerminalSurfaceIDs().empty());
    EXPECT_TRUE(controller->appServerDiagnostics().empty());
    EXPECT_FALSE(controller->verifiedTools().contains(Tool::codexCLI));
    EXPECT_FALSE(hasAgent(*controller, "thread-abcdef123456"));
    EXPECT_EQ(controller->blockedSessionCount(), 0);
    EXPECT_EQ(phaseOf(*controller, Tool::codexCLI), Phase::unconfigured);
    EXPECT_EQ(platform::PreferenceStore().boolValue("codexConnectionRemoved"), true);

    // Reports of the torn-down observer are dropped.
    harness.codex.observer.onStatus("/dev/pts/3", "thread-abcdef123456", AppServerThreadStatus::active);
    // Settling gives a late report the chance to arrive. Without it the next check would pass even
    // if the report were still queued.
    ControllerHarness::settle();
    EXPECT_FALSE(hasAgent(*controller, "thread-abcdef123456"));
}

// Covers two ways in which the row reflects the installer: an installation found at start-up, and
// an install that fails when the user asks for it.
TEST(ConnectionWiring, startUpReconnectsAnInstalledCodexAndAFailedInstallShowsOnTheRow) {
    ControllerHarness harness;
    // This must be set before live(), since the controller looks for an existing installation
    // while it starts.
    harness.codex.installed = true;
    {
        const auto controller = harness.live();
        // The start-up reconnect runs the installer without a host path, recorded as "-", whereas
        // a connect by the user passes the located executable. No host is configured in this
        // harness, so the reconnect doesn't depend on finding one.
        EXPECT_EQ(harness.codex.installs, std::vector<std::string>{"-"});
        EXPECT_EQ(controller->codexConnectionState(), CodexConnectionState::installed());
        EXPECT_EQ(controller->firstUse().disposition, connections::FirstUseProgress::Disposition::returningUser);
    }
    ControllerHarness other;
    other.hosts[Tool::codexCLI] = "/opt/codex/bin/codex";
    // The installer's own message must reach the row's guidance unchanged, because it tells the
    // user which file could not be written.
    other.codex.installFailure = "无法写入 ~/.bashrc";
    const auto controller = other.live();
    controller->connect(Tool::codexCLI, std::nullopt);
    const auto row = controller->connectionPresentation(Tool::codexCLI);
    EXPECT_EQ(row.state.phase, Phase::unavailable);
    EXPECT_EQ(row.guidance, "无法写入 ~/.bashrc");
    // A failed install isn't a removal, so the key must be absent altogether and not merely false.
    EXPECT_FALSE(platform::PreferenceStore().contains("codexConnectionRemoved"));
}

// No host is registered in the harness, so the plain search finds nothing. The settings file
// serves as the witness throughout: it must not exist until a usable executable has been accepted.
TEST(ConnectionWiring, hostProblemsShowOnTheRowAndAChosenFileCountsOnlyAsTheRealExecutable) {
    ControllerHarness harness;
    const auto controller = harness.live();
    const auto settings = harness.home / ".claude/settings.json";

    controller->connect(Tool::claudeCLI, std::nullopt);
    auto row = controller->connectionPresentation(Tool::claudeCLI);
    EXPECT_EQ(row.state.phase, Phase::hostUnavailable);
    EXPECT_EQ(row.title, "未找到 Claude Code CLI");
    // The same issue is published in three forms, the row, the map for QML and the overview, and
    // they have to agree.
    EXPECT_EQ(controller->setupHostIssuesForQml().value("claudeCLI").toMap().value("kind").toString(), "missing");
    EXPECT_EQ(overviewPhase(*controller, "claudeCLI"), "hostUnavailable");
    EXPECT_FALSE(fs::exists(settings));

    // Not executable, relative, or carrying a control character: refused before any search.
    const auto plain = harness.home / "bin/claude-plain";
    fs::create_directories(plain.parent_path());
    std::ofstream(plain) << "not a program";
    // The row was already hostUnavailable before the loop, so a refused choice leaves it there,
    // and connect remains open for the next attempt.
    for (const std::string& chosen : {plain.string(), std::string("bin/claude"), (harness.home / "bin/cl\naude").string()}) {
        controller->connect(Tool::claudeCLI, chosen);
        EXPECT_EQ(phaseOf(*controller, Tool::claudeCLI), Phase::hostUnavailable) << chosen;
        EXPECT_FALSE(fs::exists(settings)) << chosen;
    }

    // A link to a real executable is resolved to it; the host problem is gone.
    const auto real = writeExecutable(harness.home / "opt/claude/bin/claude");
    const auto link = harness.home / "bin/claude";
    // The bin directory already exists from the plain file above; create_symlink doesn't create
    // parent directories.
    fs::create_symlink(real, link);
    controller->connect(QStringLiteral("claudeCLI"), QString::fromStdString(link.string()));
    // The whole map must be empty: accepting the chosen file clears the issue left by the earlier
    // attempts and doesn't just hide it behind the new phase.
    EXPECT_TRUE(controller->setupHostIssues().empty());
    EXPECT_TRUE(controller->claudeCodeIntegrationEnabled());
    EXPECT_EQ(overviewPhase(*controller, "claudeCLI"), "waiting");
    EXPECT_TRUE(fs::exists(settings));
    EXPECT_EQ(phaseOf(*controller, Tool::claudeCLI), Phase::waiting);
}

// Switching on writes the settings and waits for an event; switching off has to take back the
// settings entry, the agent, the verification and the ledger file, while the backups stay.
TEST(ConnectionWiring, claudeCodeOnThenOffDropsEverythingLearnedFromIt) {
    ControllerHarness harness;
    harness.hosts[Tool::claudeCLI] = "/usr/bin/claude";
    const auto controller = harness.live();
    EXPECT_EQ(phaseOf(*controller, Tool::claudeCLI), Phase::unconfigured);

    controller->setClaudeCodeIntegrationEnabled(true);
    EXPECT_EQ(controller->claudeCodeIntegrationStatus(), "已配置 · 等待重启 Claude Code 后的新事件");
    const auto settings = readText(harness.home / ".claude/settings.json");
    EXPECT_NE(settings.find(kTelemetryTestToken), std::string::npos);  // the telemetry export's own secret
    EXPECT_EQ(settings.find(kTestToken), std::string::npos);
    EXPECT_EQ(phaseOf(*controller, Tool::claudeCLI), Phase::waiting);

    activity::CodexEventEnvelope envelope;
    // A minimal prompt event. The agent kind ties it to Claude Code, and the session id becomes
    // the agent's id in the list.
    envelope.hookEventName = activity::CodexHookEvent::userPromptSubmit;
    envelope.sessionId = "claude-session-1";
    envelope.terminalSurfaceId = "/dev/pts/5";
    envelope.agentKind = activity::AgentKind::claudeCode;
    // The event is handled within the call: the agent and the complete phase are there without
    // settling. That first event is what moves the row on from waiting.
    controller->handleHookEvent(envelope, false);
    EXPECT_TRUE(hasAgent(*controller, "claude-session-1"));
    EXPECT_EQ(phaseOf(*controller, Tool::claudeCLI), Phase::complete);
    ControllerHarness::settle();
    // The ledger is written behind the event, so the test runs the queue, moves the harness's
    // clock, runs the queue again and then waits for the file worker before it looks for the file.
    harness.timeline.advance(1);
    ControllerHarness::settle();
    controller->waitForLedgerWrites();
    // Stops the test if no ledger was written, since the later check that the file is gone would
    // then prove nothing.
    ASSERT_TRUE(fs::exists(controller->ledgerPath()));

    controller->setClaudeCodeIntegrationEnabled(false);
    EXPECT_FALSE(controller->claudeCodeIntegrationEnabled());
    EXPECT_EQ(controller->claudeCodeIntegrationStatus(), "未连接");
    EXPECT_FALSE(hasAgent(*controller, "claude-session-1"));
    EXPECT_FALSE(controller->verifiedTools().contains(Tool::claudeCLI));
    EXPECT_EQ(phaseOf(*controller, Tool::claudeCLI), Phase::unconfigured);
    EXPECT_EQ(platform::PreferenceStore().boolValue("claudeConnectionRemoved"), true);
    EXPECT_EQ(readText(harness.home / ".claude/settings.json").find(kTelemetryTestToken), std::string::npos);
    // No wait comes before this check: the ledger must be gone by the time the switch-off returns,
    // so nothing learned from Claude Code is left on disk.
    EXPECT_FALSE(fs::exists(controller->ledgerPath()));
    // The directory is optional and is dereferenced on the next line, so an empty value must end
    // the test here.
    ASSERT_TRUE(controller->claudeSupportDirectory());
    EXPECT_TRUE(fs::exists(fs::path(*controller->claudeSupportDirectory()) / "Backups"));

    // Events that still arrive from an unrestarted Claude Code are ignored.
    controller->handleHookEvent(envelope, false);
    EXPECT_FALSE(hasAgent(*controller, "claude-session-1"));
}

// The Cursor journal is read in passes, so a written record has no effect until cursorPass runs.
// One task is followed from its prompt to its stop, and then the integration is switched off.
TEST(ConnectionWiring, cursorJournalFeedsAgentsCuesAndTheRow) {
    ControllerHarness harness;
    harness.runCursor();
    const auto controller = harness.live();
    controller->setAssistanceEnabled(true);
    controller->connect(QStringLiteral("cursor"));
    EXPECT_TRUE(controller->cursorIntegrationEnabled());
    EXPECT_EQ(controller->cursorIntegrationStatus(), "已配置 · 等待新的 Cursor 任务");
    EXPECT_TRUE(fs::exists(harness.home / ".cursor/hooks.json"));
    EXPECT_EQ(phaseOf(*controller, Tool::cursor), Phase::waiting);

    harness.cursorPass();  // the first pass
    harness.writeCursorRecord("beforeSubmitPrompt", std::nullopt);
    harness.cursorPass();
    // The id under which the journal's session appears as an agent. The same key is used to the
    // end, so its later absence means that this very agent was dropped.
    const std::string key = "cursor:4100:aaaaaaaaaaaaaaaaaaaaaa01";
    EXPECT_TRUE(hasAgent(*controller, key));
    EXPECT_TRUE(overviewHasAgent(*controller, key)) << "the views see the journal's agent";
    EXPECT_TRUE(controller->aiWorkSleepEvidence().hasWorkingAgent);
    EXPECT_EQ(controller->cursorIntegrationStatus(), "Cursor 工作中 · 事件推断");

    // Cleared after the prompt has been handled, so the single completion cue below can come only
    // from the stop record.
    harness.cues.clear();
    harness.writeCursorRecord("stop", "completed");
    harness.cursorPass();
    EXPECT_EQ(harness.cues, (std::vector<std::pair<controller::Earcon, bool>>{{controller::Earcon::completion, true}}));
    EXPECT_TRUE(controller->verifiedTools().contains(Tool::cursor));
    EXPECT_EQ(phaseOf(*controller, Tool::cursor), Phase::complete);
    EXPECT_EQ(overviewPhase(*controller, "cursor"), "complete");

    // Created just before the switch-off so that it counts only the signals from there on. At
    // least one is required and not an exact number, because several properties change and may
    // each announce themselves.
    QSignalSpy overviewChanges(controller.get(), &controller::AudioController::connectionOverviewChanged);
    controller->setCursorIntegrationEnabled(false);
    EXPECT_GE(overviewChanges.count(), 1);
    EXPECT_EQ(overviewPhase(*controller, "cursor"), "unconfigured");
    EXPECT_FALSE(overviewHasAgent(*controller, key));
    EXPECT_FALSE(controller->cursorIntegrationEnabled());
    EXPECT_FALSE(hasAgent(*controller, key));
    EXPECT_FALSE(controller->verifiedTools().contains(Tool::cursor));
    EXPECT_EQ(phaseOf(*controller, Tool::cursor), Phase::unconfigured);
    EXPECT_EQ(platform::PreferenceStore().boolValue("cursorConnectionRemoved"), true);
}

// The production host search over a stand-in machine: Cursor's Debian package and desktop entry
// under `machine` instead of /usr, nothing registered for the Codex desktop client.
TEST(ConnectionWiring, cursorInstalledByItsLinuxPackageConnects) {
    ControllerHarness harness;
    harness.desktop = true;
    const auto machine = harness.home / "machine";
    auto deps = harness.dependencies();
    // The lambda captures the harness and machine by reference. Both are declared before the
    // controller, so they outlive it and the search can run at any point in its life.
    deps.locateHost = [&](Tool tool, const std::optional<std::string>& chosen) {
        // Starts from the production locator and replaces the places it searches: home, PATH, the
        // data directories, the applications folder and the package program. Leaving one out would
        // let a Cursor installed on the test machine affect the result.
        auto locator = terminals::AgentHostLocator::production({}, {}, {});
        locator.home = harness.home.path().string();
        locator.environment = {{"PATH", (machine / "usr/bin").string()},
                               {"XDG_DATA_DIRS", (machine / "usr/share").string()}};
        locator.systemApplications = (machine / "Applications").string();
        locator.cursorPackagePrograms = {(machine / "usr/share/cursor/cursor").string()};
        return locator.locate(tool, chosen);
    };
    // Built directly and not through harness.live(), because the dependencies carry the replaced
    // host search.
    const auto controller = std::make_unique<controller::AudioController>(true, false, true, std::move(deps));

    // Nothing exists under machine yet, so this attempt must fail and leave no hooks file. It also
    // shows that the search doesn't reach outside the directory.
    controller->connect(QStringLiteral("cursor"));
    EXPECT_EQ(controller->connectionPresentation(Tool::cursor).title, "未找到 Cursor");
    EXPECT_FALSE(fs::exists(harness.home / ".cursor/hooks.json"));

    writeExecutable(machine / "usr/share/cursor/cursor");
    fs::create_directories(machine / "usr/bin");
    // The target is relative to the link's own directory: from usr/bin, "../share/cursor/cursor"
    // leads to usr/share/cursor/cursor, the program written above.
    fs::create_symlink("../share/cursor/cursor", machine / "usr/bin/cursor");
    fs::create_directories(machine / "usr/share/applications");
    // Exec gives the bare name "cursor", which matches the link in the one directory on the
    // locator's PATH. The stream closes with the statement, so the entry is complete before the
    // connect.
    std::ofstream(machine / "usr/share/applications/cursor.desktop")
        << "[Desktop Entry]\nName=Cursor\nExec=cursor --no-sandbox %F\nStartupWMClass=Cursor\n";
    // The failed attempt left a hostUnavailable row, which still accepts connect, so the same
    // controller finds the new files without a restart.
    controller->connect(QStringLiteral("cursor"));
    EXPECT_TRUE(controller->cursorIntegrationEnabled());
    EXPECT_NE(readText(harness.home / ".cursor/hooks.json").find("EditorEventRelay"), std::string::npos);
    const auto row = controller->connectionPresentation(Tool::cursor);
    EXPECT_EQ(row.state.phase, Phase::waiting);
    // Configured is already true while the row waits: the hooks are in place, and what is missing
    // is the first event.
    EXPECT_TRUE(row.configured);
    EXPECT_EQ(overviewPhase(*controller, "cursor"), "waiting");

    // The desktop client has no Linux build, and its row says so rather than asking for an install.
    controller->connect(QStringLiteral("codexDesktop"));
    const auto desktopRow = controller->connectionPresentation(Tool::codexDesktop);
    EXPECT_EQ(desktopRow.state.phase, Phase::hostUnavailable);
    EXPECT_EQ(desktopRow.title, "Codex 桌面端暂无 Linux 版本");
}

// Opening the page is answered later, so the result is read after settling. Success leaves the
// issue empty and a failure fills it.
TEST(ConnectionWiring, desktopPageOpenerAnswersWhetherThePageOpened) {
    ControllerHarness harness;
    harness.desktop = true;
    harness.hosts[Tool::codexDesktop] = "/opt/ChatGPT.app";
    const auto controller = harness.live();
    ASSERT_NE(controller->desktopConnection(), nullptr);
    EXPECT_EQ(phaseOf(*controller, Tool::codexDesktop), Phase::unconfigured);

    controller->openDesktopPluginPage();
    ControllerHarness::settle();
    // Must hold before the first element is read below; an empty list would make that access
    // undefined.
    ASSERT_EQ(harness.pluginPages.size(), 1u);
    // Compares just the start of the address, up to the question mark, so the query may change
    // without breaking the test.
    EXPECT_TRUE(harness.pluginPages[0].starts_with("codex://plugins/velmoraine-desktop-connection?"));
    EXPECT_EQ(controller->desktopOpenIssue(), QString());

    harness.pluginPageFailure = "no handler";
    controller->openDesktopPluginPage();
    ControllerHarness::settle();
    // The opener's own text, "no handler", isn't passed on; the user sees the controller's fixed
    // message.
    EXPECT_EQ(controller->desktopOpenIssue(), controller::DesktopConnection::kOpenPageFailure);
}

// Drives a preview through the calls that make a live controller install and store things, then
// checks that none of it reached the disk.
TEST(ConnectionWiring, previewInstanceTouchesNoFileAndStoresNothing) {
    ControllerHarness harness;
    // Every tool has a host, so the searches can succeed. The missing installs and files below are
    // then due to the preview itself and not to a connect that stopped early.
    for (const auto tool : {Tool::codexCLI, Tool::codexDesktop, Tool::claudeCLI, Tool::cursor}) harness.hosts[tool] = "/opt/tool";
    harness.desktop = true;
    const auto preview = harness.preview();
    for (const auto tool : {Tool::codexCLI, Tool::codexDesktop, Tool::claudeCLI, Tool::cursor}) {
        preview->connect(tool, std::nullopt);
        preview->markToolVerified(tool);
        EXPECT_NE(phaseOf(*preview, tool), Phase::hostUnavailable);
    }
    preview->setFirstUseDisposition(connections::FirstUseProgress::Disposition::completed);
    // Lets queued work finish first; a write still waiting in the queue would otherwise escape the
    // checks.
    ControllerHarness::settle();
    EXPECT_TRUE(harness.codex.installs.empty());
    EXPECT_FALSE(fs::exists(harness.home / ".claude/settings.json"));
    EXPECT_FALSE(fs::exists(harness.home / ".cursor/hooks.json"));
    // The preference file must not exist at all, which covers the verified tools and the first-use
    // disposition set above together.
    EXPECT_FALSE(fs::exists(platform::PreferenceStore().filePath()));
}
