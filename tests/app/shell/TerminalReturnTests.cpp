// The way back to the agent's terminal on an X desktop: the staged program on a private X server
// with a window manager that honours activation requests (openbox), a private D-Bus with the
// desktop's notification service, and a temporary home. An agent stand-in runs Claude Code's
// installed hook commands inside a real terminal (kitty, tmux inside kitty, a single kitty process
// serving two windows, xterm) while another window is active and an older kitty window is open
// too; when its turn ends, the agent's kitty window must be active within the countdown and one
// second more, and for xterm, which nothing can bring forward, the user must be told on screen.
// With the agent's own window in front when the turn ends, the user is already there: a player
// (the tests' own MPRIS player, in podcast mode) is paused within a second, without the banner.
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/ReceiverToken.h"
#include "tests/app/shell/StagedProgramSupport.h"
#include "tests/common/BuildTree.h"
#include "tests/common/FakeNotifications.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/TemporaryHome.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

// Xlib's macros (None, Bool, Status) would clash with the headers above, so it comes last.
#include "tests/app/shell/PrivateXServer.h"

#include <X11/Xatom.h>

namespace quorvin::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const QString kProgram = QString::fromStdString((quorvin::testing::stageRoot() / "bin/Quorvin").string());
// The handoff's countdown, and the second the issue allows on top of it.
constexpr auto kCountdownAndASecond = 6s;

QCoreApplication& application() { return stagedProgramTestApplication(); }

// An X server of the test's own with openbox managing its windows, and one window of the test
// that stands for whatever else the user works in.
class ManagedDesktop {
public:
    ManagedDesktop() : m_x(1024, 768, QStringLiteral("openbox"), {}), m_display(m_x.display()) {}

    bool running() const { return m_x.running(); }

    // The window manager has taken the screen once it names itself on the root window.
    bool managed() { return rootWindowProperty("_NET_SUPPORTING_WM_CHECK").has_value(); }
    std::optional<unsigned long> activeWindow() { return rootWindowProperty("_NET_ACTIVE_WINDOW"); }

    // Makes a shown window the active one; a busy machine may keep the window manager a while.
    bool activate(unsigned long window) {
        return eventually([&] {
            m_x.xdotool({"windowactivate", "--sync", QString::number(window)});
            return activeWindow() == window;
        }, 10s);
    }

    // A window of the test's own, shown and made the active one.
    std::optional<Window> showOtherWindow() {
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 100, 100, 300, 200, 0, 0, 0);
        XStoreName(m_display, window, "other work");
        unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(m_display, window);
        XSync(m_display, False);
        if (!eventually([&] {
                m_x.xdotool({"windowactivate", "--sync", QString::number(window)});
                return activeWindow() == window;
            }, 5s))
            return std::nullopt;
        return window;
    }

    // The shown windows of a class ("kitty", "XTerm").
    std::vector<unsigned long> windowsOfClass(const QString& windowClass) {
        std::vector<unsigned long> windows;
        for (const auto& line : m_x.xdotool({"search", "--onlyvisible", "--class", windowClass}).split('\n', Qt::SkipEmptyParts))
            windows.push_back(line.toULong());
        return windows;
    }

    QProcessEnvironment environment() const { return m_x.environment(); }

private:
    std::optional<unsigned long> rootWindowProperty(const char* name) { return m_x.rootWindowProperty(name); }

    PrivateXServer m_x;
    Display* m_display;
};

// kittyTwoWindows: one kitty process (--single-instance) shows the agent in its newer window and
// nothing in the older one; kittyTwoWindowsUnnamed the same with the window id kitty gives the
// session taken out of its environment, as terminals that serve several windows without naming
// them leave it.
enum class Terminal { kitty, tmuxInKitty, kittyTwoWindows, kittyTwoWindowsUnnamed, xterm };
// The window in front when the turn ends.
enum class Front { otherProgram, agentsWindow, terminalsOtherWindow };

struct ReturnCase {
    const char* name;
    Terminal terminal;
    Front front = Front::otherProgram;
    friend void PrintTo(const ReturnCase& given, std::ostream* out) { *out << given.name; }
};

class TerminalReturn : public ::testing::TestWithParam<ReturnCase> {
protected:
    void SetUp() override {
        application();
        const bool kitty = GetParam().terminal != Terminal::xterm;
        for (const char* tool : {"openbox", "xdotool", kitty ? "kitty" : "xterm", "tmux"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(m_desktop.running()) << "Xvfb did not start";
        ASSERT_TRUE(eventually([&] { return m_desktop.managed(); }, 10s)) << "openbox did not take the screen";
        m_notifications.emplace(QString::fromStdString(m_bus.address()));

        const auto bus = QString::fromStdString(m_bus.address());
        m_environment = m_desktop.environment();
        m_environment.insert("HOME", QString::fromStdString(m_home.path()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY",
                                 "TMUX", "TMUX_PANE", "KITTY_WINDOW_ID", "TERM_PROGRAM"})
            m_environment.remove(name);
        m_environment.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        m_environment.insert("DBUS_SYSTEM_BUS_ADDRESS", bus);
        m_environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_environment.insert("XDG_SESSION_TYPE", "x11");
        m_environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(m_port));
        // kitty draws with OpenGL: Mesa's software renderer stands in for a graphics card.
        m_environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");

        // Music mode: nothing to pause, so only the way back is under test.
        platform::PreferenceStore store;
        store.setText("dailyMediaMode", "音乐");
        store.setText("firstUseDisposition", "returningUser");
        const auto telemetry = support::telemetryToken();
        ASSERT_TRUE(telemetry);
        const std::filesystem::path stage = quorvin::testing::stageRoot();
        connections::ClaudeCodeHookInstaller installer({stage / "share/quorvin", stage / "libexec/quorvin"}, *telemetry);
        installer.install();
        writeAgentStandIn(Json::parse(std::ifstream(installer.settingsPath()))["hooks"]);
    }

    void TearDown() override {
        if (m_tmuxSocket) {
            QProcess::execute(QStringLiteral("tmux"), {"-S", QString::fromStdString(*m_tmuxSocket), "kill-server"});
        }
        for (auto* process : {m_terminal.get(), m_otherKitty.get(), m_program.get()}) {
            if (process == nullptr || process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(5000);
        }
    }

    // The agent: a session start and a prompt through the installed hook commands, then, once the
    // test says so, the turn's end; each step leaves a file behind.
    void writeAgentStandIn(const Json& hooks) {
        m_agentFolder = std::filesystem::path(m_home.path()) / "agent";
        std::filesystem::create_directories(m_agentFolder);
        std::string script = "cd '" + m_agentFolder.string() + "' || exit 1\n";
        for (const char* event : {"SessionStart", "UserPromptSubmit", "Stop"}) {
            std::ofstream(m_agentFolder / (std::string(event) + ".cmd")) << hooks[event][0]["hooks"][0]["command"].get<std::string>();
            std::ofstream(m_agentFolder / (std::string(event) + ".json"))
                << Json{{"session_id", std::string("terminal-return-") + GetParam().name},
                        {"hook_event_name", event},
                        {"cwd", m_agentFolder.string()}}
                       .dump();
            const std::string run = std::string("sh -c \"$(cat ") + event + ".cmd)\" < " + event + ".json\n";
            if (std::string(event) == "Stop") script += "while [ ! -e stop ]; do sleep 0.05; done\n";
            script += run;
            if (std::string(event) == "UserPromptSubmit") script += "touch working\n";
        }
        script += "touch stopped\nexec sleep 300\n";
        std::ofstream(m_agentFolder / "agent.sh") << script;
    }

    void startProgram() {
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(m_environment);
        m_program->start(kProgram, {});
        ASSERT_TRUE(m_program->waitForStarted(5000));
        ASSERT_TRUE(eventually([&] { return receiverAccepts(m_port); }, 20s)) << log();
    }

    // A window of the terminal's class that appears after those already shown.
    std::optional<unsigned long> newWindow(const QString& windowClass, const std::vector<unsigned long>& before) {
        std::optional<unsigned long> window;
        eventually([&] {
            for (const auto shown : m_desktop.windowsOfClass(windowClass))
                if (std::find(before.begin(), before.end(), shown) == before.end()) window = shown;
            return window.has_value();
        }, 20s);
        return window;
    }

    // kitty's arguments: one process for both windows when the terminal is kittyTwoWindows (a group
    // of this test's own, so no other kitty on the machine is asked).
    QStringList kittyArguments(const QStringList& command) const {
        QStringList arguments{"--config", "NONE"};
        if (GetParam().terminal == Terminal::kittyTwoWindows || GetParam().terminal == Terminal::kittyTwoWindowsUnnamed)
            arguments << "--single-instance" << "--instance-group" << QStringLiteral("quorvin-test-%1").arg(::getpid());
        return arguments + command;
    }

    // Another kitty window, older than the agent's: a window of the application is not enough,
    // it must be the one that shows the session.
    bool startOtherKitty() {
        m_otherKitty = std::make_unique<QProcess>();
        m_otherKitty->setProcessEnvironment(m_environment);
        m_otherKitty->start(QStringLiteral("kitty"), kittyArguments({"sleep", "300"}));
        if (!m_otherKitty->waitForStarted(5000)) return false;
        m_otherKittyWindow = newWindow(QStringLiteral("kitty"), {});
        return m_otherKittyWindow.has_value();
    }

    // The agent's terminal with the agent stand-in in it; the terminal's window.
    std::optional<unsigned long> startTerminal() {
        const QString agent = QString::fromStdString((m_agentFolder / "agent.sh").string());
        if (GetParam().terminal != Terminal::xterm && !startOtherKitty()) return std::nullopt;
        m_terminal = std::make_unique<QProcess>();
        m_terminal->setProcessEnvironment(m_environment);
        QString windowClass = QStringLiteral("kitty");
        const auto before = m_desktop.windowsOfClass(windowClass);
        switch (GetParam().terminal) {
        case Terminal::kitty:
        case Terminal::kittyTwoWindows:
            m_terminal->start(QStringLiteral("kitty"), kittyArguments({"sh", agent}));
            break;
        case Terminal::kittyTwoWindowsUnnamed:
            m_terminal->start(QStringLiteral("kitty"), kittyArguments({"env", "-u", "WINDOWID", "sh", agent}));
            break;
        case Terminal::tmuxInKitty:
            m_tmuxSocket = (m_agentFolder / "tmux.sock").string();
            m_terminal->start(QStringLiteral("kitty"), {"--config", "NONE", "tmux", "-S", QString::fromStdString(*m_tmuxSocket),
                                                        "-f", "/dev/null", "new-session", "sh " + agent});
            break;
        case Terminal::xterm:
            windowClass = QStringLiteral("XTerm");
            m_terminal->start(QStringLiteral("xterm"), {"-e", "sh", agent});
            break;
        }
        if (!m_terminal->waitForStarted(5000)) return std::nullopt;
        return newWindow(windowClass, before);
    }

    bool agentReached(const char* step) {
        return eventually([&] {
            log();
            return std::filesystem::exists(m_agentFolder / step);
        }, 20s);
    }

    std::string log() {
        if (m_program) m_log += m_program->readAllStandardError().toStdString();
        return m_log;
    }

    PrivateSessionBus m_bus;
    TemporaryHome m_home;
    const std::uint16_t m_port = freePort();
    ManagedDesktop m_desktop;
    std::optional<FakeNotifications> m_notifications;
    QProcessEnvironment m_environment;
    std::filesystem::path m_agentFolder;
    std::optional<std::string> m_tmuxSocket;
    std::unique_ptr<QProcess> m_program;
    std::unique_ptr<QProcess> m_terminal;
    std::unique_ptr<QProcess> m_otherKitty;
    std::optional<unsigned long> m_otherKittyWindow;
    std::string m_log;
};

TEST_P(TerminalReturn, theTurnsEndLeadsBackToTheTerminalOrSaysWhereToGo) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const auto terminal = startTerminal();
    ASSERT_TRUE(terminal) << "the terminal showed no window";
    ASSERT_TRUE(agentReached("working")) << log();
    // The program sees the agent work before the turn ends, as a person's prompt takes a moment.
    eventually([&] { log(); return false; }, 1500ms);
    const auto other = m_desktop.showOtherWindow();
    ASSERT_TRUE(other) << "the other window could not be made active";

    std::ofstream(m_agentFolder / "stop");
    ASSERT_TRUE(agentReached("stopped")) << log();
    const auto ended = std::chrono::steady_clock::now();

    if (GetParam().terminal == Terminal::xterm) {
        // Nothing can take the user to xterm: the desktop says where to go, and nothing moves.
        const bool told = eventually([&] {
            log();
            return std::any_of(m_notifications->shown.begin(), m_notifications->shown.end(), [](const QString& shown) {
                return shown.contains(QStringLiteral("手动前往")) || shown.contains(QStringLiteral("yourself"));
            });
        }, kCountdownAndASecond + 2s);
        EXPECT_TRUE(told) << m_notifications->shown.join('\n').toStdString() << "\n" << log();
        EXPECT_EQ(m_desktop.activeWindow(), *other);
        return;
    }
    const bool back = eventually([&] {
        log();
        return m_desktop.activeWindow() == *terminal;
    }, kCountdownAndASecond);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
    EXPECT_TRUE(back) << "active: " << m_desktop.activeWindow().value_or(0) << " kitty: " << *terminal << "\n" << log();
    if (back) std::cout << GetParam().name << ": kitty active " << waited.count() << " ms after the turn ended\n";
    eventually([&] { log(); return false; }, 500ms);
    EXPECT_TRUE(m_notifications->shown.isEmpty()) << "no note when the way back was taken: "
                                                  << m_notifications->shown.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalReturn,
                         ::testing::Values(ReturnCase{"kitty", Terminal::kitty},
                                           ReturnCase{"tmuxInKitty", Terminal::tmuxInKitty},
                                           ReturnCase{"kittyTwoWindows", Terminal::kittyTwoWindows},
                                           ReturnCase{"xterm", Terminal::xterm}),
                         [](const auto& info) { return std::string(info.param.name); });

// Podcast mode with a player: where the user is when the turn ends decides between pausing at once
// and the countdown with its way back.
class TerminalInFront : public TerminalReturn {
protected:
    // The tests' own MPRIS player, playing, on the private bus; the program pauses it.
    void startPlayer() {
        m_player = std::make_unique<QProcess>();
        m_player->setProcessEnvironment(m_environment);
        m_player->start(QString::fromStdString(quorvin::testing::builtProgram(FAKE_MPRIS_PLAYER).string()), {});
        ASSERT_TRUE(eventually([&] { return heard("ready"); }, 10s)) << m_player->readAllStandardError().toStdString();
    }

    bool heard(const std::string& line) {
        m_calls += m_player->readAllStandardOutput().toStdString();
        return m_calls.find(line + "\n") != std::string::npos;
    }

    void TearDown() override {
        if (m_player) {
            m_player->kill();
            m_player->waitForFinished(5000);
        }
        TerminalReturn::TearDown();
    }

    std::unique_ptr<QProcess> m_player;
    std::string m_calls;
};

TEST_P(TerminalInFront, atTheAgentsWindowTheMediaPausesAtOnceElseTheCountdownLeadsThere) {
    platform::PreferenceStore().setText("dailyMediaMode", "播客");
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const auto terminal = startTerminal();
    ASSERT_TRUE(terminal) << "the terminal showed no window";
    ASSERT_TRUE(agentReached("working")) << log();
    switch (GetParam().front) {
    case Front::otherProgram: ASSERT_TRUE(m_desktop.showOtherWindow()); break;
    case Front::agentsWindow: ASSERT_TRUE(m_desktop.activate(*terminal)); break;
    case Front::terminalsOtherWindow: ASSERT_TRUE(m_desktop.activate(*m_otherKittyWindow)); break;
    }
    const auto front = m_desktop.activeWindow();
    // The program sees the agent work (and where its window is) before the turn ends, as a
    // person's prompt takes a moment.
    eventually([&] { log(); return false; }, 1500ms);

    std::ofstream(m_agentFolder / "stop");
    ASSERT_TRUE(agentReached("stopped")) << log();
    const auto ended = std::chrono::steady_clock::now();

    // Which of the terminal's windows shows the session is known unless the terminal left it out.
    const bool windowKnown = GetParam().terminal != Terminal::kittyTwoWindowsUnnamed;
    if (GetParam().front == Front::agentsWindow && windowKnown) {
        const bool paused = eventually([&] { log(); return heard("Pause"); }, 1s);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
        EXPECT_TRUE(paused) << m_calls << log();
        if (paused) std::cout << GetParam().name << ": paused " << waited.count() << " ms after the turn ended\n";
        eventually([&] { log(); return false; }, 1500ms);
        EXPECT_EQ(log().find("显示工作交接提醒"), std::string::npos) << "the banner was shown\n" << log();
        EXPECT_TRUE(m_notifications->shown.isEmpty()) << m_notifications->shown.join('\n').toStdString();
        EXPECT_EQ(m_desktop.activeWindow(), front) << "nothing moves";
        return;
    }
    // Elsewhere, also in another window of the very terminal process, or where the session's window
    // is not known: the countdown runs first.
    EXPECT_FALSE(eventually([&] { log(); return heard("Pause"); }, 3s)) << "paused before the countdown ended\n" << log();
    EXPECT_NE(log().find("显示工作交接提醒"), std::string::npos) << "no banner\n" << log();
    EXPECT_TRUE(eventually([&] { log(); return heard("Pause"); }, kCountdownAndASecond)) << m_calls << log();
    // Then the way back: the agent's window, or a note where to go when none is known.
    const auto told = [&] {
        return std::any_of(m_notifications->shown.begin(), m_notifications->shown.end(), [](const QString& shown) {
            return shown.contains(QStringLiteral("手动前往")) || shown.contains(QStringLiteral("yourself"));
        });
    };
    if (windowKnown) {
        EXPECT_TRUE(eventually([&] { log(); return m_desktop.activeWindow() == *terminal; }, 3s))
            << "active: " << m_desktop.activeWindow().value_or(0) << " agent's: " << *terminal << "\n" << log();
        EXPECT_FALSE(told()) << m_notifications->shown.join('\n').toStdString();
    } else {
        EXPECT_TRUE(eventually([&] { log(); return told(); }, 3s)) << "not told where to go\n" << log();
        EXPECT_EQ(m_desktop.activeWindow(), front) << "no window of the terminal is raised at a guess";
    }
    std::cout << GetParam().name << ": " << (windowKnown ? "taken to the agent's window" : "told where to go") << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalInFront,
    ::testing::Values(ReturnCase{"kittyInFront", Terminal::kitty, Front::agentsWindow},
                      ReturnCase{"tmuxInKittyInFront", Terminal::tmuxInKitty, Front::agentsWindow},
                      ReturnCase{"kittyTwoWindowsInFront", Terminal::kittyTwoWindows, Front::agentsWindow},
                      ReturnCase{"kittyElsewhere", Terminal::kitty, Front::otherProgram},
                      ReturnCase{"tmuxInKittyElsewhere", Terminal::tmuxInKitty, Front::otherProgram},
                      ReturnCase{"kittyTwoWindowsOtherWindow", Terminal::kittyTwoWindows, Front::terminalsOtherWindow},
                      // Not even the session's own window counts, nor is any raised, when it is unknown.
                      ReturnCase{"kittyTwoWindowsUnnamedInFront", Terminal::kittyTwoWindowsUnnamed, Front::agentsWindow},
                      ReturnCase{"kittyTwoWindowsUnnamedOtherWindow", Terminal::kittyTwoWindowsUnnamed,
                                 Front::terminalsOtherWindow}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin::testing
