// Quorvin as a screen reader and a keyboard meet it: the staged program on a private X server
// managed by openbox, with an XEmbed tray (trayer), the desktop's accessibility bus
// (at-spi-bus-launcher) and a stand-in desktop portal on a private session bus, and a temporary
// home. Its windows are read through AT-SPI, the interface screen readers use (python3-pyatspi,
// tests/app/shell/accessibility_reader.py), and worked with real keys (xdotool). On every page:
// what it says is in the accessibility tree, every control has a role and a name, Tab and
// Shift+Tab go through the controls in the tree's (reading) order, and Space or AT-SPI's action
// presses them, checked by what pressing does. The guide keeps its size when the window manager is
// asked to resize or maximise it, and Reduce Motion switched on at the portal while the program
// runs stops its resizing animations at once.
#include "app/platform/PreferenceStore.h"
#include "tests/app/shell/StagedProgramSupport.h"
#include "tests/app/shell/VirtualDesktop.h"
#include "tests/common/BuildTree.h"
#include "tests/common/FakeDesktopPortal.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/TemporaryHome.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvin::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const QString kProgram = QString::fromStdString((stageRoot() / "bin/Quorvin").string());
const QString kPython = QStringLiteral("/usr/bin/python3");  // the system's, which python3-pyatspi serves
const QString kReader = QString::fromStdString((sourceRoot() / "tests/app/shell/accessibility_reader.py").string());
const QString kBusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");

QCoreApplication& application() { return stagedProgramTestApplication(); }

// What the program must never print: QML errors and warnings of any kind.
const QRegularExpression kQmlWarning(QStringLiteral(
    R"((^|\n)qml:|TypeError|ReferenceError|Unable to assign|[Bb]inding loop|\.qml:\d+(:\d+)?: )"));

// The roles of the objects a user operates.
const std::set<std::string> kControlRoles{"push button", "toggle button", "check box", "radio button", "link",
                                          "combo box", "menu item", "check menu item", "radio menu item",
                                          "page tab", "slider", "spin button", "text", "entry"};

struct Accessible {
    std::string role;
    std::string name;
    std::string description;
    std::vector<std::string> states;
    std::vector<std::string> actions;
    std::string text;
    bool has(const char* state) const { return std::find(states.begin(), states.end(), state) != states.end(); }
    bool control() const { return kControlRoles.contains(role); }
    // What it says: its name, or the text a text object holds.
    bool says(const std::string& words) const {
        return name.find(words) != std::string::npos || text.find(words) != std::string::npos;
    }
};

std::string describe(const std::vector<Accessible>& objects) {
    std::string out;
    for (const auto& object : objects) {
        out += "  [" + object.role + "] \"" + object.name + "\"";
        for (const auto& state : object.states) out += " " + state;
        out += "\n";
    }
    return out;
}

// The AT-SPI reader, one request and one answer at a time.
class ScreenReader {
public:
    void start(const QProcessEnvironment& environment) {
        m_reader.setProcessEnvironment(environment);
        m_reader.start(kPython, {kReader, QStringLiteral("Quorvin")});
        m_reader.waitForStarted(5000);
    }
    ~ScreenReader() {
        m_reader.closeWriteChannel();
        if (!m_reader.waitForFinished(3000)) m_reader.kill();
        m_reader.waitForFinished(3000);
    }

    Json ask(const Json& request) {
        m_reader.write(QByteArray::fromStdString(request.dump() + "\n"));
        QByteArray line;
        eventually([&] {
            if (m_reader.canReadLine()) line = m_reader.readLine();
            return !line.isEmpty() || m_reader.state() == QProcess::NotRunning;
        }, 30s);
        if (line.isEmpty()) return Json{{"error", "no answer: " + m_reader.readAllStandardError().toStdString()}};
        return Json::parse(line.toStdString(), nullptr, false);
    }

    std::vector<std::string> windows() {
        const auto reply = ask({{"windows", true}});
        return reply.contains("windows") ? reply["windows"].get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    std::vector<Accessible> read(const std::string& window) {
        const auto reply = ask({{"read", window}});
        std::vector<Accessible> objects;
        if (!reply.contains("objects")) return objects;
        for (const auto& entry : reply["objects"])
            objects.push_back({entry.value("role", ""), entry.value("name", ""), entry.value("description", ""),
                               entry.value("states", std::vector<std::string>{}),
                               entry.value("actions", std::vector<std::string>{}), entry.value("text", "")});
        return objects;
    }

    // The name of the object with the keyboard focus; empty when none has it.
    std::string focused() {
        const auto reply = ask({{"focused", true}});
        return reply.contains("focused") && reply["focused"].is_object() ? reply["focused"].value("name", "") : "";
    }

    bool press(const std::string& window, const std::string& name) {
        const auto reply = ask({{"press", window}, {"name", name}});
        return reply.value("pressed", false);
    }

private:
    QProcess m_reader;
};

class QuorvinAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        for (const char* tool : {"xdotool", "trayer", "openbox", "claude"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        if (!QFileInfo(kBusLauncher).isExecutable()) GTEST_SKIP() << "at-spi2-core is not installed";
        QProcess probe;
        probe.start(kPython, {"-c", "import pyatspi"});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0) GTEST_SKIP() << "python3-pyatspi is not installed";

        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(m_desktop.running()) << "Xvfb did not start";
        ASSERT_TRUE(eventually([&] { return m_desktop.managed(); }, 10s)) << "openbox did not take the screen";
        m_desktop.startTray(VirtualDesktop::kLightPanel);
        ASSERT_TRUE(eventually([&] { return m_desktop.trayReady(); }, 10s)) << "trayer did not take the tray";
        ASSERT_TRUE(m_portal.serve());

        const auto bus = QString::fromStdString(m_bus.address());
        m_environment = m_desktop.sessionEnvironment(m_home.path().string(), bus);
        m_environment.insert("XDG_SESSION_TYPE", "x11");
        m_environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(freePort()));
        // The desktop's accessibility bus, switched on as a screen reader switches it on.
        m_accessibilityBus.setProcessEnvironment(m_environment);
        m_accessibilityBus.start(kBusLauncher, {"--launch-immediately", "--a11y=1", "--screen-reader=1"});
        ASSERT_TRUE(m_accessibilityBus.waitForStarted(5000));
        platform::PreferenceStore().setText("appLanguage", "en");
        m_reader.start(m_environment);
    }

    void TearDown() override {
        if (m_accessibilityBus.state() != QProcess::NotRunning) {
            m_accessibilityBus.terminate();
            if (!m_accessibilityBus.waitForFinished(3000)) m_accessibilityBus.kill();
        }
    }

    void startProgram() { ASSERT_TRUE(m_program.start(kProgram, m_environment)); }
    std::string log() { return m_program.log(); }

    void settle(std::chrono::milliseconds duration = 600ms) {
        eventually([&] {
            log();
            return false;
        }, duration);
    }

    // The program's window of that name, once the reader sees it.
    bool windowShown(const std::string& name, std::chrono::milliseconds within = 20s) {
        return eventually([&] {
            log();
            const auto shown = m_reader.windows();
            return std::find(shown.begin(), shown.end(), name) != shown.end();
        }, within);
    }

    // The window's objects once they say all of these words (views fade in and load lazily).
    std::vector<Accessible> readSaying(const std::string& window, const std::vector<std::string>& words) {
        std::vector<Accessible> objects;
        eventually([&] {
            log();
            objects = m_reader.read(window);
            return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                return std::any_of(objects.begin(), objects.end(), [&](const Accessible& o) { return o.says(w); });
            });
        }, 15s);
        return objects;
    }

    // What a page must give a screen reader: each of its texts, and a role and a name for each
    // control.
    void expectReadable(const std::string& page, const std::vector<Accessible>& objects,
                        const std::vector<std::string>& texts) {
        for (const auto& words : texts)
            EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [&](const Accessible& o) { return o.says(words); }))
                << page << ": \"" << words << "\" is not in the accessibility tree\n" << describe(objects);
        for (const auto& object : objects) {
            if (!object.control()) continue;
            EXPECT_FALSE(object.role.empty() || object.role == "unknown" || object.role == "filler")
                << page << ": a control without a role, named \"" << object.name << "\"";
            EXPECT_FALSE(object.name.empty()) << page << ": a " << object.role << " without a name\n" << describe(objects);
        }
    }

    // The names of the controls the keyboard should reach, in the tree's (reading) order.
    static std::vector<std::string> focusable(const std::vector<Accessible>& objects) {
        std::vector<std::string> names;
        for (const auto& object : objects)
            if (object.control() && object.has("focusable") && object.has("enabled")) names.push_back(object.name);
        return names;
    }

    // Types the key until the focus has gone round once; the names it visited, in order.
    std::vector<std::string> cycle(const char* key, std::size_t controls) {
        std::vector<std::string> visited;
        for (std::size_t i = 0; i < controls * 2 + 2; ++i) {
            m_desktop.xdotool({"key", "--clearmodifiers", QString::fromLatin1(key)});
            std::string name;
            eventually([&] { return !(name = m_reader.focused()).empty(); }, 3s);
            if (!visited.empty() && name == visited.front() && visited.size() >= controls) break;
            visited.push_back(name);
        }
        return visited;
    }

    // Tab goes through every control of the window in reading order and comes round; Shift+Tab the
    // other way. A page that changed meanwhile (a player that gave up, a list that filled) is read
    // and gone round again. Qt 6.4 reports a disabled control as enabled, so the controls the page
    // disables in the test's setting are named by the caller.
    void expectKeyboardOrder(const std::string& page, const std::string& window, const std::set<std::string>& disabled = {}) {
        const auto enabled = [&](std::vector<std::string> names) {
            std::erase_if(names, [&](const std::string& name) { return disabled.contains(name); });
            return names;
        };
        std::vector<std::string> expected;
        for (int attempt = 0; attempt < 3; ++attempt) {
            expected = enabled(focusable(m_reader.read(window)));
            cycle("Tab", expected.size());
            if (enabled(focusable(m_reader.read(window))) == expected) break;
        }
        expectKeyboardOrder(page, expected);
    }
    void expectKeyboardOrder(const std::string& page, const std::vector<std::string>& expected) {
        ASSERT_FALSE(expected.empty()) << page << ": nothing the keyboard can reach";
        // From wherever the focus is, to the first control.
        auto forward = cycle("Tab", expected.size());
        const auto start = std::find(forward.begin(), forward.end(), expected.front());
        ASSERT_NE(start, forward.end()) << page << ": Tab never reaches \"" << expected.front() << "\"";
        std::rotate(forward.begin(), start, forward.end());
        forward.resize(std::min(forward.size(), expected.size()));
        EXPECT_EQ(forward, expected) << page << ": Tab order";
        auto backward = cycle("shift+Tab", expected.size());
        std::reverse(backward.begin(), backward.end());
        const auto first = std::find(backward.begin(), backward.end(), expected.front());
        ASSERT_NE(first, backward.end()) << page << ": Shift+Tab never reaches \"" << expected.front() << "\"";
        std::rotate(backward.begin(), first, backward.end());
        backward.resize(std::min(backward.size(), expected.size()));
        EXPECT_EQ(backward, expected) << page << ": Shift+Tab order";
    }

    // Tab until the named control has the focus.
    bool focus(const std::string& name) {
        for (int i = 0; i < 40; ++i) {
            if (m_reader.focused() == name) return true;
            m_desktop.xdotool({"key", "--clearmodifiers", "Tab"});
            settle(100ms);
        }
        return false;
    }

    nlohmann::json claudeHooks() const {
        std::ifstream file(m_home / ".claude/settings.json");
        if (!file) return nullptr;
        const auto settings = nlohmann::json::parse(file, nullptr, false);
        return settings.is_object() && settings.contains("hooks") ? settings["hooks"] : nlohmann::json();
    }

    void expectNoQmlWarning() {
        EXPECT_TRUE(m_program.stop()) << log();
        const auto warning = kQmlWarning.match(QString::fromStdString(log()));
        EXPECT_FALSE(warning.hasMatch()) << "the program printed a QML warning:\n" << log();
    }

    TemporaryHome m_home;
    PrivateSessionBus m_bus;
    VirtualDesktop m_desktop{kScaleOne, QStringLiteral("openbox")};
    FakeDesktopPortal m_portal{QString::fromStdString(m_bus.address())};
    QProcess m_accessibilityBus;
    ScreenReader m_reader;
    QProcessEnvironment m_environment;
    StagedProgram m_program;
};

const std::string kGuide = "Quorvin · Get Started";
const std::string kHeadline = "Listen and watch in peace while the AI works.";
const std::string kTryIt = "Try it";
const std::string kSkip = "Skip the demo and connect an AI tool";

// The guide from its welcome page through the demo to the connection stage and a tool's detail,
// with the keyboard alone, read as a screen reader reads it.
TEST_F(QuorvinAccessibility, theGuideIsReadAndWorkedWithTheKeyboard) {
    startProgram();
    ASSERT_TRUE(windowShown(kGuide)) << log();

    auto objects = readSaying(kGuide, {kHeadline, kTryIt});
    expectReadable("welcome", objects, {"Quorvin", kHeadline, "When it is your turn", kTryIt, kSkip});
    expectKeyboardOrder("welcome", kGuide);

    // Return on "Try it" starts the demo, as Space would.
    ASSERT_TRUE(focus(kTryIt));
    m_desktop.xdotool({"key", "Return"});
    objects = readSaying(kGuide, {"AI work window", "Pause the Demo"});
    expectReadable("experience", objects, {"AI work window", "Pause the Demo", "Connect My AI Tool"});
    expectKeyboardOrder("experience", kGuide);

    // Space on "Connect My AI Tool" leads to the connection stage.
    ASSERT_TRUE(focus("Connect My AI Tool"));
    m_desktop.xdotool({"key", "space"});
    objects = readSaying(kGuide, {"Connect one AI tool you use."});
    expectReadable("connection", objects, {"Let Quorvin", "Connect one AI tool you use.",
                                           "Only adds a connection. Accounts and chats stay put.", "Claude Code"});
    const auto controls = focusable(objects);
    EXPECT_EQ(std::count_if(controls.begin(), controls.end(), [](const std::string& n) {
                  return n.starts_with("Codex") || n.starts_with("Claude") || n.starts_with("Cursor");
              }), 4) << "the four tool cards are controls the keyboard reaches\n" << describe(objects);
    expectKeyboardOrder("connection", kGuide);

    // Space on the Claude Code card connects Claude Code and opens its detail.
    const auto claude = std::find_if(controls.begin(), controls.end(), [](const std::string& n) { return n.starts_with("Claude Code"); });
    ASSERT_NE(claude, controls.end());
    ASSERT_TRUE(focus(*claude));
    m_desktop.xdotool({"key", "space"});
    ASSERT_TRUE(eventually([&] { return claudeHooks().is_object(); }, 10s)) << log();
    objects = readSaying(kGuide, {"Claude Code"});
    expectReadable("Claude Code detail", objects, {"Claude Code"});
    expectKeyboardOrder("Claude Code detail", kGuide);

    expectNoQmlWarning();
}

// AT-SPI's own action, as a screen reader's "activate" sends it, presses the guide's buttons.
TEST_F(QuorvinAccessibility, aScreenReadersPressActionPressesTheGuidesButtons) {
    startProgram();
    ASSERT_TRUE(windowShown(kGuide)) << log();
    readSaying(kGuide, {kSkip});
    ASSERT_TRUE(m_reader.press(kGuide, kSkip));
    const auto connection = readSaying(kGuide, {"Connect one AI tool you use."});
    EXPECT_TRUE(std::any_of(connection.begin(), connection.end(), [](const Accessible& o) {
        return o.says("Connect one AI tool you use.");
    })) << "pressing the skip link did nothing\n" << describe(connection) << log();
    expectNoQmlWarning();
}

// The guide's pages are laid out for its size: the window manager can neither resize nor maximise it.
TEST_F(QuorvinAccessibility, theGuideKeepsItsSizeWhenTheWindowManagerIsAskedToChangeIt) {
    startProgram();
    std::optional<VirtualDesktop::ShownWindow> guide;
    ASSERT_TRUE(eventually([&] { return log(), (guide = m_desktop.window("^Quorvin · ")).has_value(); }, 20s)) << log();
    const QSize size = m_desktop.sizeOf(guide->id);
    EXPECT_EQ(size, QSize(760, 540));
    m_desktop.xdotool({"windowsize", guide->id, "400", "300"});
    settle(1s);
    EXPECT_EQ(m_desktop.sizeOf(guide->id), size) << "resized";
    m_desktop.askToMaximise(guide->id);
    settle(1s);
    EXPECT_EQ(m_desktop.sizeOf(guide->id), size) << "maximised";
    expectNoQmlWarning();
}

// Reduce Motion switched on at the desktop portal while the guide is open: the guide's next change
// of size is made at once, without the steps of an animation.
TEST_F(QuorvinAccessibility, reduceMotionSwitchedOnWhileItRunsStopsTheGuidesAnimations) {
    startProgram();
    std::optional<VirtualDesktop::ShownWindow> guide;
    ASSERT_TRUE(eventually([&] { return log(), (guide = m_desktop.window("^Quorvin · ")).has_value(); }, 20s)) << log();
    ASSERT_TRUE(windowShown(kGuide)) << log();
    readSaying(kGuide, {kSkip});
    m_portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), QVariant(false));
    settle(1s);
    ASSERT_TRUE(m_reader.press(kGuide, kSkip));
    std::set<int> widths;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) widths.insert(m_desktop.sizeOf(guide->id).width());
    widths.erase(0);
    widths.erase(760);
    EXPECT_EQ(widths, std::set<int>{460}) << "the guide went through sizes between its two";
    expectNoQmlWarning();
}

// The daily menu, its "More options" popup and the settings window with each of its pages.
TEST_F(QuorvinAccessibility, theMenuAndTheSettingsAreReadAndWorkedWithTheKeyboard) {
    // Not a new user: the program starts in the tray without the guide.
    platform::PreferenceStore().setText("firstUseDisposition", "completed");
    startProgram();
    std::optional<QRect> tray;
    ASSERT_TRUE(eventually([&] { return log(), (tray = m_desktop.trayFrame()) && tray->width() >= 16; }, 20s)) << log();
    m_desktop.click(tray->center());
    ASSERT_TRUE(windowShown("Quorvin")) << log();
    auto objects = readSaying("Quorvin", {"Settings…"});
    expectReadable("menu", objects, {"Quorvin", "Settings…", "More options", "Play in your favourite app"});
    // Nothing plays, so there is no media application to open.
    expectKeyboardOrder("menu", "Quorvin", {"Play in your favourite app"});

    // "More options" opens its menu with Space; the keyboard goes round its items and Escape
    // leaves it.
    ASSERT_TRUE(focus("More options"));
    m_desktop.xdotool({"key", "space"});
    objects = readSaying("Quorvin", {"Guide…", "Quit Quorvin"});
    expectReadable("more options", objects, {"Guide…", "Quit Quorvin"});
    auto items = cycle("Tab", 2);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"Guide…", "Quit Quorvin"})) << "Tab stays in the open menu";
    m_desktop.xdotool({"key", "Escape"});
    EXPECT_TRUE(eventually([&] {
        const auto shown = m_reader.read("Quorvin");
        return std::none_of(shown.begin(), shown.end(), [](const Accessible& o) { return o.says("Quit Quorvin"); });
    }, 5s)) << "Escape did not close the menu";

    ASSERT_TRUE(m_reader.press("Quorvin", "Settings…")) << describe(objects);
    ASSERT_TRUE(eventually([&] { return m_program.logged("settings window shown"); }, 10s))
        << "pressing Settings… did nothing\n" << log();
    ASSERT_TRUE(windowShown("Quorvin")) << log();
    // Each page from its tab, pressed with Space; every page is read and gone round with Tab.
    for (const auto& [tab, says] : {std::pair{"General", "Start Quorvin at login"},
                                    std::pair{"AI Connections", "Claude Code"},
                                    std::pair{"About & Help", "Software Update"}}) {
        ASSERT_TRUE(focus(tab)) << tab;
        m_desktop.xdotool({"key", "space"});
        objects = readSaying("Quorvin", {says});
        expectReadable(tab, objects, {tab, says});
        // This build has no update address: the update controls are off.
        expectKeyboardOrder(tab, "Quorvin", {"Check for Updates…", "Check for updates daily"});
    }
    expectNoQmlWarning();
}

}  // namespace
}  // namespace quorvin::testing
