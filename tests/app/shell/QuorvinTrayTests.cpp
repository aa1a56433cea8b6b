// The tray icon as Linux panels show it, with the staged program on a private X server, a private
// D-Bus and a temporary home. Panels that speak the StatusNotifierItem protocol are played by a
// stand-in watcher and host in this process (their introspection data published, as real panels'
// are); XEmbed trays by trayer. The panels come before the program, after it, and restart; their
// clicks open the daily menu and the quit menu next to the click, on the screen and clear of the
// panel; the icon shows on dark and on light panels; the reminder banner of a turn that Claude
// Code's installed hooks report ended opens at the top centre. Each case runs on a desktop at a
// device pixel ratio of 1 and of 2 (a larger screen and a thicker panel, the program at
// QT_SCALE_FACTOR=2), where the panels' points and the tray's slot are in device pixels.
// Screenshots go to build/screenshots/tray/.
#include "app/connections/claude-code/ClaudeCodeHookInstaller.h"
#include "app/platform/PreferenceStore.h"
#include "app/support/ReceiverToken.h"
#include "tests/app/shell/StagedProgramSupport.h"
#include "tests/app/shell/StandInStatusNotifierWatcher.h"
#include "tests/app/shell/VirtualDesktop.h"
#include "tests/common/BuildTree.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/TemporaryHome.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace quorvin::testing {

namespace {

using namespace std::chrono_literals;

const QString kProgram = QString::fromStdString((stageRoot() / "bin/Quorvin").string());
const QString kScreenshots = QString::fromStdString((buildRoot() / "screenshots/tray/").string());
const QString kMenuTitle = QStringLiteral("^Quorvin$");
constexpr int kNear = 8;  // the menus' margin from their panel, with room for rounding (logical)

// How many pixels of a picture differ clearly from a panel's colour: the icon's visible part.
int standingOut(const QImage& picture, const QColor& panel) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor shown = picture.pixelColor(x, y);
            if (std::abs(qGray(shown.rgb()) - qGray(panel.rgb())) >= 90) ++count;
        }
    return count;
}

// A pixmap of the protocol laid on a panel of one colour.
QImage onPanel(int width, int height, const QByteArray& argb, const QColor& panel) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const uchar*>(argb.constData()) + (y * width + x) * 4;
            const double alpha = p[0] / 255.0;
            const auto mix = [&](int ink, int under) { return int(ink * alpha + under * (1 - alpha) + 0.5); };
            image.setPixel(x, y, qRgb(mix(p[1], panel.red()), mix(p[2], panel.green()), mix(p[3], panel.blue())));
        }
    return image;
}

class QuorvinTray : public ::testing::TestWithParam<DesktopScale> {
protected:
    void SetUp() override {
        stagedProgramTestApplication();
        for (const char* tool : {"xdotool", "trayer"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(m_desktop.running()) << "Xvfb did not start";
        m_address = QString::fromStdString(m_bus.address());
        m_probe = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, "tray-probe"));

        m_environment = m_desktop.sessionEnvironment(m_home.path().string(), m_address);
        m_environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(m_port));
        // A returning user: no guide in the way.
        platform::PreferenceStore().setText("firstUseDisposition", "returningUser");
        QDir().mkpath(kScreenshots);
    }

    void TearDown() override {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(5000);
        }
        m_watcher.reset();
        m_probe.reset();
        QDBusConnection::disconnectFromBus("tray-probe");
    }

    void startProgram() {
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(m_environment);
        m_program->start(kProgram, {});
        ASSERT_TRUE(m_program->waitForStarted(5000));
        ASSERT_TRUE(eventually([&] { return log(), m_probe->interface()->isServiceRegistered("com.quorvin.app").value(); },
                               20s))
            << log();
    }

    void startWatcher() {
        m_watcher = std::make_unique<StandInWatcher>(m_address, QStringLiteral("watcher-%1").arg(++m_watchers));
        ASSERT_TRUE(m_watcher->serving());
    }

    // The item the program registered with the current watcher, once it has.
    QString registeredItem() {
        EXPECT_TRUE(eventually([&] { return log(), m_watcher && !m_watcher->items().isEmpty(); }, 10s)) << log();
        if (!m_watcher || m_watcher->items().isEmpty()) return {};
        const QString item = m_watcher->items().constLast();
        EXPECT_EQ(m_probe->interface()->servicePid(item).value(), uint(m_program->processId()))
            << "the program itself serves " << item.toStdString();
        return item;
    }

    QVariant itemProperty(const QString& item, const char* name) {
        auto call = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
        call << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
        const auto reply = m_probe->call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // The host passes a click on the icon (Activate) or a menu request (ContextMenu) with its point.
    void hostCalls(const QString& item, const char* method, QPoint at) {
        auto call = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                   QString::fromLatin1(method));
        call << at.x() << at.y();
        const auto reply = m_probe->call(call, QDBus::Block, 5000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << " " << reply.errorMessage().toStdString();
    }

    std::optional<VirtualDesktop::ShownWindow> menu() {
        const auto shown = m_desktop.windows(kMenuTitle);
        if (shown.size() != 1) return std::nullopt;
        return shown.front();
    }

    // The program's small popup (the quit menu): shown, smaller than the daily menu and wider
    // than the tray icon.
    std::optional<VirtualDesktop::ShownWindow> popup() {
        for (const auto& window : m_desktop.windowsOf(m_program->processId(), 16))
            if (window.frame.height() < m_desktop.device(100) && window.frame.width() >= m_desktop.device(40))
                return window;
        return std::nullopt;
    }

    // The frame of the window `find` finds once it is where `placed` wants it: a window is mapped
    // where it was first asked to go and moved once its content has its height, which a busy
    // machine may take a while to do. Its last frame when it never gets there within 10 s.
    std::optional<QRect> placedFrame(const std::function<std::optional<VirtualDesktop::ShownWindow>()>& find,
                                     const std::function<bool(const QRect&)>& placed) {
        std::optional<QRect> frame;
        eventually([&] {
            log();
            const auto shown = find();
            if (shown) frame = shown->frame;
            return shown && placed(shown->frame);
        }, 10s);
        return frame;
    }

    // Waits until the window has drawn its first frame (X shows black where nothing was drawn).
    bool painted(const QRect& frame) {
        return eventually([&] {
            log();
            const QImage shown = m_desktop.screenshot(frame);
            return !shown.isNull() && shown.pixelColor(m_desktop.device(8), m_desktop.device(8)) != QColor(Qt::black) &&
                   shown.pixelColor(shown.width() / 2, shown.height() - m_desktop.device(8)) != QColor(Qt::black);
        }, 10s);
    }

    std::string log() {
        if (m_program) m_log += m_program->readAllStandardError().toStdString();
        return m_log;
    }

    void settle(std::chrono::milliseconds duration = 500ms) {
        eventually([&] { return log(), false; }, duration);
    }

    void save(const QString& name, const QRect& part) {
        const QString file = kScreenshots + name + "-" + GetParam().name + ".png";
        EXPECT_TRUE(m_desktop.screenshot(part).save(file)) << file.toStdString();
    }

    void expectQuitsFromItsQuitMenu() {
        const auto shown = popup();
        ASSERT_TRUE(shown) << log();
        m_desktop.click(shown->frame.center());
        ASSERT_TRUE(m_program->waitForFinished(15000)) << "the quit menu's entry ends the program\n" << log();
        EXPECT_EQ(m_program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program->exitCode(), 0) << log();
    }

    TemporaryHome m_home;
    PrivateSessionBus m_bus;
    VirtualDesktop m_desktop{GetParam()};
    const std::uint16_t m_port = freePort();
    QString m_address;
    std::unique_ptr<QDBusConnection> m_probe;
    std::unique_ptr<StandInWatcher> m_watcher;
    int m_watchers = 0;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_program;
    std::string m_log;
};

TEST_P(QuorvinTray, theIconRegistersWithAPanelThatComesFirstLaterOrRestarts) {
    startWatcher();
    startProgram();
    EXPECT_TRUE(registeredItem().startsWith("org.kde.StatusNotifierItem-")) << log();

    // The panel goes; no item remains for it. A restarted panel gets the icon again.
    m_watcher.reset();
    settle(1s);
    startWatcher();
    EXPECT_FALSE(registeredItem().isEmpty()) << "registered again after the panel restarted\n" << log();

    // Started after the program, as at login when the program starts itself.
    m_watcher.reset();
    m_program->kill();
    m_program->waitForFinished(5000);
    startProgram();
    settle(3s);
    startWatcher();
    EXPECT_FALSE(registeredItem().isEmpty()) << "registered with a panel that started 3 s later\n" << log();
}

TEST_P(QuorvinTray, theIconHasAThemedNameAndPixmapsThatShowOnDarkAndLightPanels) {
    startWatcher();
    startProgram();
    const auto item = registeredItem();
    ASSERT_FALSE(item.isEmpty());

    // Panels that recolour icons find the symbolic mark by name in the theme folder given.
    const auto name = itemProperty(item, "IconName").toString();
    const auto themePath = itemProperty(item, "IconThemePath").toString();
    EXPECT_EQ(name, "com.quorvin.app-symbolic");
    EXPECT_TRUE(std::filesystem::exists(themePath.toStdString() + "/hicolor/scalable/apps/" + name.toStdString() + ".svg"))
        << themePath.toStdString();

    // The others lay its pixmaps on their own colour: the mark must stand out on either.
    const auto pixmaps = qvariant_cast<QDBusArgument>(itemProperty(item, "IconPixmap"));
    std::vector<std::tuple<int, int, QByteArray>> images;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0, height = 0;
        QByteArray argb;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> argb;
        pixmaps.endStructure();
        images.emplace_back(width, height, argb);
    }
    pixmaps.endArray();
    ASSERT_FALSE(images.empty());
    for (const auto& [width, height, argb] : images) {
        ASSERT_EQ(argb.size(), width * height * 4) << width << "×" << height;
        if (width != 22 && width != 64) continue;
        for (const auto& panel : {VirtualDesktop::kDarkPanel, VirtualDesktop::kLightPanel}) {
            const auto shown = onPanel(width, height, argb, panel);
            shown.save(kScreenshots + QStringLiteral("pixmap-%1-on-%2.png").arg(width).arg(panel.name().mid(1)));
            EXPECT_GE(standingOut(shown, panel), width * height / 8) << width << " px on " << panel.name().toStdString();
        }
    }
}

struct PanelCase {
    const char* name;
    QRect workArea;  // the screen less the panel
    QPoint click;    // on the icon, inside the panel
};

TEST_P(QuorvinTray, aPanelsClickOpensTheMenuNextToItAndItsMenuRequestTheQuitMenu) {
    startWatcher();
    startProgram();
    const auto item = registeredItem();
    ASSERT_FALSE(item.isEmpty());

    // Panels of 32 (top, bottom) and 48 (left) logical pixels; the host reports its clicks, and the
    // window manager the work area, in device pixels.
    const auto d = [&](double logical) { return m_desktop.device(logical); };
    const int width = m_desktop.screen().width(), height = m_desktop.screen().height();
    const PanelCase panels[] = {
        {"top", QRect(0, d(32), width, height - d(32)), QPoint(width - d(100), d(14))},
        {"bottom", QRect(0, 0, width, height - d(32)), QPoint(width - d(100), height - d(14))},
        {"left", QRect(d(48), 0, width - d(48), height), QPoint(d(20), height * 5 / 8)},
    };
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.name);
        const QString side = panel.name;
        // Next to the click: up against the panel's edge of the work area, across from the click.
        const auto gap = [&](const QRect& frame) {
            return side == "top"      ? frame.top() - panel.workArea.top()
                   : side == "bottom" ? panel.workArea.bottom() - frame.bottom()
                                      : frame.left() - panel.workArea.left();
        };
        const auto across = [&](const QRect& frame) {
            return side == "left" ? frame.top() <= panel.click.y() && panel.click.y() <= frame.bottom()
                                  : frame.left() <= panel.click.x() && panel.click.x() <= frame.right();
        };
        const auto nextToTheClick = [&](const QRect& frame) {
            return panel.workArea.contains(frame) && gap(frame) >= 0 && gap(frame) <= d(kNear) && across(frame);
        };
        m_desktop.setWorkArea(panel.workArea);
        settle();
        hostCalls(item, "Activate", panel.click);
        ASSERT_TRUE(eventually([&] { return log(), menu().has_value(); }, 10s)) << log();
        const auto frame = placedFrame([&] { return menu(); }, nextToTheClick);
        ASSERT_TRUE(frame) << log();
        EXPECT_TRUE(painted(*frame)) << log();
        save(QStringLiteral("menu-%1-panel").arg(panel.name), m_desktop.screen());
        EXPECT_TRUE(panel.workArea.contains(*frame)) << "wholly on the screen, clear of the panel";
        EXPECT_GE(gap(*frame), 0);
        EXPECT_LE(gap(*frame), d(kNear)) << "next to the panel";
        EXPECT_TRUE(across(*frame)) << "across from the click";

        // A second click closes it, as a menu.
        hostCalls(item, "Activate", panel.click);
        ASSERT_TRUE(eventually([&] { return log(), !menu().has_value(); }, 10s)) << log();
    }

    // A host that asks for the item's menu gets the quit menu at its point, clear of a top panel.
    const auto& top = panels[0];
    m_desktop.setWorkArea(top.workArea);
    settle();
    hostCalls(item, "ContextMenu", top.click);
    ASSERT_TRUE(eventually([&] { return log(), popup().has_value(); }, 10s)) << log();
    const auto quit = placedFrame([&] { return popup(); }, [&](const QRect& frame) {
        return top.workArea.contains(frame) && frame.top() - top.workArea.top() <= d(kNear);
    });
    ASSERT_TRUE(quit) << log();
    EXPECT_TRUE(painted(*quit)) << log();
    save("quit-menu-top-panel", quit->adjusted(-d(40), -d(40), d(40), d(40)));
    EXPECT_TRUE(top.workArea.contains(*quit));
    EXPECT_LE(quit->top() - top.workArea.top(), d(kNear)) << "next to the panel";
    EXPECT_TRUE(quit->left() <= top.click.x() + d(kNear) && top.click.x() - d(kNear) <= quit->right())
        << "across from the click";
    expectQuitsFromItsQuitMenu();
}

TEST_P(QuorvinTray, anXEmbedTrayThatStartsLaterGetsTheIconOnDarkAndLightAndOpensTheMenusBelowIt) {
    startProgram();
    settle(3s);

    const auto d = [&](double logical) { return m_desktop.device(logical); };
    // The icon's slot is as high as the panel, in device pixels; a mark drawn in it covers at
    // least an eighth of a 22-point square.
    const int drawn = d(22) * d(22) / 8;
    for (const auto& colour : {VirtualDesktop::kDarkPanel, VirtualDesktop::kLightPanel}) {
        SCOPED_TRACE(colour.name().toStdString());
        // Started late, then restarted in the other colour: the icon docks each time, and draws
        // itself once the tray has given it its slot (which a busy machine may take a while to do).
        m_desktop.startTray(colour);
        ASSERT_TRUE(eventually([&] { return m_desktop.trayReady(); }, 10s)) << "trayer did not take the tray";
        std::optional<QRect> tray;
        QImage icon;
        const bool shown = eventually([&] {
            log();
            tray = m_desktop.trayFrame();
            if (!tray || tray->width() < d(16)) return false;
            icon = m_desktop.screenshot(*tray);
            return standingOut(icon, colour) >= drawn;
        }, 15s);
        ASSERT_TRUE(tray && tray->width() >= d(16)) << "the icon is not in the tray\n" << log();
        icon.save(kScreenshots + QStringLiteral("xembed-on-%1-%2.png").arg(colour.name().mid(1), GetParam().name));
        EXPECT_TRUE(shown) << "the icon is not drawn: " << standingOut(icon, colour) << " of " << drawn
                           << " pixels stand out\n" << log();
    }

    std::optional<QRect> tray = m_desktop.trayFrame();
    ASSERT_TRUE(tray);
    const auto belowTheTray = [&](const QRect& frame) {
        return frame.top() > tray->bottom() && frame.top() - tray->bottom() <= d(kNear) &&
               m_desktop.screen().contains(frame);
    };
    m_desktop.click(tray->center());
    ASSERT_TRUE(eventually([&] { return log(), menu().has_value(); }, 10s)) << log();
    const auto frame = placedFrame([&] { return menu(); }, belowTheTray);
    ASSERT_TRUE(frame) << log();
    EXPECT_TRUE(painted(*frame)) << log();
    save("menu-xembed-tray", m_desktop.screen());
    EXPECT_GT(frame->top(), tray->bottom()) << "below the tray";
    EXPECT_LE(frame->top() - tray->bottom(), d(kNear));
    EXPECT_TRUE(m_desktop.screen().contains(*frame));

    // Its right button, with the menu still open, opens the quit menu below the tray, not over it.
    m_desktop.click(tray->center(), 3);
    ASSERT_TRUE(eventually([&] { return log(), popup().has_value(); }, 10s)) << log();
    const auto quit = placedFrame([&] { return popup(); }, belowTheTray);
    ASSERT_TRUE(quit) << log();
    EXPECT_TRUE(painted(*quit)) << log();
    save("quit-menu-xembed-tray", quit->adjusted(-d(40), -d(40), d(40), d(40)));
    EXPECT_GT(quit->top(), tray->bottom()) << "clear of the panel";
    EXPECT_LE(quit->top() - tray->bottom(), d(kNear));
    expectQuitsFromItsQuitMenu();
}

TEST_P(QuorvinTray, withBothKindsOfTrayTheIconShowsOnceAndMovesToTheXEmbedTrayWhenThePanelGoes) {
    // KDE's XEmbed proxy, for one, keeps an XEmbed tray beside the panel that speaks the protocol.
    startWatcher();
    m_desktop.startTray(VirtualDesktop::kLightPanel);
    ASSERT_TRUE(eventually([&] { return m_desktop.trayReady(); }, 10s)) << "trayer did not take the tray";
    startProgram();
    EXPECT_FALSE(registeredItem().isEmpty());
    settle(3s);
    const auto docked = [&] {
        const auto tray = m_desktop.trayFrame();
        return tray && tray->width() >= m_desktop.device(16);
    };
    EXPECT_FALSE(docked()) << "the icon shows once, on the panel that speaks the protocol\n" << log();

    m_watcher.reset();
    EXPECT_TRUE(eventually([&] { return log(), docked(); }, 10s)) << "the XEmbed tray takes the icon over\n" << log();
}

// The banner of a turn that ended, as Claude Code's installed hooks report it: centred at the top
// of the screen under the pointer, 20 points below the panel that reserves the top of it.
TEST_P(QuorvinTray, theReminderBannerOpensCentredAtTheTopOfTheScreenUnderThePointer) {
    const auto telemetry = support::telemetryToken();
    ASSERT_TRUE(telemetry);
    const std::filesystem::path stage = stageRoot();
    connections::ClaudeCodeHookInstaller installer({stage / "share/quorvin", stage / "libexec/quorvin"}, *telemetry);
    installer.install();
    const auto hooks = nlohmann::json::parse(std::ifstream(installer.settingsPath()))["hooks"];
    const auto hook = [&](const std::string& event) {
        const nlohmann::json payload{{"session_id", "tray-banner-5c1d"}, {"hook_event_name", event}, {"cwd", m_home.path().string()}};
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start("/bin/sh", {"-c", QString::fromStdString(hooks[event][0]["hooks"][0]["command"].get<std::string>())});
        process.write(QByteArray::fromStdString(payload.dump()));
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(10000)) << event;
        EXPECT_EQ(process.exitCode(), 0) << event;
    };

    const auto d = [&](double logical) { return m_desktop.device(logical); };
    const QRect screen = m_desktop.screen();
    const QRect workArea(0, d(32), screen.width(), screen.height() - d(32));
    m_desktop.setWorkArea(workArea);
    m_desktop.xdotool({"mousemove", QString::number(screen.width() / 3), QString::number(screen.height() * 2 / 3)});
    startProgram();
    ASSERT_TRUE(eventually([&] { return log(), receiverAccepts(m_port); }, 20s)) << log();
    hook("SessionStart");
    hook("UserPromptSubmit");
    // The countdown starts only once the program has seen the agent work.
    settle(1500ms);
    hook("Stop");

    const QSize size(d(380), d(124));
    const auto banner = [&]() -> std::optional<VirtualDesktop::ShownWindow> {
        for (const auto& window : m_desktop.windowsOf(m_program->processId(), 100))
            if (window.frame.size() == size) return window;
        return std::nullopt;
    };
    const auto centredAtTheTop = [&](const QRect& frame) {
        return std::abs(frame.center().x() - screen.center().x()) <= d(1) && frame.top() == workArea.top() + d(20);
    };
    ASSERT_TRUE(eventually([&] { return log(), banner().has_value(); }, 15s)) << "no banner\n" << log();
    const auto frame = placedFrame(banner, centredAtTheTop);
    ASSERT_TRUE(frame) << log();
    // Open, its white confirm button (at least 60 × 24 points) stands out of the black card.
    EXPECT_TRUE(eventually([&] {
        return log(), standingOut(m_desktop.screenshot(*frame), Qt::black) >= d(60) * d(24);
    }, 10s)) << "the banner draws its card\n" << log();
    settle();  // the card's opening runs for 0.28 s: the screenshot shows it open
    save("banner", frame->adjusted(-d(40), -d(40), d(40), d(40)));
    EXPECT_LE(std::abs(frame->center().x() - screen.center().x()), d(1)) << "centred across the screen";
    EXPECT_EQ(frame->top(), workArea.top() + d(20)) << "20 points below the top panel";
}

INSTANTIATE_TEST_SUITE_P(Scales, QuorvinTray, ::testing::Values(kScaleOne, kScaleTwo),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvin::testing
