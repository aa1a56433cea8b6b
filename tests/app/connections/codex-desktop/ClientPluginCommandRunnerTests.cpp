// The client's plugin commands with fake `codex` scripts: the choice of tool and its probe, the
// exit status, the 12-second limit driven by a fake clock, the 1 MiB output bound, and no work
// folder left behind.
#include "app/connections/codex-desktop/ClientPluginCommandRunner.h"
#include "tests/app/connections/codex-desktop/DesktopPluginFixture.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace quorvin::testing {
namespace {

using connections::ClientPluginCommandRunner;
using namespace std::chrono_literals;

class ClientPluginCommandTest : public DesktopPluginFixture {
protected:
    ClientPluginCommandTest() {
        runner.home = home.path();
        runner.systemCandidates = {home / "system/codex"};
        runner.temporaryDirectory = home / "tmp";
        fs::create_directories(runner.temporaryDirectory);
        // The fake clock advances only once the script says it is ready, so a slow start never
        // counts against the limit; each sleep still yields for a moment of real time.
        runner.clock = {[this] { return virtualSeconds.load(); },
                        [this](std::chrono::milliseconds duration) {
                            std::this_thread::sleep_for(1ms);
                            if (fs::exists(home / "ready")) virtualSeconds = virtualSeconds + duration.count() / 1000.0;
                        }};
        writeText(home / "ready", "");
    }

    // A fake `codex` that logs its calls, answers the probe, and runs `body` for the command.
    fs::path fakeTool(const fs::path& path, const std::string& body, const std::string& probe = "exit 0") {
        writeText(path,
                  "#!/bin/sh\necho \"" + path.string() + " $*\" >> '" + (home / "calls").string() +
                      "'\nif [ \"$3\" = --help ]; then " + probe + "; fi\n" + body + "\n",
                  fs::perms(0755));
        return path;
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(readText(home / "calls"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string run(const std::optional<fs::path>& application = std::nullopt) {
        return runner.runBlocking({"plugin", "list", "--json"}, application);
    }

    fs::path desktopApplication(const std::string& identifier) {
        const auto app = home / "Apps/ChatGPT.app";
        writeText(app / "Contents/MacOS/ChatGPT", "", fs::perms(0755));
        writeText(app / "Contents/Info.plist",
                  R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>)" +
                      identifier + R"(</string></dict></plist>)");
        return app;
    }

    // The command recorded in "pid" has ended (a zombie not yet reaped, or gone).
    bool settled() const {
        const auto pid = readText(home / "pid");
        if (pid.empty()) return false;
        const auto stat = readText("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
        const auto state = stat.find(") ");
        return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
    }

    std::atomic<double> virtualSeconds{1000.0};
    ClientPluginCommandRunner runner;
};

TEST_F(ClientPluginCommandTest, withoutAnyToolTheConnectionIsStoppedWithoutStartingAnything) {
    EXPECT_EQ(refusal([&] { run(); }), "连接已停止。请在桌面客户端移除连接插件，然后重试。");
    EXPECT_TRUE(fs::is_empty(runner.temporaryDirectory));
}

TEST_F(ClientPluginCommandTest, theApplicationsOwnToolComesFirstWhenTheApplicationIsTheClient) {
    const auto app = desktopApplication("com.openai.codex");
    fakeTool(app / "Contents/Resources/codex", "echo desktop");
    fakeTool(home / ".local/bin/codex", "echo local");
    EXPECT_EQ(run(app), "desktop\n");
    EXPECT_EQ(runner.candidates(app).front(), app / "Contents/Resources/codex");

    const auto other = desktopApplication("com.example.other");
    EXPECT_EQ(run(other), "local\n");
    EXPECT_EQ(runner.candidates(other).front(), home / ".local/bin/codex");
}

TEST_F(ClientPluginCommandTest, aToolFailingTheProbeIsPassedOverForTheNext) {
    fakeTool(home / ".local/bin/codex", "echo local", "exit 1");
    fakeTool(home / "system/codex", "echo system");
    EXPECT_EQ(run(), "system\n");
    EXPECT_EQ(calls(), (std::vector<std::string>{(home / ".local/bin/codex").string() + " plugin remove --help",
                                                 (home / "system/codex").string() + " plugin remove --help",
                                                 (home / "system/codex").string() + " plugin list --json"}));
    EXPECT_TRUE(fs::is_empty(runner.temporaryDirectory));
}

TEST_F(ClientPluginCommandTest, aCommandThatFailsIsReportedAndNoOtherToolIsTried) {
    fakeTool(home / ".local/bin/codex", "exit 1");
    fakeTool(home / "system/codex", "echo system");
    EXPECT_EQ(refusal([&] { run(); }), "客户端未完成插件卸载。连接已停止，请在客户端移除后重试。");
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_TRUE(fs::is_empty(runner.temporaryDirectory));
}

TEST_F(ClientPluginCommandTest, theChildRunsInTheHomeFolderWithEmptyInputAndItsErrorsDiscarded) {
    fakeTool(home / ".local/bin/codex", "pwd; cat; echo secret >&2");
    EXPECT_EQ(run(), home.path().string() + "\n");
}

struct OutputCase {
    std::string name;
    std::string body;
    std::optional<std::size_t> returned;  // nullopt: refused
    std::string refusal;
    bool ends = true;
};

class ClientOutputTest : public ClientPluginCommandTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ClientOutputTest, outputUpToOneMebibyteIsReturned) {
    // For a command that ends, each check sleeps until it has written everything and ended, so
    // the size seen is the size written.
    fakeTool(home / ".local/bin/codex", "echo $$ > '" + (home / "pid").string() + "'\n" + GetParam().body);
    if (GetParam().ends) {
        const auto realSleep = runner.clock.sleep;
        runner.clock.sleep = [this, realSleep](std::chrono::milliseconds duration) {
            for (int i = 0; i < 5000 && !settled(); ++i) std::this_thread::sleep_for(1ms);
            realSleep(duration);
        };
    }
    if (GetParam().returned) {
        EXPECT_EQ(run().size(), *GetParam().returned);
    } else {
        EXPECT_EQ(refusal([&] { run(); }), GetParam().refusal);
    }
    EXPECT_TRUE(fs::is_empty(runner.temporaryDirectory));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientOutputTest,
    ::testing::Values(OutputCase{"empty", "exit 0", 0u, ""},
                      OutputCase{"exactlyOneMebibyte", "exec head -c 1048576 /dev/zero", 1048576u, ""},
                      OutputCase{"oneByteMore", "exec head -c 1048577 /dev/zero", std::nullopt, "客户端返回异常，未确认卸载。"},
                      OutputCase{"twoMebibytesAndStillRunning", "head -c 2097152 /dev/zero; exec sleep 1000", std::nullopt,
                                 "插件管理命令未及时结束；连接已停止，请重试移除或在客户端处理。", false}),
    [](const auto& info) { return info.param.name; });

struct HangCase {
    std::string name;
    std::string body;
};

class ClientHangTest : public ClientPluginCommandTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(ClientHangTest, aCommandThatNeverEndsIsStoppedAtTwelveSeconds) {
    fs::remove(home / "ready");
    // Ready only once the script runs the command (not for its probe).
    fakeTool(home / ".local/bin/codex",
             "echo $$ > '" + (home / "pid").string() + "'\ntouch '" + (home / "ready").string() + "'\n" + GetParam().body);
    const double start = virtualSeconds;
    EXPECT_EQ(refusal([&] { run(); }), "插件管理命令未及时结束；连接已停止，请重试移除或在客户端处理。");
    const double elapsed = virtualSeconds - start;
    EXPECT_GE(elapsed, 12.0);
    EXPECT_LE(elapsed, 12.0 + 0.025 + 0.1 + 1e-6);
    const pid_t child = std::stoi(readText(home / "pid"));
    EXPECT_EQ(::kill(child, 0), -1) << "the child has ended and was reaped";
    EXPECT_TRUE(fs::is_empty(runner.temporaryDirectory));
}

INSTANTIATE_TEST_SUITE_P(Table, ClientHangTest,
                         ::testing::Values(HangCase{"endsOnTerm", "exec sleep 1000"},
                                           HangCase{"ignoresTerm", "trap '' TERM\nwhile :; do sleep 1; done"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ClientPluginCommandTest, theAsynchronousRunAnswersOnTheCallingThread) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    fakeTool(home / ".local/bin/codex", "sleep 0.5; echo async");
    runner.clock = ClientPluginCommandRunner::systemClock();
    // While the command runs, no thread of the shared pool (which also pauses and resumes media)
    // is held waiting for it.
    std::vector<int> busyPoolThreads;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { busyPoolThreads.push_back(QThreadPool::globalInstance()->activeThreadCount()); });
    sampler.start(50);
    EXPECT_EQ(QCoro::waitFor(runner.run({"plugin", "list"}, std::nullopt)), "async\n");
    ASSERT_GE(busyPoolThreads.size(), 5u);
    EXPECT_TRUE(std::ranges::all_of(busyPoolThreads, [](int busy) { return busy == 0; }));
}

}  // namespace
}  // namespace quorvin::testing
