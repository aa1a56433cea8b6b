// Quorvin on a desktop of its own: the staged program on a private X server (Xvfb) with a system
// tray (trayer's XEmbed tray), a private D-Bus and a temporary home, driven by real pointer clicks
// (xdotool). A new user's first start shows the guide; choosing Claude Code in it writes the hooks
// into ~/.claude/settings.json; the tray icon opens the daily menu, and its settings button the
// settings window. A stand-in desktop portal on the same bus switches the desktop's dark preference
// while the program runs. Each case runs in both languages on a desktop at a device pixel ratio of 1
// and of 2 (a larger screen and a thicker tray, the program at QT_SCALE_FACTOR=2): the windows keep
// their logical sizes and places. Every step is saved as a screenshot under
// build/screenshots/desktop/, and any QML warning the program prints fails the test.
#include "app/platform/PreferenceStore.h"
#include "tests/app/shell/StagedProgramSupport.h"
#include "tests/app/shell/VirtualDesktop.h"
#include "tests/common/BuildTree.h"
#include "tests/common/FakeDesktopPortal.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/TemporaryHome.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace quorvin::testing {
namespace {

using namespace std::chrono_literals;

const QString kProgram = QString::fromStdString((quorvin::testing::stageRoot() / "bin/Quorvin").string());
const QString kScreenshots = QString::fromStdString((quorvin::testing::buildRoot() / "screenshots/desktop/").string());

QCoreApplication& application() { return stagedProgramTestApplication(); }

// Where the views put what the test presses, from the layout the guide and the menu are given, in
// logical pixels.
constexpr QPoint kClaudeCodeCard{230, 329};   // the third of the four 70-point tool cards, 460 wide
constexpr QPoint kSettingsButton{50, 37};     // the menu's footer: from its left and bottom edges
constexpr int kSkipBelowStartButton = 44;     // the welcome page's skip link under its start button
const QColor kAccent(207, 117, 61);

// The centre of the area the colour fills in runs of at least that width: a filled button.
std::optional<QPoint> filledButton(const QImage& picture, const QColor& colour, int minimumWidth) {
    std::optional<QRect> button;
    for (int y = 0; y < picture.height(); ++y) {
        int run = 0;
        for (int x = 0; x <= picture.width(); ++x) {
            if (x < picture.width() && picture.pixelColor(x, y) == colour) {
                ++run;
                continue;
            }
            if (run >= minimumWidth) {
                const QRect line(x - run, y, run, 1);
                button = button ? button->united(line) : line;
            }
            run = 0;
        }
    }
    if (!button) return std::nullopt;
    return button->center();
}

// What the program must never print: QML errors and warnings of any kind.
const QRegularExpression kQmlWarning(QStringLiteral(
    R"((^|\n)qml:|TypeError|ReferenceError|Unable to assign|[Bb]inding loop|\.qml:\d+(:\d+)?: )"));

class QuorvinDesktop : public ::testing::TestWithParam<std::tuple<std::string, DesktopScale>> {
protected:
    static const char* language() { return std::get<0>(GetParam()).c_str(); }
    int d(double logical) const { return m_desktop.device(logical); }
    QPoint d(QPoint logical) const { return QPoint(d(logical.x()), d(logical.y())); }
    QSize d(QSize logical) const { return QSize(d(logical.width()), d(logical.height())); }

    // A window the program opens in the middle of the screen's work area (here the whole screen:
    // the tray reserves no room), within rounding.
    void expectCentred(const QRect& frame) const {
        const QPoint offset = frame.center() - m_desktop.screen().center();
        EXPECT_LE(std::abs(offset.x()), d(2)) << "centred across the screen";
        EXPECT_LE(std::abs(offset.y()), d(2)) << "centred down the screen";
    }

    void SetUp() override {
        application();
        for (const char* tool : {"xdotool", "trayer", "claude"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(m_desktop.running()) << "Xvfb did not start";
        m_desktop.startTray(VirtualDesktop::kLightPanel);
        ASSERT_TRUE(eventually([&] { return m_desktop.trayReady(); }, 10s)) << "trayer did not take the tray";

        const auto bus = QString::fromStdString(m_bus.address());
        m_environment = m_desktop.sessionEnvironment(m_home.path().string(), bus);
        m_environment.insert("XDG_SESSION_TYPE", "x11");
        m_environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(freePort()));
        // The language is the user's stored choice; nothing else says the user was here before.
        platform::PreferenceStore().setText("appLanguage", language());
        QDir().mkpath(kScreenshots);
    }

    void TearDown() override {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(5000);
        }
    }

    void startProgram() {
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(m_environment);
        m_program->start(kProgram, {});
        ASSERT_TRUE(m_program->waitForStarted(5000));
    }

    std::string log() {
        if (m_program) m_log += m_program->readAllStandardError().toStdString();
        return m_log;
    }

    bool logged(const char* text) { return log().find(text) != std::string::npos; }

    // The one window whose name matches, read once: a window can be mapped twice for a moment, so
    // finding it and reading it again may not agree.
    std::optional<VirtualDesktop::ShownWindow> onlyWindow(const QString& pattern, std::chrono::milliseconds within = 10s) {
        std::optional<VirtualDesktop::ShownWindow> found;
        eventually([&] {
            log();
            found = m_desktop.window(pattern);
            return found.has_value();
        }, within);
        return found;
    }

    // Waits until the window has drawn its first frame (X shows black where nothing was drawn).
    bool painted(const QRect& frame) {
        return eventually([&] {
            log();
            const QImage shown = m_desktop.screenshot(frame);
            return !shown.isNull() && shown.pixelColor(8, 8) != QColor(Qt::black) &&
                   shown.pixelColor(shown.width() / 2, shown.height() - 8) != QColor(Qt::black);
        }, 10s);
    }

    // Saves a window's part of the screen as <step>-<language>-<scale>.png.
    void save(const char* step, const QRect& frame) {
        const QString file = kScreenshots + QStringLiteral("%1-%2-%3.png")
                                                .arg(QLatin1String(step), language(), std::get<1>(GetParam()).name);
        EXPECT_TRUE(m_desktop.screenshot(frame).save(file)) << file.toStdString();
    }

    // Lets the views settle (page fades, resizes) while the program's output is still read.
    void settle(std::chrono::milliseconds duration = 600ms) {
        eventually([&] {
            log();
            return false;
        }, duration);
    }

    // The skip link under the welcome page's start button: the guide's connection stage, 460 points
    // wide, once it shows; none without a start button or a connection stage.
    std::optional<VirtualDesktop::ShownWindow> skipToConnection(const QString& guideTitle,
                                                                const VirtualDesktop::ShownWindow& guide) {
        const auto start = filledButton(m_desktop.screenshot(guide.frame), kAccent, d(100));
        if (!start) return std::nullopt;
        m_desktop.click(guide.frame.topLeft() + *start + QPoint(0, d(kSkipBelowStartButton)));
        if (!eventually([&] {
                const auto shown = m_desktop.window(guideTitle);
                return shown && shown->frame.width() == d(460);
            }, 10s))
            return std::nullopt;
        settle();
        return onlyWindow(guideTitle);
    }

    // The tray icon, docked at the top right, once it is there.
    std::optional<QRect> trayIcon() {
        std::optional<QRect> tray;
        eventually([&] {
            tray = m_desktop.trayFrame();
            return tray && tray->width() >= d(16);
        }, 10s);
        return tray && tray->width() >= d(16) ? tray : std::nullopt;
    }

    nlohmann::json claudeHooks() const {
        std::ifstream file(m_home / ".claude/settings.json");
        if (!file) return nullptr;
        const auto settings = nlohmann::json::parse(file, nullptr, false);
        return settings.is_object() && settings.contains("hooks") ? settings["hooks"] : nlohmann::json();
    }

    TemporaryHome m_home;
    PrivateSessionBus m_bus;
    VirtualDesktop m_desktop{std::get<1>(GetParam())};
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_program;
    std::string m_log;
};

TEST_P(QuorvinDesktop, theGuideConnectsClaudeCodeAndTheTrayOpensTheMenuAndTheSettings) {
    startProgram();

    // A new user's first start shows the guide.
    const QString guideTitle = QStringLiteral("^Quorvin · ");
    auto guide = onlyWindow(guideTitle, 20s);
    ASSERT_TRUE(guide) << log();
    EXPECT_EQ(guide->frame.size(), d(QSize(760, 540))) << guide->name.toStdString();
    expectCentred(guide->frame);
    ASSERT_TRUE(painted(guide->frame)) << log();
    settle();
    save("guide-welcome", guide->frame);

    // The skip link under the start button leads to the connection stage, 460 points wide.
    const auto connection = skipToConnection(guideTitle, *guide);
    ASSERT_TRUE(connection) << "no way from the welcome page to the connection stage\n" << log();
    guide = connection;
    save("guide-connection", guide->frame);

    // The Claude Code card connects Claude Code: its hooks are in this home's settings.
    ASSERT_TRUE(claudeHooks().is_null()) << "nothing was connected before";
    m_desktop.click(guide->frame.topLeft() + d(kClaudeCodeCard));
    ASSERT_TRUE(eventually([&] { return claudeHooks().is_object(); }, 10s)) << log();
    const auto hooks = claudeHooks();
    for (const char* event : {"SessionStart", "UserPromptSubmit", "Stop"}) {
        ASSERT_TRUE(hooks.contains(event)) << event << "\n" << hooks.dump(2);
        const auto command = hooks[event][0]["hooks"][0].value("command", "");
        EXPECT_NE(command.find(m_home.path().string()), std::string::npos) << "the hook script lies in this home: " << command;
    }
    settle();
    guide = onlyWindow(guideTitle);
    ASSERT_TRUE(guide) << log();
    save("guide-claude-code", guide->frame);

    // The tray icon, docked in the tray at the top right, opens the daily menu next to it.
    const QString menuTitle = QStringLiteral("^Quorvin$");
    const auto tray = trayIcon();
    ASSERT_TRUE(tray) << "the icon is not in the tray\n" << log();
    save("tray", tray->adjusted(-d(8), 0, 0, d(4)));
    m_desktop.click(tray->center());
    ASSERT_TRUE(eventually([&] { return log(), m_desktop.windows(menuTitle).size() == 1; }, 10s)) << log();
    settle();
    const auto menu = onlyWindow(menuTitle);
    ASSERT_TRUE(menu) << log();
    EXPECT_GT(menu->frame.top(), tray->bottom()) << "the menu opens below the tray";
    EXPECT_LE(menu->frame.top(), tray->bottom() + d(20)) << "the menu opens at the tray";
    ASSERT_TRUE(painted(menu->frame)) << log();
    settle();
    save("menu", menu->frame);

    // Its settings button opens the settings window.
    m_desktop.click(menu->frame.topLeft() + QPoint(d(kSettingsButton.x()), menu->frame.height() - d(kSettingsButton.y())));
    ASSERT_TRUE(eventually([&] { return logged("settings window shown"); }, 10s)) << log();
    std::optional<VirtualDesktop::ShownWindow> settings;
    ASSERT_TRUE(eventually([&] {
        for (const auto& window : m_desktop.windows(menuTitle))
            if (window.frame != menu->frame) settings = window;
        return settings.has_value();
    }, 10s)) << log();
    ASSERT_TRUE(painted(settings->frame)) << log();
    EXPECT_TRUE(m_desktop.screen().contains(settings->frame)) << "wholly on the screen";
    settle();
    save("settings", settings->frame);

    m_program->terminate();
    ASSERT_TRUE(m_program->waitForFinished(15000)) << log();
    EXPECT_EQ(m_program->exitCode(), 0) << log();
    const auto output = QString::fromStdString(log());
    const auto warning = kQmlWarning.match(output);
    EXPECT_FALSE(warning.hasMatch()) << "the program printed a QML warning:\n" << log();
}

// The desktop's dark preference from a stand-in portal on the program's session bus, switched while
// the program runs: the open guide, its connection stage and the daily menu follow it at once.
TEST_P(QuorvinDesktop, followsTheDesktopsDarkPreferenceWhileItRuns) {
    FakeDesktopPortal portal(QString::fromStdString(m_bus.address()));
    portal.store(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(2u));
    ASSERT_TRUE(portal.serve());
    startProgram();
    const QColor light(0xf4, 0xf3, 0xf1), dark(0x1f, 0x1e, 0x1d);
    // The views' background, where nothing else is drawn: the window's top left corner.
    const auto shows = [&](const QRect& frame, const QColor& background) {
        return eventually([&] { return log(), m_desktop.screenshot(frame).pixelColor(4, 4) == background; }, 10s);
    };

    const QString guideTitle = QStringLiteral("^Quorvin · ");
    auto guide = onlyWindow(guideTitle, 20s);
    ASSERT_TRUE(guide) << log();
    ASSERT_TRUE(painted(guide->frame)) << log();
    EXPECT_TRUE(shows(guide->frame, light)) << "a light preference";
    portal.setColorScheme(1);
    ASSERT_TRUE(shows(guide->frame, dark)) << "the open guide did not turn dark\n" << log();
    settle();
    save("dark-guide-welcome", guide->frame);

    const auto connection = skipToConnection(guideTitle, *guide);
    ASSERT_TRUE(connection) << "no way from the welcome page to the connection stage\n" << log();
    guide = connection;
    EXPECT_EQ(guide->frame.size(), d(QSize(460, 540)));
    EXPECT_TRUE(shows(guide->frame, dark));
    save("dark-guide-connection", guide->frame);

    const QString menuTitle = QStringLiteral("^Quorvin$");
    const auto tray = trayIcon();
    ASSERT_TRUE(tray) << "the icon is not in the tray\n" << log();
    m_desktop.click(tray->center());
    ASSERT_TRUE(eventually([&] { return log(), m_desktop.windows(menuTitle).size() == 1; }, 10s)) << log();
    const auto menu = onlyWindow(menuTitle);
    ASSERT_TRUE(menu) << log();
    ASSERT_TRUE(painted(menu->frame)) << log();
    EXPECT_TRUE(shows(menu->frame, dark)) << "the menu opens dark";
    settle();
    save("dark-menu", menu->frame);
    portal.setColorScheme(0);
    EXPECT_TRUE(shows(menu->frame, light)) << "no preference turns the open menu light again\n" << log();

    m_program->terminate();
    ASSERT_TRUE(m_program->waitForFinished(15000)) << log();
    const auto warning = kQmlWarning.match(QString::fromStdString(log()));
    EXPECT_FALSE(warning.hasMatch()) << "the program printed a QML warning:\n" << log();
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndScales, QuorvinDesktop,
                         ::testing::Combine(::testing::Values(std::string("zh-Hans"), std::string("en")),
                                            ::testing::Values(kScaleOne, kScaleTwo)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == "zh-Hans" ? "chinese" : "english") + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quorvin::testing
