// Music mode with the agent's terminal in front, as a user has it: the controller takes mpv's steady
// tone over on a private headless PipeWire (its speakers a null sink, measured at the monitor), on a
// private X server with openbox; an agent stand-in runs Claude Code's installed hook commands in a
// real kitty (or in tmux inside kitty) and works. With the agent's window in front the music is left
// as it is (within 2 dB of mpv alone); with another terminal's window in front it recedes; back at
// the agent's window it returns. The diagnostics name the agent's terminal device while it is in front.
#include "tests/app/controller/SoundStage.h"

#include "app/interface/DiagnosticsPage.h"
#include "app/support/ReceiverToken.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>

// Xlib's macros clash with the headers above: the X server's header comes last.
#include "tests/app/shell/PrivateXServer.h"

#include <X11/Xatom.h>

namespace quorvin::testing {
namespace {

using Json = nlohmann::json;
using controller::AudioController;

constexpr double kToneAmplitude = 0.5;

double decibels(double level, double reference) { return 20.0 * std::log10(std::max(level, 1e-9) / reference); }

enum class Terminal { kitty, tmuxInKitty };

struct FrontCase {
    const char* name;
    Terminal terminal;
    friend void PrintTo(const FrontCase& given, std::ostream* out) { *out << given.name; }
};

class TerminalInFrontMusic : public ::testing::TestWithParam<FrontCase> {
protected:
    void SetUp() override {
        for (const char* tool : {"openbox", "xdotool", "kitty", "tmux", "mpv"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_EQ(m_stage.graph.failure(), "");
        m_x = &desktop();
        ASSERT_TRUE(m_x->running()) << "Xvfb did not start";
        // The controller's desktop stand-ins read this process's display.
        ::setenv("DISPLAY", m_x->name().toLatin1().constData(), 1);
        ASSERT_TRUE(settleUntil([&] { return managed(); }, 10)) << "openbox did not take the screen";
    }

    // The desktop's stand-ins keep their connection to the display for the life of the process: the
    // X server outlives them (statics end in the reverse order of their making).
    static PrivateXServer& desktop() {
        static PrivateXServer x(1024, 768, QStringLiteral("openbox"), {});
        return x;
    }

    void TearDown() override {
        if (m_tmuxSocket) QProcess::execute(QStringLiteral("tmux"), {"-S", QString::fromStdString(*m_tmuxSocket), "kill-server"});
        for (auto* process : {m_agentTerminal.get(), m_otherTerminal.get()}) {
            if (process == nullptr || process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(5000);
        }
        if (m_mpv > 0) HeadlessPipeWire::stop(m_mpv);
    }

    // The window manager has taken the screen once it names itself on the root window.
    bool managed() const {
        Display* display = m_x->display();
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display, DefaultRootWindow(display),
                                              XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                              XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                           count == 1;
        if (data != nullptr) XFree(data);
        return found;
    }

    // The agent: a session start and a prompt through the installed hook commands, then it works
    // until the test ends; its terminal device goes to a file.
    void writeAgentStandIn() {
        m_agentFolder = m_stage.home / "agent";
        std::filesystem::create_directories(m_agentFolder);
        const auto settings = Json::parse(std::ifstream(m_installer->settingsPath()));
        std::string script = "cd '" + m_agentFolder.string() + "' || exit 1\ntty > tty.txt\n";
        for (const char* event : {"SessionStart", "UserPromptSubmit"}) {
            std::ofstream(m_agentFolder / (std::string(event) + ".cmd"))
                << settings["hooks"][event][0]["hooks"][0]["command"].get<std::string>();
            std::ofstream(m_agentFolder / (std::string(event) + ".json"))
                << Json{{"session_id", std::string("music-front-") + GetParam().name},
                        {"hook_event_name", event},
                        {"cwd", m_agentFolder.string()}}
                       .dump();
            script += std::string("sh -c \"$(cat ") + event + ".cmd)\" < " + event + ".json\n";
        }
        script += "touch working\nexec sleep 300\n";
        std::ofstream(m_agentFolder / "agent.sh") << script;
    }

    QProcessEnvironment terminalEnvironment(std::uint16_t port) const {
        auto environment = m_x->environment();
        for (const char* name : {"WAYLAND_DISPLAY", "TMUX", "TMUX_PANE", "KITTY_WINDOW_ID", "TERM_PROGRAM"})
            environment.remove(name);
        environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(port));
        // kitty draws with OpenGL: Mesa's software renderer stands in for a graphics card.
        environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        return environment;
    }

    std::vector<unsigned long> kittyWindows() const {
        std::vector<unsigned long> windows;
        for (const auto& line : m_x->xdotool({"search", "--onlyvisible", "--class", "kitty"}).split('\n', Qt::SkipEmptyParts))
            windows.push_back(line.toULong());
        return windows;
    }

    // Starts a kitty with a command; its window, once shown.
    std::optional<unsigned long> startKitty(std::unique_ptr<QProcess>& process, const QStringList& command,
                                            const QProcessEnvironment& environment) {
        const auto before = kittyWindows();
        process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral("kitty"), QStringList{"--config", "NONE"} + command);
        if (!process->waitForStarted(5000)) return std::nullopt;
        std::optional<unsigned long> window;
        settleUntil(
            [&] {
                for (const auto shown : kittyWindows())
                    if (std::find(before.begin(), before.end(), shown) == before.end()) window = shown;
                return window.has_value();
            },
            20);
        return window;
    }

    bool activate(unsigned long window) {
        return settleUntil(
            [&] {
                m_x->xdotool({"windowactivate", "--sync", QString::number(window)});
                return m_x->xdotool({"getactivewindow"}).toULong() == window;
            },
            10);
    }

    SoundStage m_stage;
    PrivateXServer* m_x = nullptr;
    std::optional<connections::ClaudeCodeHookInstaller> m_installer;
    std::filesystem::path m_agentFolder;
    std::optional<std::string> m_tmuxSocket;
    std::unique_ptr<QProcess> m_agentTerminal;
    std::unique_ptr<QProcess> m_otherTerminal;
    pid_t m_mpv = 0;
};

TEST_P(TerminalInFrontMusic, theWorkingAgentsWindowInFrontLeavesTheMusicAndAnotherTerminalLetsItRecede) {
    SinkMonitor monitor(HeadlessPipeWire::kSpeakers);
    ASSERT_TRUE(monitor.connected());
    m_mpv = m_stage.graph.spawn({"mpv", "--no-video", "--no-config", "--ao=pipewire", "--loop-file=inf",
                                 m_stage.graph.writeTone(440, kToneAmplitude, 300)},
                                "mpv.log");
    ASSERT_GT(m_mpv, 0);
    ASSERT_TRUE(monitor.waitLevel(kToneAmplitude / std::sqrt(2.0), 0.03)) << "mpv plays: " << monitor.rms();
    const double alone = monitor.rms();

    // The controller as the application makes it, with its real foreground monitor on this desktop.
    const auto token = support::receiverToken();
    ASSERT_TRUE(token);
    m_installer.emplace(connections::ClaudeCodeHookInstaller::Bundle{m_stage.stage() / "share/quorvin",
                                                                     m_stage.stage() / "libexec/quorvin"},
                        kTelemetryTestToken);
    m_installer->install();
    writeAgentStandIn();
    ASSERT_TRUE(m_stage.followMpv(m_mpv));
    auto deps = m_stage.soundDependencies();
    deps.makeForegroundMonitor = AudioController::Dependencies::production().makeForegroundMonitor;
    deps.receiverToken = [] { return support::receiverToken(); };
    // The hook stamps events with the real time, which the order gate compares with its own.
    deps.wallClock = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    AudioController controller(true, false, true, std::move(deps));
    controller.setAssistanceEnabled(true);
    ASSERT_TRUE(controller.musicModeEnabled());
    ASSERT_TRUE(settleUntil([&] { return controller.externalSource() && controller.hasVerifiedExternalAudio(); }, 20))
        << controller.automaticSourceStatus().toStdString() << " · " << m_stage.logText();
    ASSERT_TRUE(settleUntil([&] { return controller.bridgeIsListening(); }, 20));

    // Another terminal, then the agent's.
    const auto environment = terminalEnvironment(controller.eventBridgePort());
    const auto other = startKitty(m_otherTerminal, {"sleep", "300"}, environment);
    ASSERT_TRUE(other) << "the other terminal showed no window";
    const QString agent = QString::fromStdString((m_agentFolder / "agent.sh").string());
    std::optional<unsigned long> agentsWindow;
    if (GetParam().terminal == Terminal::kitty) {
        agentsWindow = startKitty(m_agentTerminal, {"sh", agent}, environment);
    } else {
        m_tmuxSocket = (m_agentFolder / "tmux.sock").string();
        agentsWindow = startKitty(m_agentTerminal,
                                  {"tmux", "-S", QString::fromStdString(*m_tmuxSocket), "-f", "/dev/null", "new-session", "sh " + agent},
                                  environment);
    }
    ASSERT_TRUE(agentsWindow) << "the agent's terminal showed no window";
    ASSERT_TRUE(settleUntil([&] { return std::filesystem::exists(m_agentFolder / "working"); }, 20)) << m_stage.logText();
    std::string device;
    std::getline(std::ifstream(m_agentFolder / "tty.txt"), device);
    ASSERT_TRUE(device.starts_with("/dev/pts/")) << device;
    ASSERT_TRUE(settleUntil(
        [&] {
            for (const auto& [id, session] : controller.sessionRegistry().sessions())
                if (session.terminalSurfaceId == device && session.workflowState == activity::WorkflowState::aiWorking)
                    return true;
            return false;
        },
        10))
        << "the session works in its terminal: " << controller.lastCodexEventDescription().toStdString();

    const auto within2dB = [&] { return std::abs(decibels(monitor.rms(), alone)) <= 2.0; };
    // The music in the background is 4.5 dB lower (its low-pass leaves a 440 Hz tone alone).
    const auto receded = [&] { return decibels(monitor.rms(), alone) < -3.0; };
    // Stays so for a while (the music's changes glide).
    const auto holds = [&](const std::function<bool()>& condition) {
        if (!settleUntil(condition, 15)) return false;
        return !settleUntil([&] { return !condition(); }, 2);
    };
    const auto diagnostics = [&] {
        return interface::terminalProbeBlock(controller.focusedTerminalSurfaceID().isEmpty()
                                                 ? std::nullopt
                                                 : std::optional(controller.focusedTerminalSurfaceID().toStdString()),
                                             controller.registeredTerminalSurfaceIDs(),
                                             controller.foregroundProbeDiagnostic().toStdString(), {})
            .text;
    };
    const auto state = [&] {
        return "level " + std::to_string(decibels(monitor.rms(), alone)) + " dB; " + diagnostics() + "; " +
               controller.foregroundSessionDescription() + "\n" + m_stage.logText();
    };

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "again");
        ASSERT_TRUE(activate(*other));
        EXPECT_TRUE(holds(receded)) << "another terminal in front: " << state();
        EXPECT_TRUE(controller.focusedTerminalSurfaceID().isEmpty()) << state();

        ASSERT_TRUE(activate(*agentsWindow));
        EXPECT_TRUE(holds(within2dB)) << "the working agent in front: " << state();
        EXPECT_EQ(controller.focusedTerminalSurfaceID().toStdString(), device) << state();
        EXPECT_NE(diagnostics().find("诊断 · 前台终端：" + device), std::string::npos) << diagnostics();
        EXPECT_NE(controller.foregroundProbeDiagnostic().toStdString().find(device), std::string::npos);
        EXPECT_EQ(controller.snapshotDescription(), "当前 AI 正在工作，保留音乐原貌。");
    }
    std::cout << GetParam().name << ": agent in front " << decibels(monitor.rms(), alone) << " dB from mpv alone\n";

    controller.setAssistanceEnabled(false);
    EXPECT_TRUE(settleUntil([&] { return !controller.externalSource().has_value(); }, 10));
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalInFrontMusic,
                         ::testing::Values(FrontCase{"kitty", Terminal::kitty}, FrontCase{"tmuxInKitty", Terminal::tmuxInKitty}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin::testing
