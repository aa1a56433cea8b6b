// Quorvin as a screen reader and a keyboard meet it: the staged program on a private X server
// managed by openbox, with an XEmbed tray (trayer), the desktop's accessibility bus
// (at-spi-bus-launcher) and a stand-in desktop portal on a private session bus, and a temporary
// home. Its windows are read through AT-SPI, the interface screen readers use (python3-pyatspi,
// tests/app/shell/accessibility_reader.py), and worked with real keys (xdotool). On every page:
// what it says is in the accessibility tree, every control has a role and a name, Tab and
// Shift+Tab go through the controls in the tree's (reading) order, and Space or AT-SPI's action
// presses them, checked by what pressing does. Each control Tab reaches shows its focus on the
// screen: its area differs clearly from the same area when another control has the focus, the
// menu and the settings walked so in each look the desktop's portal can give (dark or light,
// increased contrast or not); the screen grabs are saved under build/screenshots/accessibility.
// The daily menu with mpv in it and the settings' diagnostics sheet are read after the program has
// taken mpv's sound over on a private headless PipeWire, in each language, the sheet scrolled with
// the mouse wheel from its top to its end. The guide keeps its size when the window manager is
// asked to resize or maximise it, and Reduce Motion switched on at the portal while the program
// runs stops its resizing animations at once. In each language, what the eye sees as chosen is
// said: the chosen mode's menu item checked, the open settings page's tab selected; the Codex
// desktop row offers no action without its client, and the sound-issue line, once the audio service
// is gone, is read as a text.
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/ReceiverToken.h"
#include "app/support/XdgPaths.h"
#include "tests/app/platform/audio/HeadlessPipeWire.h"
#include "tests/app/shell/StagedProgramSupport.h"
#include "tests/app/shell/VirtualDesktop.h"
#include "tests/common/BuildTree.h"
#include "tests/common/ContrastRatio.h"
#include "tests/common/FakeDesktopPortal.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/TemporaryHome.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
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
    QRect box;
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
                               entry.value("actions", std::vector<std::string>{}), entry.value("text", ""),
                               boxOf(entry)});
        return objects;
    }

    // The name of the object with the keyboard focus; empty when none has it.
    std::string focused() {
        const auto reply = ask({{"focused", true}});
        return reply.contains("focused") && reply["focused"].is_object() ? reply["focused"].value("name", "") : "";
    }

    static QRect boxOf(const Json& entry) {
        const auto box = entry.value("box", std::vector<int>{0, 0, 0, 0});
        return box.size() == 4 ? QRect(box[0], box[1], box[2], box[3]) : QRect();
    }

    bool press(const std::string& window, const std::string& name, const std::optional<std::string>& description = {}) {
        auto request = Json{{"press", window}, {"name", name}};
        if (description) request["description"] = *description;
        return ask(request).value("pressed", false);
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
    std::vector<Accessible> readSaying(const std::string& window, const std::vector<std::string>& words,
                                       std::chrono::milliseconds within = 15s) {
        std::vector<Accessible> objects;
        eventually([&] {
            log();
            objects = m_reader.read(window);
            return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
                return std::any_of(objects.begin(), objects.end(), [&](const Accessible& o) { return o.says(w); });
            });
        }, within);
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

    // One stop of a keyboard walk as the eye meets it: the screen, and where each control of the
    // window lay then, each by its name and which of that name it is in reading order.
    struct FocusStop {
        std::string focused;   // the control with the keyboard focus, if any
        std::map<std::string, QRect> boxes;
        QImage screen;
        std::string file;
    };

    // Grabs the screen once the window holds still (its controls where they were before the grab),
    // and saves the grab under build/screenshots/accessibility.
    FocusStop grabStop(const std::string& page, const std::string& window) {
        FocusStop stop;
        const auto lay = [&] {
            std::map<std::string, QRect> boxes;
            std::map<std::string, int> seen;
            std::string focused;
            for (const auto& object : m_reader.read(window)) {
                if (!object.control()) continue;
                const int which = seen[object.name]++;
                const auto key = which == 0 ? object.name : object.name + " (" + std::to_string(which + 1) + ")";
                boxes[key] = object.box;
                if (object.has("focused")) focused = key;
            }
            return std::pair{boxes, focused};
        };
        settle(150ms);   // the frame after the focus moved is on the screen
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto before = lay();
            stop.screen = m_desktop.screenshot(m_desktop.screen());
            const auto after = lay();
            std::tie(stop.boxes, stop.focused) = after;
            if (before == after) break;
            settle(200ms);
        }
        std::string name = m_look + "-" + page;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        std::filesystem::create_directories(kGrabs);
        const int index = m_grabs[name]++;
        stop.file = (kGrabs / (name + (index < 10 ? "-0" : "-") + std::to_string(index) + ".png")).string();
        EXPECT_TRUE(stop.screen.save(QString::fromStdString(stop.file))) << stop.file;
        return stop;
    }

    // Pixels of the area that differ clearly between two grabs (a channel apart by more than a
    // quarter of its range), the area lying at `a` in the first and at `b` in the second.
    static int clearlyChangedPixels(const QImage& first, const QRect& a, const QImage& second, const QRect& b) {
        int changed = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QPoint pa = a.topLeft() + QPoint(x, y), pb = b.topLeft() + QPoint(x, y);
                if (!first.rect().contains(pa) || !second.rect().contains(pb)) continue;
                const QRgb p = first.pixel(pa), q = second.pixel(pb);
                if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) > 64)
                    ++changed;
            }
        return changed;
    }

    // Every control the walk focused looks clearly different focused than unfocused: its area, with
    // a margin for a ring drawn around it, differs from the same control's area in the grab just
    // before or after (where the focus is elsewhere, and the control maybe scrolled) by at least its
    // perimeter in pixels, a ring one pixel wide all round.
    void expectFocusShown(const std::string& page, const std::vector<FocusStop>& stops) {
        std::set<std::string> compared;
        for (std::size_t i = 0; i < stops.size(); ++i) {
            const auto& stop = stops[i];
            if (stop.focused.empty()) continue;
            const QRect box = stop.boxes.at(stop.focused);
            int least = -1;
            for (const std::size_t other : {i - 1, i + 1}) {
                if (other >= stops.size() || stops[other].focused == stop.focused) continue;
                const auto there = stops[other].boxes.find(stop.focused);
                if (there == stops[other].boxes.end() || there->second.size() != box.size()) continue;
                const int changed = clearlyChangedPixels(stop.screen, box.adjusted(-6, -6, 6, 6), stops[other].screen,
                                                         there->second.adjusted(-6, -6, 6, 6));
                least = least < 0 ? changed : std::min(least, changed);
            }
            if (least < 0) continue;
            compared.insert(stop.focused);
            const int needed = 2 * (box.width() + box.height());
            EXPECT_GE(least, needed) << page << ": \"" << stop.focused << "\" looks the same focused and not (" << least
                                     << " pixels differ, at least " << needed << " expected); see " << stop.file;
        }
        for (const auto& stop : stops)
            if (!stop.focused.empty() && compared.insert(stop.focused).second)
                ADD_FAILURE() << page << ": \"" << stop.focused << "\" has no unfocused grab to compare with; see " << stop.file;
    }

    // Types the key until the focus has gone round once; the names it visited, in order. With a
    // window named, the screen is grabbed before the first key and after each, and every control
    // reached must show its focus.
    std::vector<std::string> cycle(const char* key, std::size_t controls, const std::string& page = {},
                                   const std::string& window = {}) {
        std::vector<std::string> visited;
        std::vector<FocusStop> stops;
        if (!window.empty()) stops.push_back(grabStop(page, window));
        for (std::size_t i = 0; i < controls * 2 + 2; ++i) {
            m_desktop.xdotool({"key", "--clearmodifiers", QString::fromLatin1(key)});
            std::string name;
            eventually([&] { return !(name = m_reader.focused()).empty(); }, 3s);
            if (!window.empty()) stops.push_back(grabStop(page, window));
            if (!visited.empty() && name == visited.front() && visited.size() >= controls) break;
            visited.push_back(name);
        }
        if (!window.empty()) expectFocusShown(page, stops);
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
        expectKeyboardOrder(page, expected, window);
    }
    // With a window named, each control Tab reaches must show its focus there.
    void expectKeyboardOrder(const std::string& page, const std::vector<std::string>& expected,
                             const std::string& window = {}) {
        ASSERT_FALSE(expected.empty()) << page << ": nothing the keyboard can reach";
        // From wherever the focus is, to the first control.
        auto forward = cycle("Tab", expected.size(), page, window);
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

    // The daily menu from the tray icon, then the settings from its "Settings…" (in English).
    void openSettings() {
        std::optional<QRect> tray;
        ASSERT_TRUE(eventually([&] { return log(), (tray = m_desktop.trayFrame()) && tray->width() >= 16; }, 20s)) << log();
        m_desktop.click(tray->center());
        ASSERT_TRUE(windowShown("Quorvin")) << log();
        const auto menu = readSaying("Quorvin", {"Settings…"});
        ASSERT_TRUE(m_reader.press("Quorvin", "Settings…")) << describe(menu);
        ASSERT_TRUE(eventually([&] { return m_program.logged("settings window shown"); }, 10s)) << log();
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

    // Turns the mouse wheel over the window's view; what leaves the window's rectangle leaves the
    // tree's showing objects, as it leaves a sighted user's sight. One click at a time: clicks in
    // quick succession make the view fly past whole sections.
    void wheel(const std::string& window, bool down, int clicks) {
        const auto objects = m_reader.read(window);
        if (objects.empty()) return;
        const QPoint centre = objects.front().box.center();
        m_desktop.xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "--repeat",
                           QString::number(clicks), "--delay", "20", down ? "5" : "4"});
        settle(clicks > 1 ? 600ms : 300ms);
    }

    static std::vector<QRect> boxes(const std::vector<Accessible>& objects) {
        std::vector<QRect> found;
        for (const auto& object : objects) found.push_back(object.box);
        return found;
    }

    // Goes down the window's view from where it is, one wheel click at a time, until `step` says
    // enough or the view no longer moves (three times: a text taller than the window can keep the
    // shown boxes for a click); whether `step` said enough.
    bool scrollDown(const std::string& window, const std::function<bool(const std::vector<Accessible>&)>& step) {
        std::vector<QRect> last;
        for (int click = 0, still = 0; click < 80 && still < 3; ++click) {
            const auto objects = m_reader.read(window);
            if (step(objects)) return true;
            auto shownBoxes = boxes(objects);
            still = shownBoxes == last ? still + 1 : 0;
            last = std::move(shownBoxes);
            wheel(window, true, 1);
        }
        return false;
    }

    // Everything the window's view shows from its top to its end, each object once, in reading order.
    std::vector<Accessible> readScrolling(const std::string& window) {
        wheel(window, false, 40);
        std::vector<Accessible> whole;
        scrollDown(window, [&](const std::vector<Accessible>& objects) {
            for (const auto& object : objects)
                if (std::none_of(whole.begin(), whole.end(), [&](const Accessible& o) {
                        return o.role == object.role && o.name == object.name && o.text == object.text;
                    }))
                    whole.push_back(object);
            return false;
        });
        return whole;
    }

    // Presses the named control once the view shows it: further down, else from the top.
    bool pressScrolling(const std::string& window, const std::string& name) {
        const auto pressed = [&](const std::vector<Accessible>&) { return m_reader.press(window, name); };
        if (scrollDown(window, pressed)) return true;
        wheel(window, false, 40);
        return scrollDown(window, pressed);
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
    // The desktop's look, naming the saved grabs, and how many of each walk were saved.
    std::string m_look = "light";
    std::map<std::string, int> m_grabs;
    static inline const std::filesystem::path kGrabs = buildRoot() / "screenshots/accessibility";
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

// The desktop's look as its portal says it before the program starts: dark or light, and
// increased contrast or not.
struct DesktopLook {
    bool dark;
    bool increasedContrast;
    const char* name;
};
void PrintTo(const DesktopLook& look, std::ostream* out) { *out << look.name; }

class QuorvinAccessibilityInEachLook : public QuorvinAccessibility, public ::testing::WithParamInterface<DesktopLook> {
protected:
    void SetUp() override {
        QuorvinAccessibility::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_look = GetParam().name;
        m_portal.store(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                       QVariant::fromValue(GetParam().dark ? 1u : 2u));
        m_portal.store(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"),
                       QVariant::fromValue(GetParam().increasedContrast ? 1u : 0u));
    }
};

// The daily menu, its "More options" popup and the settings window with each of its pages, in each
// look of the desktop: every control Tab reaches shows its focus on the screen.
TEST_P(QuorvinAccessibilityInEachLook, theMenuAndTheSettingsAreReadAndWorkedWithTheKeyboard) {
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
    // leaves it, back on "More options".
    ASSERT_TRUE(focus("More options"));
    m_desktop.xdotool({"key", "space"});
    objects = readSaying("Quorvin", {"Guide…", "Quit Quorvin"});
    expectReadable("more options", objects, {"Guide…", "Quit Quorvin"});
    auto items = cycle("Tab", 2, "more options", "Quorvin");
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"Guide…", "Quit Quorvin"})) << "Tab stays in the open menu";
    m_desktop.xdotool({"key", "Escape"});
    EXPECT_TRUE(eventually([&] {
        const auto shown = m_reader.read("Quorvin");
        return std::none_of(shown.begin(), shown.end(), [](const Accessible& o) { return o.says("Quit Quorvin"); });
    }, 5s)) << "Escape did not close the menu";
    EXPECT_TRUE(eventually([&] { return m_reader.focused() == "More options"; }, 5s))
        << "after Escape the focus is on \"" << m_reader.focused() << "\", not on More options";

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

// How far a row's text stands out from its row on the screen: its most common colour is the row's
// background, and its pixel of the highest contrast to that, a glyph's full ink, is its text. The
// row's top and bottom edges are left out, where a neighbour's focus ring may reach in.
double textContrast(const QImage& screen, const QRect& row) {
    std::map<QRgb, int> counts;
    const QRect inside = row.adjusted(2, 5, -2, -5) & screen.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[screen.pixel(x, y) | 0xff000000];
    if (counts.empty()) return 0;
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
    double highest = 1;
    for (const auto& [colour, count] : counts) highest = std::max(highest, contrastRatio(QColor(colour), QColor(background)));
    return highest;
}

// The settings' language list, opened from the keyboard and gone through with Up and Down, in each
// look: at every step each row's text stands out from its row by at least 4.5:1 in the screen's
// pixels, the highlighted row's as the others', and the row the keyboard is on shows it.
TEST_P(QuorvinAccessibilityInEachLook, theLanguageListReadsAsTheKeyboardGoesThroughIt) {
    platform::PreferenceStore().setText("firstUseDisposition", "completed");
    startProgram();
    ASSERT_NO_FATAL_FAILURE(openSettings());
    readSaying("Quorvin", {"Start Quorvin at login", "Language"});
    // The pointer away from the list, which it would otherwise take from the keyboard.
    m_desktop.xdotool({"mousemove", "1", "1"});
    ASSERT_TRUE(focus("Language")) << describe(m_reader.read("Quorvin"));

    // The program runs in English, the list's last row: it opens there.
    const std::vector<std::string> rows{"System", "简体中文", "English"};
    const std::vector<std::pair<const char*, std::string>> steps{
        {"space", "English"}, {"Up", "简体中文"}, {"Up", "System"}, {"Down", "简体中文"}};
    std::vector<FocusStop> stops;
    for (const auto& [key, onRow] : steps) {
        m_desktop.xdotool({"key", "--clearmodifiers", key});
        std::map<std::string, QRect> boxes;
        std::vector<Accessible> objects;
        ASSERT_TRUE(eventually([&] {
            boxes.clear();
            objects = m_reader.read("Quorvin");
            for (const auto& object : objects)
                if (object.role == "list item" && std::find(rows.begin(), rows.end(), object.name) != rows.end() &&
                    !object.box.isEmpty())
                    boxes[object.name] = object.box;
            return boxes.size() == rows.size();
        }, 5s)) << "after " << key << ", the open list does not show its three rows\n" << describe(objects);
        auto stop = grabStop("language list", "Quorvin");
        stop.focused = onRow;
        stop.boxes = boxes;
        for (const auto& [row, box] : boxes) {
            const double contrast = textContrast(stop.screen, box);
            EXPECT_GE(contrast, 4.5) << "after " << key << ", \"" << row << "\"" << (row == onRow ? " (highlighted)" : "")
                                     << " reads at " << contrast << ":1; see " << stop.file;
        }
        stops.push_back(std::move(stop));
    }
    expectFocusShown("language list", stops);
    m_desktop.xdotool({"key", "Escape"});
    expectNoQmlWarning();
}

INSTANTIATE_TEST_SUITE_P(Look, QuorvinAccessibilityInEachLook,
                         ::testing::Values(DesktopLook{false, false, "light"}, DesktopLook{true, false, "dark"},
                                           DesktopLook{false, true, "light_increased_contrast"},
                                           DesktopLook{true, true, "dark_increased_contrast"}),
                         [](const auto& info) { return std::string(info.param.name); });


// Cursor was connected (its relay copy is in place), and its hook file now holds a number no double
// holds: valid JSON that the JSON reader refuses. The program starts and keeps running, the Cursor
// row of the AI Connections page says its setup needs attention, the Cursor row of the diagnostics
// names the file and where it breaks, and the file keeps its bytes.
TEST_F(QuorvinAccessibility, aCursorHookFileWithANumberBeyondADoubleIsNamedOnTheCursorRow) {
    platform::PreferenceStore().setText("firstUseDisposition", "completed");
    const std::filesystem::path relay =
        std::filesystem::path(support::applicationSupportDirectory()) / "EditorEventRelays/EditorEventRelay";
    std::filesystem::create_directories(relay.parent_path());
    std::ofstream(relay) << "#!/bin/sh\n";
    std::filesystem::permissions(relay, std::filesystem::perms::owner_all);
    const std::filesystem::path hooks = m_home / ".cursor/hooks.json";
    const std::string text = R"({"version":1,"hooks":{},"timeout":1e400})";
    std::filesystem::create_directories(hooks.parent_path());
    std::ofstream(hooks, std::ios::binary) << text;

    startProgram();
    ASSERT_NO_FATAL_FAILURE(openSettings());
    readSaying("Quorvin", {"AI Connections"});
    ASSERT_TRUE(m_reader.press("Quorvin", "AI Connections"));
    auto objects = readSaying("Quorvin", {"Cursor", "Setup needs attention"});
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const Accessible& o) { return o.says("Setup needs attention"); }))
        << describe(objects) << log();

    ASSERT_TRUE(m_reader.press("Quorvin", "About & Help"));
    readSaying("Quorvin", {"Diagnostics"});
    ASSERT_TRUE(m_reader.press("Quorvin", "View…", "Diagnostics"));
    const std::string sheet = "Diagnostics";
    ASSERT_TRUE(windowShown(sheet)) << log();
    readSaying(sheet, {"Cursor"});
    ASSERT_TRUE(pressScrolling(sheet, "Cursor")) << log();
    const std::string named =
        "Unavailable: Could not read ~/.cursor/hooks.json: it is not valid JSON at line 1, column 35. Quorvin changed no file.";
    objects = readScrolling(sheet);
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [&](const Accessible& o) { return o.says(named); }))
        << describe(objects) << log();

    std::ostringstream after;
    after << std::ifstream(hooks, std::ios::binary).rdbuf();
    EXPECT_EQ(after.str(), text);
    expectNoQmlWarning();  // it has to be still running to be asked to stop
}

// A text as the program shows it in a language: the English from the translator's own table, the
// Chinese as written. Of a text made from a format, the part before its first value.
class ShownText {
public:
    explicit ShownText(std::string language) : m_english(language == "en") {
        if (m_english) m_table = Json::parse(std::ifstream(sourceRoot() / "resources/i18n/en/Localizable.json"), nullptr, false);
    }
    std::string operator()(const std::string& key) const {
        std::string text = key;
        if (m_english) {
            EXPECT_TRUE(m_table.contains(key)) << "no English for \"" << key << "\"";
            text = m_table.value(key, key);
        }
        if (const auto value = text.find("%@"); value != std::string::npos) text.resize(value);
        return text;
    }
    // A text made from a format with one value, whole.
    std::string filled(const std::string& key, const std::string& value) const {
        std::string text = m_english ? m_table.value(key, key) : key;
        if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, value);
        return text;
    }

private:
    bool m_english;
    Json m_table;
};

// The program in each language, for a user who has been through the guide: no media, no tool
// connected, and no Codex desktop client on this computer.
class QuorvinAccessibilityInEachLanguage : public QuorvinAccessibility, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        QuorvinAccessibility::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        platform::PreferenceStore store;
        store.setText("appLanguage", GetParam());
        store.setText("firstUseDisposition", "completed");
        store.setText("dailyMediaMode", "音乐");
    }

    static const Accessible* named(const std::vector<Accessible>& objects, const std::string& name, const std::string& role) {
        const auto found = std::find_if(objects.begin(), objects.end(), [&](const Accessible& o) {
            return o.name == name && o.role == role;
        });
        return found == objects.end() ? nullptr : &*found;
    }

    // The window's objects once the named one of that role shows with the state, or without it.
    std::vector<Accessible> readWhen(const std::string& window, const std::string& name, const std::string& role,
                                     const char* state, bool has) {
        std::vector<Accessible> objects;
        eventually([&] {
            log();
            objects = m_reader.read(window);
            const auto* object = named(objects, name, role);
            return object && object->has(state) == has;
        }, 10s);
        return objects;
    }
};

// What the eye sees as chosen or open, a screen reader hears: the mode menu's item of the chosen
// mode is checked and the others are not, the settings' tab of the open page is selected and
// follows the page, and the Codex desktop row, whose client does not exist here, offers no action.
TEST_P(QuorvinAccessibilityInEachLanguage, theChosenModeTheOpenPageAndTheMissingDesktopClientAreSaid) {
    const ShownText shown(GetParam());
    startProgram();
    std::optional<QRect> tray;
    ASSERT_TRUE(eventually([&] { return log(), (tray = m_desktop.trayFrame()) && tray->width() >= 16; }, 20s)) << log();
    m_desktop.click(tray->center());
    ASSERT_TRUE(windowShown("Quorvin")) << log();
    const std::string mode = shown("配合方式"), music = shown("音乐"), podcast = shown("播客"), video = shown("视频");
    readSaying("Quorvin", {mode});

    // The mode menu: only the chosen mode's item is checked; choosing another moves the check.
    const auto expectChosen = [&](const std::string& chosen) {
        ASSERT_TRUE(m_reader.press("Quorvin", mode));
        const auto objects = readWhen("Quorvin", chosen, "menu item", "checked", true);
        for (const auto& item : {music, podcast, video}) {
            const auto* object = named(objects, item, "menu item");
            ASSERT_NE(object, nullptr) << "no menu item \"" << item << "\"\n" << describe(objects);
            EXPECT_EQ(object->has("checked"), item == chosen) << item << " while " << chosen << " is chosen\n"
                                                               << describe(objects);
        }
    };
    expectChosen(music);
    ASSERT_TRUE(m_reader.press("Quorvin", podcast));
    EXPECT_TRUE(eventually([&] {
        const auto objects = m_reader.read("Quorvin");
        return std::none_of(objects.begin(), objects.end(), [&](const Accessible& o) { return o.says(video); });
    }, 5s)) << "choosing a mode did not close the menu";
    expectChosen(podcast);
    m_desktop.xdotool({"key", "Escape"});

    // The settings' tabs: the open page's is selected, and the selection follows the page.
    ASSERT_TRUE(m_reader.press("Quorvin", shown("设置…")));
    ASSERT_TRUE(eventually([&] { return m_program.logged("settings window shown"); }, 10s)) << log();
    const std::vector<std::string> tabs{shown("通用"), shown("AI 连接"), shown("关于与帮助")};
    const auto expectOpen = [&](const std::string& open) {
        const auto objects = readWhen("Quorvin", open, "page tab", "selected", true);
        for (const auto& tab : tabs) {
            const auto* object = named(objects, tab, "page tab");
            ASSERT_NE(object, nullptr) << "no page tab \"" << tab << "\"\n" << describe(objects);
            EXPECT_EQ(object->has("selected"), tab == open) << tab << " while " << open << " is open\n"
                                                            << describe(objects);
        }
    };
    expectOpen(tabs[0]);
    ASSERT_TRUE(m_reader.press("Quorvin", tabs[1]));
    expectOpen(tabs[1]);

    // The AI connections: Claude Code CLI offers Connect; Codex desktop says it has no Linux build
    // and offers nothing, the controls of its row being those within the row's box.
    const auto objects = readSaying("Quorvin", {shown("暂无 Linux 版本"), "Claude Code CLI"});
    expectReadable("AI connections", objects, {shown("Codex 桌面端"), shown("暂无 Linux 版本")});
    const auto row = [&](const std::string& tool) {
        QRect box;
        for (const auto& object : objects)
            if (object.name == tool && object.box.height() > box.height()) box = object.box;
        return box;
    };
    const auto actionsIn = [&](const QRect& box) {
        std::vector<std::string> actions;
        for (const auto& object : objects)
            if (object.control() && box.contains(object.box.center()) &&
                std::set<std::string>{shown("连接"), shown("重新检测"), shown("继续连接"), shown("处理问题")}.contains(object.name))
                actions.push_back(object.name);
        return actions;
    };
    const QRect claude = row("Claude Code CLI"), desktop = row(shown("Codex 桌面端"));
    ASSERT_FALSE(claude.isEmpty() || desktop.isEmpty()) << describe(objects);
    EXPECT_EQ(actionsIn(claude), std::vector<std::string>{shown("连接")}) << describe(objects);
    EXPECT_EQ(actionsIn(desktop), std::vector<std::string>{}) << describe(objects);
    expectNoQmlWarning();
}

INSTANTIATE_TEST_SUITE_P(Language, QuorvinAccessibilityInEachLanguage, ::testing::Values("en", "zh-Hans"),
                         [](const auto& info) { return std::string(info.param) == "en" ? "English" : "Chinese"; });

// mpv taken over for real: a private headless PipeWire whose mpv plays a tone, announced by its
// MPRIS script on the program's session bus, in music mode, so the program follows it and takes
// its sound over as soon as it starts. The graph points this process at its own home; the test's
// temporary home is put back before the program's preferences are written there.
class QuorvinAccessibilityAfterATakeOver : public QuorvinAccessibility, public ::testing::WithParamInterface<const char*> {
protected:
    QuorvinAccessibilityAfterATakeOver() {
        ::setenv("HOME", m_home.path().c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
    }

    void SetUp() override {
        QuorvinAccessibility::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!std::filesystem::exists(kMprisScript)) GTEST_SKIP() << "mpv's MPRIS script (mpv-mpris) is not installed";
        ASSERT_EQ(m_graph.failure(), "");
        ASSERT_TRUE(m_environment.contains("PIPEWIRE_RUNTIME_DIR"));
        platform::PreferenceStore store;
        store.setText("appLanguage", GetParam());
        store.setText("firstUseDisposition", "completed");
        store.setText("dailyMediaMode", "音乐");
        m_player.setProcessEnvironment(m_environment);
        m_player.setStandardOutputFile(QProcess::nullDevice());
        m_player.setStandardErrorFile(QProcess::nullDevice());
        m_player.start("mpv", {"--no-config", QStringLiteral("--script=%1").arg(kMprisScript), "--ao=pipewire", "--no-video",
                               "--loop-file=inf", QString::fromStdString(m_graph.writeTone(440, 0.3, 4))});
        ASSERT_TRUE(m_player.waitForStarted(5000));
        ASSERT_TRUE(eventually([&] { return playback() == "Playing"; }, 20s)) << playback();
    }

    void TearDown() override {
        QuorvinAccessibility::TearDown();
        if (m_player.state() != QProcess::NotRunning) {
            m_player.terminate();
            if (!m_player.waitForFinished(5000)) m_player.kill();
        }
    }

    std::string playback() const {
        QProcess playerctl;
        playerctl.setProcessEnvironment(m_environment);
        playerctl.start("playerctl", {"--player=mpv", "status"});
        playerctl.waitForFinished(5000);
        return playerctl.readAllStandardOutput().trimmed().toStdString();
    }

    static constexpr const char* kMprisScript = "/usr/lib/mpv-mpris/mpris.so";
    HeadlessPipeWire m_graph;
    QProcess m_player;
};

// The daily menu with mpv playing and no AI tool connected, then the diagnostics sheet of the
// settings, each read as a screen reader reads it and worked with its Press action alone: every
// text shown is in the tree, every control has a name, and pressing does what a click does.
TEST_P(QuorvinAccessibilityAfterATakeOver, theMenuAndTheDiagnosticsSheetAreReadAndPressed) {
    const ShownText shown(GetParam());
    startProgram();
    ASSERT_TRUE(eventually([&] {
        return log().find("接入成功 pid=") != std::string::npos || log().find("Connected pid=") != std::string::npos;
    }, 30s)) << "mpv's sound was not taken over\n" << log();
    std::optional<QRect> tray;
    ASSERT_TRUE(eventually([&] { return log(), (tray = m_desktop.trayFrame()) && tray->width() >= 16; }, 20s)) << log();
    m_desktop.click(tray->center());
    ASSERT_TRUE(windowShown("Quorvin")) << log();

    // The first-use card, the mode button and the media row with mpv in it.
    const auto play = shown("播放"), pause = shown("暂停"), mode = shown("配合方式");
    auto objects = readSaying("Quorvin", {play, pause});
    expectReadable("menu", objects, {"Quorvin", shown("连接 AI 工具"), shown("连接后，随工作自动调整。"), mode, play, pause});
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [&](const Accessible& o) {
        return o.name == mode && o.description == shown("音乐");
    })) << "the mode button says the mode\n" << describe(objects);
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const Accessible& o) {
        return o.control() && QString::fromStdString(o.name).contains("mpv", Qt::CaseInsensitive);
    })) << "the media row names mpv\n" << describe(objects);

    // The mode button opens its menu; its item for the mode in use closes it, the mode kept.
    const std::string music = shown("音乐"), podcast = shown("播客"), video = shown("视频");
    ASSERT_TRUE(m_reader.press("Quorvin", mode));
    objects = readSaying("Quorvin", {podcast, video});
    expectReadable("mode menu", objects, {music, podcast, video});
    ASSERT_TRUE(m_reader.press("Quorvin", music));
    EXPECT_TRUE(eventually([&] {
        const auto shownNow = m_reader.read("Quorvin");
        return std::none_of(shownNow.begin(), shownNow.end(), [&](const Accessible& o) { return o.says(podcast); });
    }, 5s)) << "pressing the mode's item did not close the mode menu";
    EXPECT_EQ(playback(), "Playing");

    // The media row's buttons send their commands.
    ASSERT_TRUE(m_reader.press("Quorvin", pause));
    EXPECT_TRUE(eventually([&] { return playback() == "Paused"; }, 10s)) << "pressing Pause did not pause mpv\n" << log();
    ASSERT_TRUE(m_reader.press("Quorvin", play));
    EXPECT_TRUE(eventually([&] { return playback() == "Playing"; }, 10s)) << "pressing Play did not play mpv\n" << log();

    // The diagnostics sheet, from the settings' About & Help page.
    ASSERT_TRUE(m_reader.press("Quorvin", shown("设置…")));
    ASSERT_TRUE(eventually([&] { return m_program.logged("settings window shown"); }, 10s)) << log();
    const auto about = shown("关于与帮助");
    readSaying("Quorvin", {about});
    ASSERT_TRUE(m_reader.press("Quorvin", about));
    readSaying("Quorvin", {shown("技术诊断")});
    ASSERT_TRUE(m_reader.press("Quorvin", shown("查看…"), shown("技术诊断")));
    const auto sheet = shown("技术诊断");
    ASSERT_TRUE(windowShown(sheet)) << log();

    const auto connected = shown("已连接 · %@");
    readSaying(sheet, {connected, "48000 → 48000 Hz"}, 30s);
    objects = readScrolling(sheet);
    const std::vector<std::string> tools{"Codex CLI", shown("Codex 桌面端"), "Claude Code CLI", "Cursor"};
    const auto records = shown("最近音源连接记录（最多 12 条）"), cues = shown("提示音试听");
    std::vector<std::string> page{sheet, shown("以下是本机技术信息，仅在排查问题时需要。请勿直接分享包含个人路径的完整记录。"),
                                  "Quorvin", shown("运行信息"), shown("最近事件：%@ · %@"), shown("诊断 · 前台终端：%@\n注册终端数：%lld\n匹配：%@\n检测：%@"),
                                  shown("媒体与声音详情"), "mpv", connected, "48000 → 48000 Hz",
                                  shown("只跟随系统媒体应用；暂停／播放指令不代表实际状态已确认。进程归属不明确时保留原声，不扩大捕获。"),
                                  shown("内部保护：%@"), shown("仅处理选定应用，不保存、不上传。浏览器可能包含多个标签页。"),
                                  shown("检查当前音频连接"), shown("只读取一次连接信息，不改变播放。"), records,
                                  shown("Agent 事件诊断"), shown("CLI 登记接收器%@ · Hook 接收器%@"), cues, shown("完成")};
    page.insert(page.end(), tools.begin(), tools.end());
    expectReadable("diagnostics", objects, page);

    // Each disclosure opens on Press: its content is read after.
    const std::vector<std::pair<std::string, std::string>> disclosures{
        {records, shown("仅记录连接、设备与音频计数；不记录媒体标题或音频内容。")},
        {"Codex CLI", shown("只使用 App Server，不需要另装 Hook。异步提问不触发提醒，AI 仍可继续工作。")},
        {tools[1], shown("工作交接、完成与一次性授权／提问提醒；返回应用，不定位具体对话。")},
        {"Claude Code CLI", shown("连接后重启 Claude Code CLI，再发起普通任务。保留已有 Hook 和 API Key 配置；不是 Claude 桌面端接入。")},
        {"Cursor", shown("连接后在 Cursor 本机 Agent 发起普通任务；若没有事件，重启 Cursor 再试。只走 Hook，不需要辅助功能权限。")},
        {cues, shown("已接入的 AI 工具产生完成、报错、提问或授权事件时播放；按钮仅用于试听。")}};
    wheel(sheet, false, 40);
    for (const auto& [title, content] : disclosures) ASSERT_TRUE(pressScrolling(sheet, title)) << title;
    // The binding check reports in a disclosure of its own, which opens on Press too.
    const auto check = shown("本次音频连接检查");
    ASSERT_TRUE(pressScrolling(sheet, shown("检查当前音频连接")));
    settle(1s);
    ASSERT_TRUE(pressScrolling(sheet, check)) << "the binding check reported nothing\n" << log();
    objects = readScrolling(sheet);
    std::vector<std::string> opened{check, shown("接入成功 pid=%@ · %@"), shown("试听%@") + shown("完成提示"),
                                    "audioBindingSnapshot"};
    for (const auto& [title, content] : disclosures) opened.push_back(content);
    expectReadable("diagnostics, disclosed", objects, opened);

    ASSERT_TRUE(m_reader.press(sheet, shown("完成")));
    EXPECT_TRUE(eventually([&] {
        const auto open = m_reader.windows();
        return std::find(open.begin(), open.end(), sheet) == open.end();
    }, 5s)) << "pressing Done left the sheet open";
    expectNoQmlWarning();
}

// The sound effect lost with the audio service: the menu's sound-issue line is a text a screen
// reader reads by its words, beside its retry and details controls, and its details are worked
// with the keyboard.
TEST_P(QuorvinAccessibilityAfterATakeOver, aLostSoundEffectIsSaidAsANamedText) {
    const ShownText shown(GetParam());
    startProgram();
    ASSERT_TRUE(eventually([&] {
        return log().find("接入成功 pid=") != std::string::npos || log().find("Connected pid=") != std::string::npos;
    }, 30s)) << "mpv's sound was not taken over\n" << log();
    m_graph.stopServer();
    std::optional<QRect> tray;
    ASSERT_TRUE(eventually([&] { return log(), (tray = m_desktop.trayFrame()) && tray->width() >= 16; }, 20s)) << log();
    m_desktop.click(tray->center());
    ASSERT_TRUE(windowShown("Quorvin")) << log();
    const std::string unavailable = shown("声音效果暂不可用");
    const auto objects = readSaying("Quorvin", {unavailable}, 30s);
    expectReadable("sound issue", objects, {unavailable, shown("查看原因…")});
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [&](const Accessible& o) {
        return o.role == "label" && o.name == unavailable;
    })) << "the sound-issue line is not a named text\n" << describe(objects);

    // Its details with the keyboard alone: Return on "See why…" takes the focus into them, Tab goes
    // round their own controls with the ring showing, and Return on Done closes them with the
    // focus back on "See why…".
    const auto seeWhy = shown("查看原因…"), retry = shown("重新识别系统媒体"), done = shown("完成"),
               records = shown("最近音源连接记录（最多 12 条）");
    ASSERT_TRUE(focus(seeWhy)) << describe(objects);
    m_desktop.xdotool({"key", "Return"});
    readSaying("Quorvin", {retry, done});
    const std::set<std::string> inside{retry, done, records};
    EXPECT_TRUE(eventually([&] { return inside.contains(m_reader.focused()); }, 5s))
        << "the focus stayed outside the details: \"" << m_reader.focused() << "\"";
    const auto visited = cycle("Tab", 3, "source details", "Quorvin");
    EXPECT_TRUE(std::all_of(visited.begin(), visited.end(), [&](const std::string& name) { return inside.contains(name); }))
        << "Tab left the details";
    // The records of the lost connection are there to open.
    for (const auto& control : {records, retry, done})
        EXPECT_NE(std::find(visited.begin(), visited.end(), control), visited.end()) << "Tab never reaches " << control;
    ASSERT_TRUE(focus(done));
    m_desktop.xdotool({"key", "Return"});
    EXPECT_TRUE(eventually([&] { return m_reader.focused() == seeWhy; }, 5s))
        << "after Done the focus is on \"" << m_reader.focused() << "\"";
    const auto after = m_reader.read("Quorvin");
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const Accessible& o) { return o.name == retry; }))
        << "Done left the details open";
    expectNoQmlWarning();
}

INSTANTIATE_TEST_SUITE_P(Language, QuorvinAccessibilityAfterATakeOver, ::testing::Values("en", "zh-Hans"),
                         [](const auto& info) { return std::string(info.param) == "en" ? "English" : "Chinese"; });

// Claude Code connected before the program starts, as its installer leaves it, in each language.
class QuorvinAccessibilityOfAConnection : public QuorvinAccessibility, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        QuorvinAccessibility::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        platform::PreferenceStore store;
        store.setText("appLanguage", GetParam());
        store.setText("firstUseDisposition", "completed");
        const auto telemetry = support::telemetryToken();
        ASSERT_TRUE(telemetry);
        const std::filesystem::path stage = stageRoot();
        connections::ClaudeCodeHookInstaller({stage / "share/quorvin", stage / "libexec/quorvin"}, *telemetry).install();
        ASSERT_TRUE(claudeHooks().is_object());
    }

    std::string claudeSettings() const {
        std::ostringstream text;
        text << std::ifstream(m_home / ".claude/settings.json").rdbuf();
        return text.str();
    }

    // Whether the window shows nothing that says the words, within a few seconds.
    bool gone(const std::string& window, const std::string& words) {
        return eventually([&] {
            const auto objects = m_reader.read(window);
            return std::none_of(objects.begin(), objects.end(), [&](const Accessible& o) { return o.says(words); });
        }, 5s);
    }

    bool focusedOn(const std::string& name) {
        return eventually([&] { return m_reader.focused() == name; }, 5s);
    }
};

// Settings → AI Connections → Claude Code's options → Remove connection, first with the keyboard
// alone, then with AT-SPI's actions alone: the menu's item and the confirmation's Cancel take the
// focus as they open, the confirmation is named by its question and reads its question and
// message, Escape and Cancel close it with the focus back on the options button, and nothing is
// removed.
TEST_P(QuorvinAccessibilityOfAConnection, theRemovalControlAsksAndIsLeftByKeyboardAndByScreenReader) {
    const ShownText shown(GetParam());
    const std::string options = shown.filled("%@ 连接选项", "Claude Code CLI");
    const std::string remove = shown("移除连接"), cancel = shown("取消");
    const std::string question = shown.filled("移除与 %@ 的连接？", "Claude Code CLI");
    const std::string message = shown("仅移除 Quorvin 接入，不结束正在执行的任务，也不删除账号、对话或其他配置。");
    if (std::string(GetParam()) == "en") {
        ASSERT_EQ(question, "Remove the connection to Claude Code CLI?");
    }
    startProgram();
    std::optional<QRect> tray;
    ASSERT_TRUE(eventually([&] { return log(), (tray = m_desktop.trayFrame()) && tray->width() >= 16; }, 20s)) << log();
    m_desktop.click(tray->center());
    ASSERT_TRUE(windowShown("Quorvin")) << log();
    readSaying("Quorvin", {shown("设置…")});
    ASSERT_TRUE(m_reader.press("Quorvin", shown("设置…"))) << log();
    ASSERT_TRUE(eventually([&] { return m_program.logged("settings window shown"); }, 10s)) << log();
    readSaying("Quorvin", {shown("AI 连接")});
    ASSERT_TRUE(m_reader.press("Quorvin", shown("AI 连接")));
    auto objects = readSaying("Quorvin", {options});
    expectReadable("AI Connections", objects, {"Claude Code CLI", options});
    // The program has settled Claude Code's settings as it started; from here on nothing writes them.
    const auto before = claudeSettings();

    // Space opens the options, on their one item; Escape closes them.
    ASSERT_TRUE(focus(options)) << describe(m_reader.read("Quorvin"));
    m_desktop.xdotool({"key", "space"});
    EXPECT_TRUE(focusedOn(remove)) << "the open options do not have the focus: " << m_reader.focused();
    m_desktop.xdotool({"key", "Escape"});
    EXPECT_TRUE(gone("Quorvin", remove)) << "Escape did not close the options";
    EXPECT_TRUE(focusedOn(options)) << "the focus did not come back: " << m_reader.focused();

    // Return on the item asks, on Cancel; Tab stays in the confirmation; Escape closes it.
    m_desktop.xdotool({"key", "space"});
    ASSERT_TRUE(focusedOn(remove)) << m_reader.focused();
    m_desktop.xdotool({"key", "Return"});
    objects = readSaying("Quorvin", {question, message});
    expectReadable("confirmation", objects, {question, message, cancel, remove});
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [&](const Accessible& o) {
        return o.role == "dialog" && o.name == question;
    })) << "the confirmation is not named by its question\n" << describe(objects);
    for (const auto& text : {question, message})
        EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [&](const Accessible& o) {
            return o.role == "label" && o.name == text;
        })) << "\"" << text << "\" is not a named text\n" << describe(objects);
    EXPECT_TRUE(focusedOn(cancel)) << "the confirmation did not open on Cancel: " << m_reader.focused();
    auto buttons = cycle("Tab", 2);
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<std::string>{cancel, remove})) << "Tab stays in the confirmation";
    m_desktop.xdotool({"key", "Escape"});
    EXPECT_TRUE(gone("Quorvin", question)) << "Escape did not close the confirmation";
    EXPECT_TRUE(focusedOn(options)) << "the focus did not come back: " << m_reader.focused();
    EXPECT_EQ(claudeSettings(), before) << "Escape removed the connection";

    // The same by AT-SPI's actions: the options, their item, then Cancel. Tab has left the focus on
    // the confirmation's other button; it opens on Cancel all the same.
    ASSERT_TRUE(m_reader.press("Quorvin", options));
    readSaying("Quorvin", {remove});
    EXPECT_TRUE(focusedOn(remove)) << m_reader.focused();
    ASSERT_TRUE(m_reader.press("Quorvin", remove));
    objects = readSaying("Quorvin", {question, message});
    expectReadable("confirmation, pressed", objects, {question, message, cancel, remove});
    EXPECT_TRUE(focusedOn(cancel)) << "it did not open on Cancel again: " << m_reader.focused();
    ASSERT_TRUE(m_reader.press("Quorvin", cancel));
    EXPECT_TRUE(gone("Quorvin", question)) << "Cancel did not close the confirmation";
    EXPECT_TRUE(focusedOn(options)) << "the focus did not come back: " << m_reader.focused();
    EXPECT_EQ(claudeSettings(), before) << "Cancel removed the connection";
    objects = readSaying("Quorvin", {options});
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [&](const Accessible& o) { return o.name == options; }))
        << "Claude Code is no longer connected\n" << describe(objects);
    expectNoQmlWarning();
}

INSTANTIATE_TEST_SUITE_P(Language, QuorvinAccessibilityOfAConnection, ::testing::Values("en", "zh-Hans"),
                         [](const auto& info) { return std::string(info.param) == "en" ? "English" : "Chinese"; });

}  // namespace
}  // namespace quorvin::testing
