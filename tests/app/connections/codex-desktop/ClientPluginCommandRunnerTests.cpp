// The client's plugin commands with fake `codex` scripts, each run as the program runs it (the
// asynchronous run on an event loop): the choice of tool and its probe, the exit status, the
// 12-second limit on a fast clock, the 1 MiB output bound, and no work folder left behind.
#include "app/connections/codex-desktop/ClientPluginCommandRunner.h"
#include "app/connections/common/UsersFileFault.h"
#include "app/support/FileOperationFaults.h"
#include "tests/app/connections/codex-desktop/DesktopPluginFixture.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>

namespace quorvin::testing {
namespace {

using connections::ClientPluginCommandRunner;
using namespace std::chrono_literals;

class ClientPluginCommandTest : public DesktopPluginFixture {
protected:
    static constexpr double kFaster = 5.0;  // clock seconds per real second

    ClientPluginCommandTest() {
        runner.home = home.path();
        runner.systemCandidates = {home / "system/codex"};
        runner.temporaryDirectory = home / "tmp";
        fs::create_directories(runner.temporaryDirectory);
        // The clock stands still until the script says it is ready, so a slow start never counts
        // against the limit, and then runs five times faster than real time.
        runner.clock = {[this] { return clockNow(); }};
        writeText(home / "ready", "");
    }

    double clockNow() {
        const auto now = std::chrono::steady_clock::now();
        if (!readyAt && fs::exists(home / "ready")) readyAt = now;
        const double seconds =
            readyAt ? 1000.0 + kFaster * std::chrono::duration<double>(now - *readyAt).count() : 1000.0;
        if (beforeEachLook) beforeEachLook();
        lastLook = seconds;
        return seconds;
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

    // Runs as the program does and rethrows what the run threw; the exception never reaches the
    // waiting loop itself.
    std::string run(const std::optional<fs::path>& desktop = std::nullopt) {
        const auto outcome = QCoro::waitFor(captured(runner.run({"plugin", "list", "--json"}, desktop)));
        if (outcome.error) std::rethrow_exception(outcome.error);
        return outcome.output;
    }
    struct Outcome {
        std::string output;
        std::exception_ptr error;
    };
    static QCoro::Task<Outcome> captured(QCoro::Task<std::string> task) {
        try {
            auto output = co_await std::move(task);
            co_return Outcome{std::move(output), nullptr};
        } catch (...) {
            co_return Outcome{{}, std::current_exception()};
        }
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

    // The asynchronous run waits on the event loop of an application object.
    int argc = 1;
    char name[8] = "tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    std::optional<std::chrono::steady_clock::time_point> readyAt;
    std::function<void()> beforeEachLook;
    double lastLook = 0;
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

// The chosen tool that cannot be started after its probe, or whose output cannot be read, is named
// with the reason; no other tool is tried and the work folder goes all the same.
TEST_F(ClientPluginCommandTest, aCommandThatCannotBeStartedOrReadNamesItsFile) {
    struct Case {
        const char* what;
        std::string probe;
        int outputReadError;  // of the command's (not the probe's) output, or 0
        std::string starts;
        std::string ends;
    };
    const Case cases[] = {
        {"the tool loses its execute bits", "chmod a-x \"$0\"; exit 0", 0, "无法运行 ~/.local/bin/codex：",
         "：没有权限运行它。"},
        {"the output may not be read", "exit 0", EIO, "无法读取 ~/tmp/velmoraine-plugin-command-", "/result.json：磁盘读写出错。"},
    };
    for (const auto& [what, probe, outputReadError, starts, ends] : cases) {
        SCOPED_TRACE(what);
        fakeTool(home / ".local/bin/codex", "echo local", probe);
        fakeTool(home / "system/codex", "echo system");
        auto outputReads = std::make_shared<int>(0);
        support::setFileOperationFault([outputReads, error = outputReadError](support::FileOperation operation,
                                                                              const std::string& path) {
            const bool output = operation == support::FileOperation::read && path.ends_with("/result.json");
            return output && ++*outputReads == 2 ? error : 0;
        });
        std::string shown;
        try {
            run();
        } catch (const connections::UsersFileFault& fault) {
            shown = fault.what();
        }
        support::setFileOperationFault({});
        EXPECT_TRUE(shown.starts_with(starts)) << shown;
        EXPECT_TRUE(shown.ends_with(ends)) << shown;
        EXPECT_TRUE(std::ranges::none_of(calls(), [&](const std::string& call) { return call.find("system/codex") != std::string::npos; }))
            << "no other tool is tried";
        EXPECT_TRUE(fs::is_empty(runner.temporaryDirectory));
        fs::remove(home / "calls");
    }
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
        beforeEachLook = [this] {
            for (int i = 0; i < 5000 && fs::exists(home / "pid") && !settled(); ++i) std::this_thread::sleep_for(1ms);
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
    EXPECT_EQ(refusal([&] { run(); }), "插件管理命令未及时结束；连接已停止，请重试移除或在客户端处理。");
    // The last look at the clock found the limit passed, and not long after it (a busy machine may
    // fire a check timer late).
    const double elapsed = lastLook - 1000.0;
    EXPECT_GE(elapsed, 12.0);
    EXPECT_LE(elapsed, 12.0 + 8.0);
    const pid_t child = std::stoi(readText(home / "pid"));
    EXPECT_EQ(::kill(child, 0), -1) << "the child has ended and was reaped";
    EXPECT_TRUE(fs::is_empty(runner.temporaryDirectory));
}

INSTANTIATE_TEST_SUITE_P(Table, ClientHangTest,
                         ::testing::Values(HangCase{"endsOnTerm", "exec sleep 1000"},
                                           HangCase{"ignoresTerm", "trap '' TERM\nwhile :; do sleep 1; done"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ClientPluginCommandTest, theAsynchronousRunAnswersOnTheCallingThread) {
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
