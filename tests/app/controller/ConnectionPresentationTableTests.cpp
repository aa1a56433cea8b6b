/*
 * Checks how facts about a tool become the row that a view shows: facts go into
 * connectionPresentation, and the returned phase, title, configured flag and offers are compared
 * with expected values. The facts are plain values built afresh per case, so no controller, file
 * or event loop takes part. Plain tests cover how a host issue ranks against verification, and the
 * two parameterised suites walk through the phases and the desktop offers. connectAcceptsRow and
 * desktopPluginUpdateAllowed are checked beside the rows, because they must agree with what the
 * row says.
 */
#include "app/controller/ConnectionPresentationTable.h"

#include <gtest/gtest.h>

namespace quorvin::controller {
namespace {

using Phase = AgentConnectionPresentation::Phase;
using Reload = AgentConnectionPresentation::DesktopPluginReload;
using Tool = AgentConnectionTool;

// For an unverified tool the host issue outranks the switch: Claude is enabled here, yet the row
// is hostUnavailable and not configured. The title comes from the kind of issue, so a
// renamedCursor issue filed under claudeCLI still asks for Cursor's name back. Connect stays
// possible, which lets the user try again after fixing the host.
TEST(ConnectionPresentationTable, hostIssueOfAnUnverifiedToolNamesTheIssueNotTheTool) {
    ConnectionFacts facts;
    facts.claudeCodeIntegrationEnabled = true;
    facts.setupHostIssues[Tool::claudeCLI] = AgentHostLocator::Issue{AgentHostLocator::IssueKind::renamedCursor, {}};
    const auto row = connectionPresentation(Tool::claudeCLI, facts);
    EXPECT_EQ(row.state, AgentConnectionPresentation::State::hostUnavailable(facts.setupHostIssues[Tool::claudeCLI]));
    EXPECT_EQ(row.title, "请恢复 Cursor 应用名称");
    EXPECT_FALSE(row.configured);
    EXPECT_TRUE(connectAcceptsRow(row));
}

// Verification outranks a host issue, so a tool that has already worked keeps its complete row
// when its host can't be found.
TEST(ConnectionPresentationTable, verifiedToolWithAHostIssueShowsItsNormalRow) {
    for (const auto tool : {Tool::codexCLI, Tool::codexDesktop, Tool::claudeCLI, Tool::cursor}) {
        // Fresh facts per pass keep the verified set and the host issue limited to the tool under
        // test. All the switches are on, so one setup serves the four tools.
        ConnectionFacts facts;
        facts.codexConnectionState = connections::CodexConnectionState::installed();
        facts.claudeCodeIntegrationEnabled = true;
        facts.cursorIntegrationEnabled = true;
        facts.desktop.experimentEnabled = true;
        facts.verifiedTools.insert(tool);
        facts.setupHostIssues[tool] = AgentHostLocator::Issue::missing(tool);
        const auto row = connectionPresentation(tool, facts);
        EXPECT_EQ(row.state.phase, Phase::complete) << toRaw(tool);
        EXPECT_EQ(row.title, "已配置") << toRaw(tool);
        EXPECT_FALSE(connectAcceptsRow(row)) << toRaw(tool);
    }
}

// One line of the phase table: the facts to feed in and the row they must give. The name becomes
// part of the test's name, so it must be unique and use only characters that GoogleTest accepts
// there.
struct RowCase {
    const char* name;
    Tool tool;
    ConnectionFacts facts;
    Phase phase;
    std::string title;
    bool configured;
};

// The status text is an input to the phase, not just a label. With the switch on and nothing
// verified, the text about awaiting a restart gives waiting, while "已收到实时事件" gives complete.
ConnectionFacts claude(bool enabled, std::string status = "未连接", std::optional<std::string> issue = std::nullopt) {
    ConnectionFacts facts;
    facts.claudeCodeIntegrationEnabled = enabled;
    facts.claudeCodeIntegrationStatus = std::move(status);
    facts.claudeSetupIssue = std::move(issue);
    return facts;
}
// Here states, not a status text, decides between waiting and complete: cursor(true, false) waits
// and cursor(true, true) is complete even with nothing in verifiedTools.
ConnectionFacts cursor(bool enabled, bool states, std::optional<std::string> issue = std::nullopt) {
    ConnectionFacts facts;
    facts.cursorIntegrationEnabled = enabled;
    facts.cursorHasTurnStates = states;
    facts.cursorSetupIssue = std::move(issue);
    return facts;
}
// Setup and dependency issues are separate arguments because they are weighed differently: a
// dependency issue leaves the row unconfigured while the switch is off.
ConnectionFacts desktop(bool enabled, std::optional<std::string> setup, std::optional<std::string> dependency) {
    ConnectionFacts facts;
    facts.desktop.experimentEnabled = enabled;
    facts.desktop.setupIssue = std::move(setup);
    facts.desktop.dependencyIssue = std::move(dependency);
    return facts;
}

class ConnectionRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(ConnectionRows, followTheToolsState) {
    const auto& c = GetParam();
    const auto row = connectionPresentation(c.tool, c.facts);
    EXPECT_EQ(row.state.phase, c.phase);
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.configured, c.configured);
    // Whether connect is accepted follows from the phase alone, so the table needs no column for
    // it. A waiting, complete or unavailable row refuses, which keeps a second connect from
    // running over an existing setup or a reported issue.
    EXPECT_EQ(connectAcceptsRow(row), c.phase == Phase::unconfigured || c.phase == Phase::hostUnavailable);
}

// In these cases configured follows the switch and not the health of the connection:
// cursorIssueWhileOn is unavailable but configured, and claudeIssueWhileOff is unavailable and not
// configured.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionRows,
    ::testing::Values(
        RowCase{"claudeOff", Tool::claudeCLI, claude(false), Phase::unconfigured, "尚未配置", false},
        RowCase{"claudeOnWaits", Tool::claudeCLI, claude(true, "已配置 · 等待重启 Claude Code 后的新事件"), Phase::waiting,
                "等待首次接通", true},
        RowCase{"claudeLiveEvent", Tool::claudeCLI, claude(true, "已收到实时事件"), Phase::complete, "已配置", true},
        // An unfinished removal keeps the switch off, and the issue keeps connect away.
        RowCase{"claudeIssueWhileOff", Tool::claudeCLI, claude(false, "x", "移除未完成：x"), Phase::unavailable,
                "配置需要处理", false},
        RowCase{"cursorWaiting", Tool::cursor, cursor(true, false), Phase::waiting, "等待首次接通", true},
        RowCase{"cursorTurnsSeenUnverified", Tool::cursor, cursor(true, true), Phase::complete, "已配置", true},
        RowCase{"cursorIssueWhileOn", Tool::cursor, cursor(true, false, "连接失败：x"), Phase::unavailable, "配置需要处理",
                true},
        RowCase{"desktopOff", Tool::codexDesktop, desktop(false, std::nullopt, std::nullopt), Phase::unconfigured,
                "尚未配置", false},
        // The preflight's finding counts only while the switch is on.
        RowCase{"desktopDependencyWhileOff", Tool::codexDesktop, desktop(false, std::nullopt, "dep"), Phase::unconfigured,
                "尚未配置", false},
        RowCase{"desktopDependencyWhileOn", Tool::codexDesktop, desktop(true, std::nullopt, "dep"), Phase::unavailable,
                "配置需要处理", true},
        RowCase{"desktopWaiting", Tool::codexDesktop, desktop(true, std::nullopt, std::nullopt), Phase::waiting,
                "等待首次接通", true},
        RowCase{"codexNotInstalled", Tool::codexCLI, ConnectionFacts{}, Phase::unconfigured, "尚未配置", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DesktopOfferCase {
    const char* name;
    DesktopConnectionFacts desktop;
    bool canUpdate;
    bool canRetry;
};

class DesktopOffers : public ::testing::TestWithParam<DesktopOfferCase> {};

// Update and retry are independent offers. A failed install with an update ready gets both, a
// dependency issue with the switch on gets the update alone, and a removal that is running or
// unfinished gets neither.
TEST_P(DesktopOffers, updateAndRetryAreOfferedOnlyWhenTheyCanRun) {
    const auto& c = GetParam();
    ConnectionFacts facts;
    facts.desktop = c.desktop;
    const auto row = connectionPresentation(Tool::codexDesktop, facts);
    // The offers are compared on an unavailable row, so a case that lands in another phase stops
    // here and doesn't report misleading offers.
    ASSERT_EQ(row.state.phase, Phase::unavailable);
    EXPECT_EQ(row.canUpdateDesktopPlugin, c.canUpdate);
    EXPECT_EQ(row.canRetryDesktopSetup, c.canRetry);
    // The free function must give the same answer as the row; otherwise a shown update could be
    // refused, or a hidden one allowed.
    EXPECT_EQ(desktopPluginUpdateAllowed(c.desktop), c.canUpdate);
}

DesktopConnectionFacts offer(bool enabled, std::optional<std::string> setup, bool update, bool removing = false,
                             std::optional<std::string> dependency = std::nullopt) {
    // The fields are filled by position, in an order that differs from the parameters: dependency
    // moves up to third, and removing comes before update. Both of those are bool, so swapping
    // them would still compile.
    return {enabled, std::move(setup), std::move(dependency), removing, update, Reload::none};
}

INSTANTIATE_TEST_SUITE_P(
    Table, DesktopOffers,
    ::testing::Values(DesktopOfferCase{"failedInstallWithUpdate", offer(false, "安装失败", true), true, true},
                      DesktopOfferCase{"removalUnfinished", offer(false, "移除未完成：x", true), false, false},
                      DesktopOfferCase{"removalRunning", offer(false, "安装失败", true, true), false, false},
                      DesktopOfferCase{"switchedOnDependency", offer(true, std::nullopt, true, false, "dep"), true, false},
                      DesktopOfferCase{"noUpdate", offer(false, "安装失败", false), false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A reload state matters while the row waits for its first connection. Once the tool is verified
// the same facts give none, so a complete row doesn't go on asking for a restart.
TEST(ConnectionPresentationTable, desktopWaitingRowCarriesTheReloadState) {
    ConnectionFacts facts;
    facts.desktop.experimentEnabled = true;
    facts.desktop.pluginReload = Reload::restartRequired;
    EXPECT_EQ(connectionPresentation(Tool::codexDesktop, facts).desktopPluginReload, Reload::restartRequired);
    facts.verifiedTools.insert(Tool::codexDesktop);
    EXPECT_EQ(connectionPresentation(Tool::codexDesktop, facts).desktopPluginReload, Reload::none);
}

}  // namespace
}  // namespace quorvin::controller
