// The real hook script and poster, as the Claude Code installer puts them into a home, posting to a
// live controller on free ports: the session's state and the event line follow each hook call.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include "app/support/ReceiverToken.h"
#include "tests/app/controller/ControllerHarness.h"
#include "tests/common/BuildTree.h"
#include "tests/common/ClaudeHookPayloads.h"

using namespace quorvin;
using namespace quorvin::testing;
using activity::WorkflowState;
using Json = nlohmann::json;

namespace {

// Runs one installed hook command the way Claude Code does: through the shell, payload on stdin.
int runHook(const std::string& command, const Json& payload, std::uint16_t port) {
    QProcess hook;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORAINE_HOOK_RECEIVER_PORT"), QString::number(port));
    hook.setProcessEnvironment(environment);
    hook.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(command)});
    hook.write(QByteArray::fromStdString(payload.dump()));
    hook.closeWriteChannel();
    hook.waitForFinished(20'000);
    return hook.exitCode();
}

template <typename Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition()) return true;
    }
    return condition();
}

struct HookStep {
    const char* event;
    std::optional<std::string> tool;
    std::optional<std::string> toolUseId;
    WorkflowState state;
    int blocked;
};

}  // namespace

TEST(ClaudeHookIntake, theInstalledHookDrivesALiveControllerThroughOneTurn) {
    ControllerHarness harness;
    const auto token = support::receiverToken();
    ASSERT_TRUE(token);
    const std::filesystem::path stage = quorvin::testing::stageRoot();
    connections::ClaudeCodeHookInstaller installer({stage / "share/quorvin", stage / "libexec/quorvin"}, *token);
    installer.install();
    const auto settings = Json::parse(std::ifstream(installer.settingsPath()));

    auto deps = harness.dependencies();
    deps.receiverToken = [] { return support::receiverToken(); };
    // The hook stamps events with the real time, which the order gate compares with its own.
    deps.wallClock = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    controller::AudioController controller(true, true, false, std::move(deps));
    ASSERT_TRUE(controller.claudeCodeIntegrationEnabled());
    ASSERT_NE(controller.eventBridgePort(), 0);
    ASSERT_TRUE(eventually([&] { return controller.bridgeIsListening(); }));

    const std::vector<HookStep> steps = {
        {"SessionStart", {}, {}, WorkflowState::awaitingHumanInput, 0},
        {"UserPromptSubmit", {}, {}, WorkflowState::aiWorking, 0},
        {"PreToolUse", "AskUserQuestion", "toolu_q1", WorkflowState::needsAnswer, 0},
        {"PostToolUse", "AskUserQuestion", "toolu_q1", WorkflowState::aiWorking, 0},
        {"PermissionRequest", "Bash", "toolu_b1", WorkflowState::needsPermission, 1},
        {"PostToolUse", "Bash", "toolu_b1", WorkflowState::aiWorking, 0},
        {"Stop", {}, {}, WorkflowState::handoffToHuman, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        Json payload = {{"session_id", "integration-session-42"}, {"hook_event_name", step.event},
                        {"cwd", harness.home.path().string()}};
        if (step.tool) payload["tool_name"] = *step.tool;
        if (step.toolUseId) payload["tool_use_id"] = *step.toolUseId;
        const auto command = settings["hooks"][step.event][0]["hooks"][0]["command"].get<std::string>();
        EXPECT_EQ(runHook(command, payload, controller.eventBridgePort()), 0);

        const auto expected = QString::fromStdString("Claude Code · " + std::string(step.event) + " · …ion-42");
        EXPECT_TRUE(eventually([&] { return controller.lastCodexEventDescription() == expected; }))
            << controller.lastCodexEventDescription().toStdString();
        EXPECT_EQ(controller.workflowState(), step.state);
        EXPECT_EQ(controller.blockedSessionCount(), step.blocked);
    }
    EXPECT_EQ(controller.claudeCodeIntegrationStatus(), QString::fromUtf8("已收到实时事件"));

    // The payloads of one allowed command as the real Claude Code sends them: its permission request
    // has no tool-use id and is paired with the announced call by tool and input. The announcement
    // changes no session; the receiver hands events on in their order.
    struct RealStep {
        const std::string& payload;
        const char* event;
        int blocked;
        WorkflowState state;
    };
    const RealStep real[] = {
        {claude_payloads::kPreToolUse, "PreToolUse", 0, WorkflowState::handoffToHuman},
        {claude_payloads::kPermissionRequest, "PermissionRequest", 1, WorkflowState::needsPermission},
        {claude_payloads::kPostToolUse, "PostToolUse", 0, WorkflowState::aiWorking},
    };
    for (const auto& step : real) {
        SCOPED_TRACE(step.event);
        const auto command = settings["hooks"][step.event][0]["hooks"][0]["command"].get<std::string>();
        EXPECT_EQ(runHook(command, Json::parse(step.payload), controller.eventBridgePort()), 0);
        if (step.event == std::string("PreToolUse")) continue;
        const auto expected = QString::fromStdString("Claude Code · " + std::string(step.event) + " · …287aed");
        EXPECT_TRUE(eventually([&] { return controller.lastCodexEventDescription() == expected; }))
            << controller.lastCodexEventDescription().toStdString();
        EXPECT_EQ(controller.blockedSessionCount(), step.blocked);
        EXPECT_EQ(controller.workflowState(), step.state);
    }
}
