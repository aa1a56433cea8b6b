// Quorvin on a desktop of its own: the staged program on a private X server (Xvfb) with a system
// tray (trayer's XEmbed tray), a private D-Bus and a temporary home, driven by real pointer clicks
// (xdotool). A new user's first start shows the guide; choosing Claude Code in it writes the hooks
// into ~/.claude/settings.json; the tray icon opens the daily menu, and its settings button the
// settings window. A stand-in desktop portal on the same bus switches the desktop's dark preference
// while the program runs. Every step is saved as a screenshot under build/screenshots/desktop/, and
// any QML warning the program prints fails the test.
#include "app/platform/PreferenceStore.h"
#include "tests/app/shell/StagedProgramSupport.h"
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

// Xlib's macros (None, Bool, Status) would clash with the headers above, so it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvin::testing {
namespace {

using namespace std::chrono_literals;

const QString kProgram = QString::fromStdString((quorvin::testing::stageRoot() / "bin/Quorvin").string());
const QString kScreenshots = QString::fromStdString((quorvin::testing::buildRoot() / "screenshots/desktop/").string());
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

QCoreApplication& application() { return stagedProgramTestApplication(); }

// Where the views put what the test presses, from the layout the guide and the menu are given.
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

// An X server of the test's own with a system tray at the top right of its screen.
class VirtualDesktop {
public:
    VirtualDesktop() {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({"-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                               QStringLiteral("%1x%2x24").arg(kScreenWidth).arg(kScreenHeight)});
        m_server.start();
        if (!m_server.waitForStarted(5000)) return;
        QByteArray number;
        while (!number.contains('\n') && m_server.waitForReadyRead(10000)) number += m_server.readAllStandardOutput();
        if (number.trimmed().isEmpty()) return;
        m_name = ":" + QString::fromLatin1(number.trimmed());
        m_display = XOpenDisplay(m_name.toLatin1().constData());
        if (m_display == nullptr) return;

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_name);
        m_tray.setProcessEnvironment(environment);
        m_tray.setProgram(QStringLiteral("trayer"));
        m_tray.setArguments({"--edge", "top", "--align", "right", "--widthtype", "request", "--heighttype", "pixel",
                             "--height", "28", "--SetDockType", "true", "--SetPartialStrut", "false",
                             "--transparent", "false", "--tint", "0xffffff"});
        m_tray.start();
        m_tray.waitForStarted(5000);
    }
    ~VirtualDesktop() {
        // Our own connection goes first: Xlib ends the process when its server vanishes under it.
        if (m_display != nullptr) XCloseDisplay(m_display);
        for (QProcess* process : {&m_tray, &m_server}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(3000)) process->kill();
            process->waitForFinished(3000);
        }
    }
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    bool running() const { return m_display != nullptr; }
    const QString& name() const { return m_name; }

    // The tray is there once it owns the XEmbed tray selection of the screen.
    bool trayReady() const {
        const Atom selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
        return XGetSelectionOwner(m_display, selection) != 0;
    }

    // xdotool on this display; its standard output, trimmed.
    QString xdotool(const QStringList& arguments) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_name);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xdotool"), arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // The visible windows whose name matches the pattern, with their frames on the screen; the
    // program's small helper windows do not count.
    struct ShownWindow {
        QString id;
        QString name;
        QRect frame;
    };
    std::vector<ShownWindow> windows(const QString& pattern) const {
        std::vector<ShownWindow> found;
        const auto ids = xdotool({"search", "--onlyvisible", "--name", pattern});
        for (const auto& id : ids.split('\n', Qt::SkipEmptyParts)) {
            const ShownWindow window{id, xdotool({"getwindowname", id}), frameOf(id)};
            if (window.frame.width() >= 100 && window.frame.height() >= 100) found.push_back(window);
        }
        return found;
    }
    QRect frameOf(const QString& id) const {
        int x = 0, y = 0, width = 0, height = 0;
        for (const auto& line : xdotool({"getwindowgeometry", "--shell", id}).split('\n')) {
            const auto value = line.section('=', 1).toInt();
            if (line.startsWith("X=")) x = value;
            else if (line.startsWith("Y=")) y = value;
            else if (line.startsWith("WIDTH=")) width = value;
            else if (line.startsWith("HEIGHT=")) height = value;
        }
        return QRect(x, y, width, height);
    }
    std::optional<ShownWindow> window(const QString& pattern) const {
        const auto found = windows(pattern);
        if (found.size() != 1) return std::nullopt;
        return found.front();
    }

    // The tray's panel: as wide as the icons docked in it, so with one icon, that icon.
    std::optional<QRect> trayFrame() const {
        const auto id = xdotool({"search", "--classname", "panel"}).section('\n', 0, 0);
        if (id.isEmpty()) return std::nullopt;
        return frameOf(id);
    }

    // A real click of the first button at a point of the screen.
    void click(QPoint at) const {
        xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }

    // What the screen shows now, or a part of it.
    QImage screenshot(const QRect& part = QRect(0, 0, kScreenWidth, kScreenHeight)) const {
        const QRect area = part.intersected(QRect(0, 0, kScreenWidth, kScreenHeight));
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(),
                                  unsigned(area.width()), unsigned(area.height()), AllPlanes, ZPixmap);
        if (image == nullptr) return {};
        QImage picture(area.size(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < area.width(); ++x) row[x] = 0xff000000u | (XGetPixel(image, x, y) & 0xffffffu);
        }
        XDestroyImage(image);
        return picture;
    }

private:
    QProcess m_server;
    QProcess m_tray;
    QString m_name;
    Display* m_display = nullptr;
};

class QuorvinDesktop : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        application();
        for (const char* tool : {"xdotool", "trayer", "claude"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(m_desktop.running()) << "Xvfb did not start";
        ASSERT_TRUE(eventually([&] { return m_desktop.trayReady(); }, 10s)) << "trayer did not take the tray";

        const auto bus = QString::fromStdString(m_bus.address());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("HOME", QString::fromStdString(m_home.path()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                 "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND"})
            m_environment.remove(name);
        m_environment.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        m_environment.insert("DBUS_SYSTEM_BUS_ADDRESS", bus);
        m_environment.insert("DISPLAY", m_desktop.name());
        m_environment.insert("XDG_SESSION_TYPE", "x11");
        m_environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(freePort()));
        // The language is the user's stored choice; nothing else says the user was here before.
        platform::PreferenceStore().setText("appLanguage", GetParam());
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

    // Waits until the window has drawn its first frame (X shows black where nothing was drawn).
    bool painted(const QRect& frame) {
        return eventually([&] {
            log();
            const QImage shown = m_desktop.screenshot(frame);
            return !shown.isNull() && shown.pixelColor(8, 8) != QColor(Qt::black) &&
                   shown.pixelColor(shown.width() / 2, shown.height() - 8) != QColor(Qt::black);
        }, 10s);
    }

    // Saves a window's part of the screen as <step>-<language>.png.
    void save(const char* step, const QRect& frame) {
        const QString file = kScreenshots + QStringLiteral("%1-%2.png").arg(QLatin1String(step), GetParam());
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
        const auto start = filledButton(m_desktop.screenshot(guide.frame), kAccent, 100);
        if (!start) return std::nullopt;
        m_desktop.click(guide.frame.topLeft() + *start + QPoint(0, kSkipBelowStartButton));
        if (!eventually([&] {
                const auto shown = m_desktop.window(guideTitle);
                return shown && shown->frame.width() == 460;
            }, 10s))
            return std::nullopt;
        settle();
        return m_desktop.window(guideTitle);
    }

    // The tray icon, docked at the top right, once it is there.
    std::optional<QRect> trayIcon() {
        std::optional<QRect> tray;
        eventually([&] {
            tray = m_desktop.trayFrame();
            return tray && tray->width() >= 16;
        }, 10s);
        return tray && tray->width() >= 16 ? tray : std::nullopt;
    }

    nlohmann::json claudeHooks() const {
        std::ifstream file(m_home / ".claude/settings.json");
        if (!file) return nullptr;
        const auto settings = nlohmann::json::parse(file, nullptr, false);
        return settings.is_object() && settings.contains("hooks") ? settings["hooks"] : nlohmann::json();
    }

    TemporaryHome m_home;
    PrivateSessionBus m_bus;
    VirtualDesktop m_desktop;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_program;
    std::string m_log;
};

TEST_P(QuorvinDesktop, theGuideConnectsClaudeCodeAndTheTrayOpensTheMenuAndTheSettings) {
    startProgram();

    // A new user's first start shows the guide.
    const QString guideTitle = QStringLiteral("^Quorvin · ");
    ASSERT_TRUE(eventually([&] { return log(), m_desktop.window(guideTitle).has_value(); }, 20s)) << log();
    auto guide = *m_desktop.window(guideTitle);
    EXPECT_EQ(guide.frame.size(), QSize(760, 540)) << guide.name.toStdString();
    ASSERT_TRUE(painted(guide.frame)) << log();
    settle();
    save("guide-welcome", guide.frame);

    // The skip link under the start button leads to the connection stage, 460 points wide.
    const auto connection = skipToConnection(guideTitle, guide);
    ASSERT_TRUE(connection) << "no way from the welcome page to the connection stage\n" << log();
    guide = *connection;
    save("guide-connection", guide.frame);

    // The Claude Code card connects Claude Code: its hooks are in this home's settings.
    ASSERT_TRUE(claudeHooks().is_null()) << "nothing was connected before";
    m_desktop.click(guide.frame.topLeft() + kClaudeCodeCard);
    ASSERT_TRUE(eventually([&] { return claudeHooks().is_object(); }, 10s)) << log();
    const auto hooks = claudeHooks();
    for (const char* event : {"SessionStart", "UserPromptSubmit", "Stop"}) {
        ASSERT_TRUE(hooks.contains(event)) << event << "\n" << hooks.dump(2);
        const auto command = hooks[event][0]["hooks"][0].value("command", "");
        EXPECT_NE(command.find(m_home.path().string()), std::string::npos) << "the hook script lies in this home: " << command;
    }
    settle();
    guide = *m_desktop.window(guideTitle);
    save("guide-claude-code", guide.frame);

    // The tray icon, docked in the tray at the top right, opens the daily menu next to it.
    const QString menuTitle = QStringLiteral("^Quorvin$");
    const auto tray = trayIcon();
    ASSERT_TRUE(tray) << "the icon is not in the tray\n" << log();
    save("tray", tray->adjusted(-8, 0, 0, 4));
    m_desktop.click(tray->center());
    ASSERT_TRUE(eventually([&] { return log(), m_desktop.windows(menuTitle).size() == 1; }, 10s)) << log();
    settle();
    const auto menu = *m_desktop.window(menuTitle);
    EXPECT_LE(menu.frame.top(), tray->bottom() + 20) << "the menu opens at the tray";
    ASSERT_TRUE(painted(menu.frame)) << log();
    settle();
    save("menu", menu.frame);

    // Its settings button opens the settings window.
    m_desktop.click(menu.frame.topLeft() + QPoint(kSettingsButton.x(), menu.frame.height() - kSettingsButton.y()));
    ASSERT_TRUE(eventually([&] { return logged("settings window shown"); }, 10s)) << log();
    std::optional<VirtualDesktop::ShownWindow> settings;
    ASSERT_TRUE(eventually([&] {
        for (const auto& window : m_desktop.windows(menuTitle))
            if (window.frame != menu.frame) settings = window;
        return settings.has_value();
    }, 10s)) << log();
    ASSERT_TRUE(painted(settings->frame)) << log();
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
    ASSERT_TRUE(eventually([&] { return log(), m_desktop.window(guideTitle).has_value(); }, 20s)) << log();
    auto guide = *m_desktop.window(guideTitle);
    ASSERT_TRUE(painted(guide.frame)) << log();
    EXPECT_TRUE(shows(guide.frame, light)) << "a light preference";
    portal.setColorScheme(1);
    ASSERT_TRUE(shows(guide.frame, dark)) << "the open guide did not turn dark\n" << log();
    settle();
    save("dark-guide-welcome", guide.frame);

    const auto connection = skipToConnection(guideTitle, guide);
    ASSERT_TRUE(connection) << "no way from the welcome page to the connection stage\n" << log();
    guide = *connection;
    EXPECT_EQ(guide.frame.size(), QSize(460, 540));
    EXPECT_TRUE(shows(guide.frame, dark));
    save("dark-guide-connection", guide.frame);

    const QString menuTitle = QStringLiteral("^Quorvin$");
    const auto tray = trayIcon();
    ASSERT_TRUE(tray) << "the icon is not in the tray\n" << log();
    m_desktop.click(tray->center());
    ASSERT_TRUE(eventually([&] { return log(), m_desktop.windows(menuTitle).size() == 1; }, 10s)) << log();
    const auto menu = *m_desktop.window(menuTitle);
    ASSERT_TRUE(painted(menu.frame)) << log();
    EXPECT_TRUE(shows(menu.frame, dark)) << "the menu opens dark";
    settle();
    save("dark-menu", menu.frame);
    portal.setColorScheme(0);
    EXPECT_TRUE(shows(menu.frame, light)) << "no preference turns the open menu light again\n" << log();

    m_program->terminate();
    ASSERT_TRUE(m_program->waitForFinished(15000)) << log();
    const auto warning = kQmlWarning.match(QString::fromStdString(log()));
    EXPECT_FALSE(warning.hasMatch()) << "the program printed a QML warning:\n" << log();
}

INSTANTIATE_TEST_SUITE_P(Languages, QuorvinDesktop, ::testing::Values("zh-Hans", "en"),
                         [](const auto& info) { return std::string(info.param[0] == 'z' ? "chinese" : "english"); });

}  // namespace
}  // namespace quorvin::testing
