#include "QtTestApplication.h"

#include "app/support/ApplicationAliases.h"
#include "app/terminals/CallbackAwaiter.h"
#include "app/terminals/GhosttyForegroundMonitor.h"
#include "tests/common/EnglishTables.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>

using namespace quorvin::terminals;
using Result = ForegroundProbeResult;
using Outcome = ScriptRunner::Outcome;

namespace {

const std::string kCmuxText = "cmux:6f1b3c2a-9d4e-4a57-8b21-0c9e7f3a5d10:a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";

struct ProbeCase {
    const char* name;
    std::deque<std::optional<std::string>> frontmost;   // successive reads of the frontmost application
    std::optional<std::string> cmuxSurface;
    Outcome script;
    Result expected;
    const char* expectedScriptHost = nullptr;           // the label of the script that must have run
};

class ProbeTable : public ::testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override { quorvin::testing::qtTestApplication(); }
};

TEST_P(ProbeTable, reportsTheSurfaceOrSaysWhyNot) {
    const auto& c = GetParam();
    auto reads = c.frontmost;
    std::vector<std::string> scripts;
    int cmuxQueries = 0;
    GhosttyForegroundMonitor::ProbeEnvironment environment;
    environment.frontmostApplicationID = [&]() {
        auto value = reads.front();
        if (reads.size() > 1) reads.pop_front();
        return value;
    };
    environment.cmuxFocusedSurface = [&]() -> QCoro::Task<std::optional<CmuxTerminalIdentity>> {
        ++cmuxQueries;
        co_return c.cmuxSurface ? CmuxTerminalIdentity::fromText(*c.cmuxSurface) : std::nullopt;
    };
    environment.runScript = [&](std::string source) -> QCoro::Task<Outcome> {
        scripts.push_back(source);
        co_return c.script;
    };
    EXPECT_EQ(QCoro::waitFor(GhosttyForegroundMonitor::probe(environment)), c.expected);
    const auto english = quorvin::testing::EnglishTables().english(c.expected.diagnostic);
    EXPECT_FALSE(quorvin::testing::hasChinese(english)) << c.expected.diagnostic << " → " << english;
    if (c.expectedScriptHost) {
        ASSERT_EQ(scripts.size(), 1u);
        // The host the frontmost application is, under its listed identifier.
        const auto host = terminalHostFromRaw(quorvin::support::listedApplicationIdentifier(*c.frontmost.front()));
        ASSERT_TRUE(host);
        EXPECT_EQ(scripts[0], GhosttyForegroundMonitor::probeScript(*host));
    } else {
        EXPECT_TRUE(scripts.empty());
    }
}

const Outcome kNoScript{};
Outcome answer(std::string text) { return Outcome{true, false, {}, {}, std::move(text)}; }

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

// A monitor whose probes the test finishes by hand, with a fake trigger source and no real timer.
class FakeEvents final : public ForegroundEventSource {
public:
    int starts = 0;
    bool start() override {
        ++starts;
        return true;
    }
};

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorvin::testing::qtTestApplication();
        events = std::make_shared<FakeEvents>();
        GhosttyForegroundMonitor::Dependencies deps;
        deps.probe = [this]() -> QCoro::Task<Result> {
            ++probesStarted;
            co_return co_await CallbackAwaiter<Result>([this](std::function<void(Result)> complete) {
                pendingProbes.push_back(std::move(complete));
            });
        };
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

    void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    void finishProbe(Result result) {
        ASSERT_FALSE(pendingProbes.empty());
        auto complete = std::move(pendingProbes.front());
        pendingProbes.erase(pendingProbes.begin());
        complete(std::move(result));
        settle();
    }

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
    finishProbe({std::nullopt, std::nullopt, "second"});
}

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
    cmuxInstances = {{301, true}, {302, false}};
    emit events->applicationTerminated("com.cmuxterm.app");
    settle();
    EXPECT_EQ(bridgeDisconnects, 0);
    emit events->applicationTerminated("com.apple.Terminal");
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
    monitor.reset();
    finishProbe({"/dev/ttys004", "com.apple.Terminal", "Terminal 查询成功"});
    EXPECT_TRUE(changes.empty());
}

}  // namespace
