// The coordinator's default way to an agent: an agent that names no application and no valid
// terminal has no route, and the navigation answers false at once without asking anything of the
// desktop; an agent known only by its application has that application brought forward.
#include "app/handoff/AgentNavigation.h"
#include "app/terminals/TerminalNavigation.h"
#include "tests/app/terminals/FakeWorkspace.h"
#include "tests/common/QtTestSupport.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace quorvin::handoff {
namespace {

// Terminal navigation whose every way to the desktop is counted.
struct CountingNavigation {
    std::shared_ptr<testing::FakeWorkspace> workspace = std::make_shared<testing::FakeWorkspace>();
    int scripts = 0, probes = 0, cmuxFocuses = 0, sleeps = 0;
    std::unique_ptr<terminals::TerminalNavigation> navigation;

    CountingNavigation() {
        terminals::TerminalNavigation::Dependencies deps;
        deps.workspace = workspace;
        deps.automation = std::make_shared<testing::FakeAutomation>();
        deps.runAppleScript = [this](std::string) -> QCoro::Task<std::optional<std::string>> {
            ++scripts;
            co_return std::nullopt;
        };
        deps.probe = [this]() -> QCoro::Task<terminals::ForegroundProbeResult> {
            ++probes;
            co_return terminals::ForegroundProbeResult{};
        };
        deps.focusCmuxSurface = [this](terminals::CmuxTerminalIdentity) -> QCoro::Task<bool> {
            ++cmuxFocuses;
            co_return false;
        };
        deps.now = [] { return 0.0; };
        deps.sleep = [this](double) -> QCoro::Task<> {
            ++sleeps;
            co_return;
        };
        navigation = std::make_unique<terminals::TerminalNavigation>(std::move(deps));
    }
};

GlobalHandoffPolicy::Agent agent(std::optional<std::string> application, std::optional<std::string> terminal) {
    GlobalHandoffPolicy::Agent a;
    a.id = "a";
    a.application = std::move(application);
    a.terminal = std::move(terminal);
    return a;
}

TEST(DefaultAgentNavigation, anAgentWithoutApplicationAndValidTerminalAnswersFalseAtOnce) {
    testing::ensureApplication();
    const std::optional<std::string> terminals[] = {std::nullopt, "", "/dev/pts/3", "/dev/tty", "tty003", "/dev/ttys00-3"};
    for (const auto& terminal : terminals) {
        CountingNavigation desk;
        // A terminal device is first looked for among the windows (one already in front counts as
        // reached); here none shows it, and nothing else may be waited for.
        const auto noWindow = [](std::string,
                                 std::optional<std::string>) -> QCoro::Task<terminals::TerminalWindowCandidates> {
            co_return terminals::TerminalWindowCandidates{};
        };
        auto navigating = navigateToAgent(agent(std::nullopt, terminal), *desk.navigation, *desk.workspace,
                                          QDBusConnection(QStringLiteral("no-bus")), noWindow);
        ASSERT_TRUE(navigating.isReady()) << terminal.value_or("(none)") << ": it waited for something";
        EXPECT_FALSE(QCoro::waitFor(std::move(navigating))) << terminal.value_or("(none)");
        EXPECT_EQ(desk.scripts + desk.probes + desk.cmuxFocuses + desk.sleeps, 0) << terminal.value_or("(none)");
        EXPECT_TRUE(desk.workspace->applicationActivations.empty()) << terminal.value_or("(none)");
        EXPECT_TRUE(desk.workspace->activations.empty()) << terminal.value_or("(none)");
        EXPECT_TRUE(desk.workspace->windowActivations.empty()) << terminal.value_or("(none)");
    }
}

TEST(DefaultAgentNavigation, anAgentKnownByItsApplicationBringsThatApplicationForward) {
    testing::ensureApplication();
    CountingNavigation desk;
    desk.workspace->applicationsWithWindows = {"dev.zed.Zed"};
    EXPECT_TRUE(QCoro::waitFor(navigateToAgent(agent("dev.zed.Zed", std::nullopt), *desk.navigation, *desk.workspace,
                                               QDBusConnection(QStringLiteral("no-bus")))));
    EXPECT_EQ(desk.workspace->applicationActivations, std::vector<std::string>{"dev.zed.Zed"});
}

}  // namespace
}  // namespace quorvin::handoff
