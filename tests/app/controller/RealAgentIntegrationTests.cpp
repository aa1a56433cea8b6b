// The real agent programs, offline against a local stand-in of their model API, connected through
// the controller into a temporary home: one turn of each reaches the controller.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "app/connections/codex-claude/CodexShellConnector.h"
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

template <typename Condition>
bool eventually(Condition condition, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
    }
    return condition();
}

// A live controller whose receivers take the real hooks' posts: the token file of the temporary
// home and the real time the hooks stamp their events with.
std::unique_ptr<controller::AudioController> liveForRealHooks(
    ControllerHarness& harness, std::function<void(controller::AudioController::Dependencies&)> adjust = {}) {
    auto deps = harness.dependencies();
    deps.receiverToken = [] { return support::receiverToken(); };
    deps.telemetryToken = [] { return support::telemetryToken(); };
    deps.wallClock = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    if (adjust) adjust(deps);
    return std::make_unique<controller::AudioController>(true, true, false, std::move(deps));
}

}  // namespace

TEST(RealClaudeCode, oneTurnOfClaudePrintReachesTheControllerThroughTheHooksConnectInstalled) {
    const auto claude = QStandardPaths::findExecutable(QStringLiteral("claude"));
    if (claude.isEmpty()) GTEST_SKIP() << "claude is not installed";
    ControllerHarness harness;
    ModelApiStandIn model("Hello from the stand-in.");
    harness.hosts[Tool::claudeCLI] = claude.toStdString();
    const auto controller = liveForRealHooks(harness);
    ASSERT_TRUE(eventually([&] { return controller->bridgeIsListening(); }));

    controller->connect(Tool::claudeCLI, std::nullopt);
    ASSERT_TRUE(controller->claudeCodeIntegrationEnabled());
    ASSERT_TRUE(fs::exists(harness.home / ".claude/settings.json"));

    // Claude Code's own check accepts what the connection wrote ("claude doctor" works offline).
    QProcess doctor;
    auto doctorEnvironment = QProcessEnvironment::systemEnvironment();
    doctorEnvironment.insert(QStringLiteral("HOME"), QString::fromStdString(harness.home.path().string()));
    doctor.setProcessEnvironment(doctorEnvironment);
    doctor.setWorkingDirectory(QString::fromStdString(harness.home.path().string()));
    doctor.setStandardInputFile(QProcess::nullDevice());
    doctor.setProcessChannelMode(QProcess::MergedChannels);
    doctor.start(claude, {QStringLiteral("doctor")});
    ASSERT_TRUE(doctor.waitForStarted(10'000));
    ASSERT_TRUE(eventually([&] { return doctor.state() == QProcess::NotRunning; }, 60)) << "claude doctor did not finish";
    const auto report = doctor.readAll().toStdString();
    ASSERT_NE(report.find("Claude Code doctor"), std::string::npos) << report;
    EXPECT_EQ(report.find("Invalid settings"), std::string::npos) << report;

    std::vector<std::string> descriptions;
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
    EXPECT_GE(model.modelReplies(), 1);

    // The turn's events arrive: the prompt made the session work, the stop ended the turn.
    const auto saw = [&](const std::string& event) {
        return std::ranges::any_of(descriptions, [&](const std::string& text) {
            return text.starts_with("Claude Code · " + event + " · ");
        });
    };
    EXPECT_TRUE(eventually([&] { return saw("Stop"); })) << ::testing::PrintToString(descriptions);
    EXPECT_TRUE(saw("UserPromptSubmit")) << ::testing::PrintToString(descriptions);
    EXPECT_EQ(controller->claudeCodeIntegrationStatus(), QString::fromUtf8("已收到实时事件"));
    EXPECT_TRUE(controller->verifiedTools().contains(Tool::claudeCLI));
    EXPECT_EQ(controller->connectionPresentation(Tool::claudeCLI).state.phase,
              connections::AgentConnectionPresentation::Phase::complete);
    EXPECT_TRUE(std::ranges::count(harness.cues, std::pair{controller::Earcon::completion, false}) == 1)
        << harness.cues.size();
}

TEST(RealCodex, oneTurnOfTheInterfaceStartedThroughTheConnectedShellReachesTheController) {
    const auto codex = QStandardPaths::findExecutable(QStringLiteral("codex")).toStdString();
    if (codex.empty()) GTEST_SKIP() << "codex is not installed";
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "bash is not installed";
    ControllerHarness harness;
    ModelApiStandIn model("Hello from the stand-in.");
    harness.hosts[Tool::codexCLI] = codex;
    // The real link: the shell connection from the staged application, the app-server observer.
    const auto controller = liveForRealHooks(harness, [&](controller::AudioController::Dependencies& deps) {
        deps.codexLink = [&harness] {
            auto link = controller::CodexLink::defaultDependencies();
            const auto stage = harness.stage();
            link.makeShellConnector = [stage] {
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
    ASSERT_TRUE(bridgePort);

    controller->connect(Tool::codexCLI, std::nullopt);
    ASSERT_EQ(controller->codexConnectionState(), connections::CodexConnectionState::installed());
    ASSERT_TRUE(fs::exists(harness.home / ".bashrc"));

    // Codex's own home: the stand-in as its model provider, the test's home a trusted project.
    const auto codexHome = harness.home / ".codex";
    fs::create_directories(codexHome);
    std::ofstream(codexHome / "config.toml") << model.codexConfiguration() << "\n[projects.\""
                                             << harness.home.path().string() << "\"]\ntrust_level = \"trusted\"\n";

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
    EXPECT_TRUE(eventually([&] { return completions() >= 1; }, 120))
        << "no turn end; terminal said: " << terminal.output().substr(0, 4000);
    EXPECT_GE(model.modelReplies(), 1);
    EXPECT_TRUE(std::ranges::find(states, activity::WorkflowState::aiWorking) != states.end());
    EXPECT_EQ(controller->workflowState(), activity::WorkflowState::awaitingHumanInput);
    EXPECT_TRUE(controller->verifiedTools().contains(Tool::codexCLI));
    EXPECT_EQ(controller->connectionPresentation(Tool::codexCLI).state.phase,
              connections::AgentConnectionPresentation::Phase::complete);
    ControllerHarness::settle(500);
    EXPECT_EQ(completions(), 1);

    // Closing the terminal ends the session: the launcher says so and the terminal leaves the list.
    terminal.stop();
    EXPECT_TRUE(eventually([&] { return controller->registeredTerminalSurfaceIDs().empty(); }, 30));
}
