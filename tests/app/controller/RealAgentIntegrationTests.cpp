// The real agent programs, offline against a local stand-in of their model API, connected through
// the controller into a temporary home: one turn of each reaches the controller.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app/connections/codex/CodexShellConnector.h"
#include "app/platform/Bundle.h"
#include "app/support/ReceiverToken.h"
#include "tests/app/controller/ControllerHarness.h"
#include "tests/common/ModelApiStandIn.h"
#include "tests/common/TerminalProgram.h"

using namespace quorvin;
using namespace quorvin::testing;
using Tool = terminals::AgentConnectionTool;
namespace fs = std::filesystem;

namespace {

// Polls `condition` until it holds or `seconds` have passed, running this thread's Qt events
// between checks. The controller and the QProcess objects live on this thread, so a plain sleep
// here would keep their sockets, signals and process states from moving on. The condition is
// called many times over and must bear that.
template <typename Condition>
bool eventually(Condition condition, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
    }
    // One last check after the deadline; with `seconds` at 0 the loop may not run at all, and this
    // is then the only one.
    return condition();
}

// A live controller whose receivers take the real hooks' posts: the token file of the temporary
// home and the real time the hooks stamp their events with.
std::unique_ptr<controller::AudioController> liveForRealHooks(
    ControllerHarness& harness, std::function<void(controller::AudioController::Dependencies&)> adjust = {}) {
    auto deps = harness.dependencies();
    deps.receiverToken = [] { return support::receiverToken(); };
    deps.telemetryToken = [] { return support::telemetryToken(); };
    // Seconds since the Unix epoch with their fraction, so 1500 ms after it reads 1.5. A steady
    // clock would not do, as its zero point has nothing to do with the times another process
    // stamps.
    deps.wallClock = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // Runs last, so a test can replace anything set above. An empty function must be skipped, as
    // calling it would throw.
    if (adjust) adjust(deps);
    return std::make_unique<controller::AudioController>(true, true, false, std::move(deps));
}

}  // namespace

// Connects Claude Code in the temporary home, lets its own doctor judge the settings, then runs
// one prompt without a terminal and follows the hook events back into the controller. Skipped on a
// machine without `claude`.
TEST(RealClaudeCode, oneTurnOfClaudePrintReachesTheControllerThroughTheHooksConnectInstalled) {
    const auto claude = QStandardPaths::findExecutable(QStringLiteral("claude"));
    if (claude.isEmpty()) GTEST_SKIP() << "claude is not installed";
    ControllerHarness harness;
    ModelApiStandIn model("Hello from the stand-in.");
    harness.hosts[Tool::claudeCLI] = claude.toStdString();
    const auto controller = liveForRealHooks(harness);
    // The receiver has to be up before claude starts, because its port is handed to that process
    // below.
    ASSERT_TRUE(eventually([&] { return controller->bridgeIsListening(); }));

    controller->connect(Tool::claudeCLI, std::nullopt);
    ASSERT_TRUE(controller->claudeCodeIntegrationEnabled());
    ASSERT_TRUE(fs::exists(harness.home / ".claude/settings.json"));

    // Claude Code's own check accepts what the connection wrote ("claude doctor" works offline).
    QProcess doctor;
    // The doctor gets the whole system environment with only HOME replaced, which leads it to the
    // settings the connection has just written and away from the user's own.
    auto doctorEnvironment = QProcessEnvironment::systemEnvironment();
    doctorEnvironment.insert(QStringLiteral("HOME"), QString::fromStdString(harness.home.path().string()));
    doctor.setProcessEnvironment(doctorEnvironment);
    doctor.setWorkingDirectory(QString::fromStdString(harness.home.path().string()));
    // The null device gives end of file at once, so the program can't sit waiting for input.
    doctor.setStandardInputFile(QProcess::nullDevice());
    doctor.setProcessChannelMode(QProcess::MergedChannels);
    doctor.start(claude, {QStringLiteral("doctor")});
    ASSERT_TRUE(doctor.waitForStarted(10'000));
    // Waits by polling instead of `waitForFinished`, which would block this thread and the
    // controller with it.
    ASSERT_TRUE(eventually([&] { return doctor.state() == QProcess::NotRunning; }, 60)) << "claude doctor did not finish";
    const auto report = doctor.readAll().toStdString();
    // The heading is required first: without it, a doctor that printed nothing would also pass the
    // check for "Invalid settings".
    ASSERT_NE(report.find("Claude Code doctor"), std::string::npos) << report;
    EXPECT_EQ(report.find("Invalid settings"), std::string::npos) << report;

    std::vector<std::string> descriptions;
    // The controller keeps only the latest description, so each change is collected here. The
    // connection is made before claude starts, or the first events of the turn could be missed.
    QObject::connect(controller.get(), &controller::AudioController::lastCodexEventDescriptionChanged, [&] {
        descriptions.push_back(controller->lastCodexEventDescription().toStdString());
    });

    QProcess run;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(harness.home.path().string()));
    for (const auto& [name, value] : model.anthropicEnvironment()) {
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    environment.insert(QStringLiteral("VELMORAINE_HOOK_RECEIVER_PORT"), QString::number(controller->eventBridgePort()));
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(QString::fromStdString(harness.home.path().string()));
    run.setStandardInputFile(QProcess::nullDevice());
    run.start(claude, {QStringLiteral("-p"), QStringLiteral("Say hello.")});
    ASSERT_TRUE(run.waitForStarted(10'000));
    ASSERT_TRUE(eventually([&] { return run.state() == QProcess::NotRunning; }, 120)) << "claude did not finish";
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_NE(run.readAllStandardOutput().indexOf("Hello from the stand-in."), -1);
    // A lower bound, since how many requests one turn takes is up to Claude Code.
    EXPECT_GE(model.modelReplies(), 1);

    // The turn's events arrive: the prompt made the session work, the stop ended the turn.
    const auto saw = [&](const std::string& event) {
        // The separator after the name is part of the match, so "Stop" is not satisfied by a
        // longer event name that merely begins with it.
        return std::ranges::any_of(descriptions, [&](const std::string& text) {
            return text.starts_with("Claude Code · " + event + " · ");
        });
    };
    // The process may have exited while its last posts still wait in this thread's event loop,
    // hence the wait. The prompt's event comes earlier in the turn, so once the stop is seen it is
    // checked without waiting.
    EXPECT_TRUE(eventually([&] { return saw("Stop"); })) << ::testing::PrintToString(descriptions);
    EXPECT_TRUE(saw("UserPromptSubmit")) << ::testing::PrintToString(descriptions);
    EXPECT_EQ(controller->claudeCodeIntegrationStatus(), QString::fromUtf8("已收到实时事件"));
    EXPECT_TRUE(controller->verifiedTools().contains(Tool::claudeCLI));
    EXPECT_EQ(controller->connectionPresentation(Tool::claudeCLI).state.phase,
              connections::AgentConnectionPresentation::Phase::complete);
    // Exactly one completion cue: none would mean the end of the turn went unnoticed, two that it
    // was counted twice.
    EXPECT_TRUE(std::ranges::count(harness.cues, std::pair{controller::Earcon::completion, false}) == 1)
        << harness.cues.size();
}

// The interactive interface asks before it runs a command; its hook events say so only through
// the permission request, which it sends without the call's tool-use id.
TEST(RealClaudeCode, aPermissionDialogOfTheInteractiveInterfaceBlocksItsSessionUntilItIsAllowed) {
    const auto claude = QStandardPaths::findExecutable(QStringLiteral("claude")).toStdString();
    if (claude.empty()) GTEST_SKIP() << "claude is not installed";
    ControllerHarness harness;
    // The model's reply asks for a shell command whose only effect is a file in the working
    // directory, so the file's presence shows whether the command has run.
    ModelApiStandIn model("Done.", ModelApiStandIn::ToolCall{"toolu_01StandInBash0001", "Bash",
                                                             {{"command", "touch stand-in-made-this"},
                                                              {"description", "Create a file"}}});
    harness.hosts[Tool::claudeCLI] = claude;
    const auto controller = liveForRealHooks(harness);
    ASSERT_TRUE(eventually([&] { return controller->bridgeIsListening(); }));
    controller->connect(Tool::claudeCLI, std::nullopt);
    ASSERT_TRUE(controller->claudeCodeIntegrationEnabled());

    // A user who has been through Claude Code's first start: the stand-in's key approved, the home
    // folder trusted.
    const auto environment = model.anthropicEnvironment();
    const auto key = environment.at("ANTHROPIC_API_KEY");
    const auto folder = harness.home.path().string();
    // Only the last 20 characters of the key are recorded: a key of 30 gives `substr(10)`, one of
    // 8 gives `substr(0)`, the whole key. Without the `min`, the unsigned subtraction would wrap
    // on a short key and `substr` would throw. The stream is a temporary, so the file is flushed
    // and closed before the terminal starts.
    std::ofstream(harness.home / ".claude.json") << nlohmann::json{
        {"hasCompletedOnboarding", true},
        {"theme", "dark"},
        {"customApiKeyResponses", {{"approved", {key.substr(key.size() - std::min<std::size_t>(20, key.size()))}},
                                   {"rejected", nlohmann::json::array()}}},
        {"projects", {{folder, {{"hasTrustDialogAccepted", true}, {"allowedTools", nlohmann::json::array()}}}}}};

    auto variables = environment;
    variables["HOME"] = folder;
    // `getenv` may return null, from which a string must not be built.
    variables["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    variables["TERM"] = "xterm-256color";
    variables["VELMORAINE_HOOK_RECEIVER_PORT"] = std::to_string(controller->eventBridgePort());
    // The argument after the script becomes `$0`, so the path to claude needs no quoting inside
    // the script. `exec` puts claude in the shell's place, leaving no shell between it and the
    // terminal.
    TerminalProgram terminal({"/bin/sh", "-c", "cd \"$HOME\" && exec \"$0\" --permission-mode default", claude},
                             variables);
    ASSERT_TRUE(eventually([&] { return terminal.output().find("for shortcuts") != std::string::npos; }, 60))
        << "no prompt; terminal said: " << terminal.output().substr(0, 4000);
    // The session must be registered before the prompt is typed, as `state` below reads the
    // registry's single entry.
    ASSERT_TRUE(eventually([&] { return !controller->sessionRegistry().sessions().empty(); }))
        << "no SessionStart";
    terminal.type("Make a file please.");
    // The pause sends Enter as a key of its own, apart from the burst of text.
    ControllerHarness::settle(300);
    terminal.type("\r");

    // With no session or more than one this gives `unknown`, so the comparisons below fail and
    // `begin()` is never read on an empty registry.
    const auto state = [&] {
        const auto& sessions = controller->sessionRegistry().sessions();
        return sessions.size() == 1 ? sessions.begin()->second.workflowState : activity::WorkflowState::unknown;
    };
    ASSERT_TRUE(eventually([&] { return controller->blockedSessionCount() == 1; }, 60))
        << controller->lastCodexEventDescription().toStdString() << "; terminal said: " << terminal.output().substr(0, 4000);
    EXPECT_EQ(state(), activity::WorkflowState::needsPermission);
    EXPECT_EQ(controller->workflowState(), activity::WorkflowState::needsPermission);
    // The dialog's words are placed by cursor moves, not spaces.
    EXPECT_TRUE(eventually([&] { return terminal.output().find("proceed?") != std::string::npos; }));
    // The command must not have run while the dialog is open.
    EXPECT_FALSE(fs::exists(harness.home / "stand-in-made-this"));

    // The dialog's first choice, "Yes". It takes no keys for a moment after it appears (against
    // keys meant for the prompt), so the key is pressed again until the command has run.
    const auto made = [&] { return fs::exists(harness.home / "stand-in-made-this"); };
    // At most 15 presses, each followed by up to 2 seconds of waiting, about 30 seconds in all.
    // The result of `eventually` is dropped because the loop tests `made()` again, and no Enter is
    // sent once the file exists.
    for (int attempt = 0; attempt < 15 && !made(); ++attempt) {
        terminal.type("\r");
        eventually(made, 2);
    }
    EXPECT_TRUE(made());
    EXPECT_TRUE(eventually([&] { return controller->blockedSessionCount() == 0; }));
    // The block lifts when the command is allowed, but the turn still has to finish, so the final
    // state gets a longer wait of its own.
    EXPECT_TRUE(eventually([&] { return state() == activity::WorkflowState::handoffToHuman; }, 60))
        << controller->lastCodexEventDescription().toStdString();
    EXPECT_EQ(controller->blockedSessionCount(), 0);
}

// Installs the shell connection in the temporary home, starts codex through an interactive bash,
// and follows its registration, its one turn and its end in the controller. Needs both `codex` and
// bash.
TEST(RealCodex, oneTurnOfTheInterfaceStartedThroughTheConnectedShellReachesTheController) {
    const auto codex = QStandardPaths::findExecutable(QStringLiteral("codex")).toStdString();
    if (codex.empty()) GTEST_SKIP() << "codex is not installed";
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "bash is not installed";
    ControllerHarness harness;
    ModelApiStandIn model("Hello from the stand-in.");
    harness.hosts[Tool::codexCLI] = codex;
    // The real link: the shell connection from the staged application, the app-server observer.
    const auto controller = liveForRealHooks(harness, [&](controller::AudioController::Dependencies& deps) {
        // Starts from the real link's defaults and changes only the shell connector and the
        // removal of legacy hooks. The harness is captured by reference and outlives the
        // controller, being declared before it.
        deps.codexLink = [&harness] {
            auto link = controller::CodexLink::defaultDependencies();
            const auto stage = harness.stage();
            link.makeShellConnector = [stage] {
                // The four functions share one connector, which lives as long as any of them does.
                const auto connector = std::make_shared<connections::CodexShellConnector>(platform::Bundle(stage));
                return controller::CodexLink::ShellConnector{
                    [connector](const std::optional<std::string>& fallback) { connector->install(fallback); },
                    [connector] { connector->remove(); }, [connector] { return connector->isInstalled(); },
                    [connector] { return connector->hasExistingInstallation(); }};
            };
            link.removeLegacyHooks = {};
            return link;
        };
    });
    ASSERT_NE(controller->codexLink(), nullptr);
    const auto bridgePort = controller->codexLink()->bridgePort();
    // Checked here because the port is dereferenced when the terminal's environment is built.
    ASSERT_TRUE(bridgePort);

    controller->connect(Tool::codexCLI, std::nullopt);
    ASSERT_EQ(controller->codexConnectionState(), connections::CodexConnectionState::installed());
    ASSERT_TRUE(fs::exists(harness.home / ".bashrc"));

    // Codex's own home: the stand-in as its model provider, the test's home a trusted project.
    const auto codexHome = harness.home / ".codex";
    // The directory has to exist first: an `ofstream` does not create it and would fail without a
    // word.
    fs::create_directories(codexHome);
    std::ofstream(codexHome / "config.toml") << model.codexConfiguration() << "\n[projects.\""
                                             << harness.home.path().string() << "\"]\ntrust_level = \"trusted\"\n";

    // The working state is gone by the time the turn has ended, so every change is recorded from
    // before codex starts.
    std::vector<activity::WorkflowState> states;
    QObject::connect(controller.get(), &controller::AudioController::workflowStateChanged,
                     [&] { states.push_back(controller->workflowState()); });

    // An interactive bash as a terminal starts it: ~/.bashrc defines the `codex` function.
    TerminalProgram terminal({"/bin/bash", "-i", "-c", "cd \"$HOME\" && codex 'Say hello.'"},
                             {{"HOME", harness.home.path().string()},
                              {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                              {"TERM", "xterm-256color"},
                              {"CODEX_HOME", codexHome.string()},
                              {"QUORVIN_STAND_IN_KEY", "stand-in"},
                              {"VELMORAINE_BRIDGE_PORT", std::to_string(*bridgePort)}});

    EXPECT_TRUE(eventually([&] { return !controller->registeredTerminalSurfaceIDs().empty(); }, 60))
        << "no registration; terminal said: " << terminal.output().substr(0, 2000);
    const auto completions = [&] {
        return std::ranges::count(harness.cues, std::pair{controller::Earcon::completion, false});
    };
    // Waits for at least one cue; that there is no second one is checked after the pause below.
    EXPECT_TRUE(eventually([&] { return completions() >= 1; }, 120))
        << "no turn end; terminal said: " << terminal.output().substr(0, 4000);
    EXPECT_GE(model.modelReplies(), 1);
    EXPECT_TRUE(std::ranges::find(states, activity::WorkflowState::aiWorking) != states.end());
    EXPECT_EQ(controller->workflowState(), activity::WorkflowState::awaitingHumanInput);
    EXPECT_TRUE(controller->verifiedTools().contains(Tool::codexCLI));
    EXPECT_EQ(controller->connectionPresentation(Tool::codexCLI).state.phase,
              connections::AgentConnectionPresentation::Phase::complete);
    // Gives a second cue for the same turn time to arrive before the exact count.
    ControllerHarness::settle(500);
    EXPECT_EQ(completions(), 1);

    // Closing the terminal ends the session: the launcher says so and the terminal leaves the list.
    terminal.stop();
    // The registration has to go by itself after the terminal stops; nothing here asks the
    // controller to drop it.
    EXPECT_TRUE(eventually([&] { return controller->registeredTerminalSurfaceIDs().empty(); }, 30));
}
