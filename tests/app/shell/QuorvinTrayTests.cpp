// The tray icon as Linux panels show it, with the staged program on a private X server, a private
// D-Bus and a temporary home. Panels that speak the StatusNotifierItem protocol are played by a
// stand-in watcher and host in this process (their introspection data published, as real panels'
// are); XEmbed trays by trayer. The panels come before the program, after it, and restart; their
// clicks open the daily menu and the quit menu next to the click, on the screen and clear of the
// panel; the icon shows on dark and on light panels. Screenshots go to build/screenshots/tray/.
#include "app/platform/PreferenceStore.h"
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

#include <chrono>
#include <filesystem>
#include <memory>

namespace quorvin::testing {

namespace {

using namespace std::chrono_literals;

const QString kProgram = QString::fromStdString((stageRoot() / "bin/Quorvin").string());
const QString kScreenshots = QString::fromStdString((buildRoot() / "screenshots/tray/").string());
const QString kMenuTitle = QStringLiteral("^Quorvin$");
constexpr int kNear = 8;  // the menus' margin from their panel, with room for rounding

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

class QuorvinTray : public ::testing::Test {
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
        m_environment.insert("VELMORAINE_HOOK_RECEIVER_PORT", QString::number(freePort()));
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

    // The program's small popup (the quit menu): shown, smaller than the daily menu.
    std::optional<VirtualDesktop::ShownWindow> popup() {
        for (const auto& window : m_desktop.windowsOf(m_program->processId(), 16))
            if (window.frame.height() < 100 && window.frame.width() >= 40) return window;
        return std::nullopt;
    }

    std::string log() {
        if (m_program) m_log += m_program->readAllStandardError().toStdString();
        return m_log;
    }

    void settle(std::chrono::milliseconds duration = 500ms) {
        eventually([&] { return log(), false; }, duration);
    }

    void save(const QString& name, const QRect& part) {
        EXPECT_TRUE(m_desktop.screenshot(part).save(kScreenshots + name + ".png")) << name.toStdString();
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
    VirtualDesktop m_desktop;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_probe;
    std::unique_ptr<StandInWatcher> m_watcher;
    int m_watchers = 0;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_program;
    std::string m_log;
};

TEST_F(QuorvinTray, theIconRegistersWithAPanelThatComesFirstLaterOrRestarts) {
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

TEST_F(QuorvinTray, theIconHasAThemedNameAndPixmapsThatShowOnDarkAndLightPanels) {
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

TEST_F(QuorvinTray, aPanelsClickOpensTheMenuNextToItAndItsMenuRequestTheQuitMenu) {
    startWatcher();
    startProgram();
    const auto item = registeredItem();
    ASSERT_FALSE(item.isEmpty());

    const PanelCase panels[] = {
        {"top", QRect(0, 32, 1280, 768), QPoint(1180, 14)},
        {"bottom", QRect(0, 0, 1280, 768), QPoint(1180, 786)},
        {"left", QRect(48, 0, 1232, 800), QPoint(20, 500)},
    };
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.name);
        m_desktop.setWorkArea(panel.workArea);
        settle();
        hostCalls(item, "Activate", panel.click);
        ASSERT_TRUE(eventually([&] { return log(), menu().has_value(); }, 10s)) << log();
        settle();
        const auto frame = menu()->frame;
        save(QStringLiteral("menu-%1-panel").arg(panel.name), QRect(0, 0, 1280, 800));
        EXPECT_TRUE(panel.workArea.contains(frame)) << "wholly on the screen, clear of the panel";
        // Next to the click: up against the panel's edge of the work area, across from the click.
        const QString side = panel.name;
        const int gap = side == "top"      ? frame.top() - panel.workArea.top()
                        : side == "bottom" ? panel.workArea.bottom() - frame.bottom()
                                           : frame.left() - panel.workArea.left();
        EXPECT_LE(gap, kNear);
        if (side == "left") {
            EXPECT_TRUE(frame.top() <= panel.click.y() && panel.click.y() <= frame.bottom());
        } else {
            EXPECT_TRUE(frame.left() <= panel.click.x() && panel.click.x() <= frame.right());
        }

        // A second click closes it, as a menu.
        hostCalls(item, "Activate", panel.click);
        ASSERT_TRUE(eventually([&] { return log(), !menu().has_value(); }, 10s)) << log();
    }

    // A host that asks for the item's menu gets the quit menu at its point, clear of a top panel.
    m_desktop.setWorkArea(panels[0].workArea);
    settle();
    hostCalls(item, "ContextMenu", panels[0].click);
    ASSERT_TRUE(eventually([&] { return log(), popup().has_value(); }, 10s)) << log();
    settle();
    const auto quit = popup()->frame;
    save("quit-menu-top-panel", quit.adjusted(-40, -40, 40, 40));
    EXPECT_TRUE(panels[0].workArea.contains(quit));
    EXPECT_LE(quit.top() - panels[0].workArea.top(), kNear);
    expectQuitsFromItsQuitMenu();
}

TEST_F(QuorvinTray, anXEmbedTrayThatStartsLaterGetsTheIconOnDarkAndLightAndOpensTheMenusBelowIt) {
    startProgram();
    settle(3s);

    for (const auto& colour : {VirtualDesktop::kDarkPanel, VirtualDesktop::kLightPanel}) {
        SCOPED_TRACE(colour.name().toStdString());
        // Started late, then restarted in the other colour: the icon docks each time.
        m_desktop.startTray(colour);
        ASSERT_TRUE(eventually([&] { return m_desktop.trayReady(); }, 10s)) << "trayer did not take the tray";
        std::optional<QRect> tray;
        ASSERT_TRUE(eventually([&] {
            log();
            tray = m_desktop.trayFrame();
            return tray && tray->width() >= 16;
        }, 10s)) << "the icon is not in the tray\n" << log();
        settle();
        const QImage icon = m_desktop.screenshot(*tray);
        icon.save(kScreenshots + QStringLiteral("xembed-on-%1.png").arg(colour.name().mid(1)));
        EXPECT_GE(standingOut(icon, colour), 22 * 22 / 8);
    }

    std::optional<QRect> tray = m_desktop.trayFrame();
    ASSERT_TRUE(tray);
    m_desktop.click(tray->center());
    ASSERT_TRUE(eventually([&] { return log(), menu().has_value(); }, 10s)) << log();
    settle();
    const auto frame = menu()->frame;
    save("menu-xembed-tray", QRect(0, 0, 1280, 800));
    EXPECT_GT(frame.top(), tray->bottom()) << "below the tray";
    EXPECT_LE(frame.top() - tray->bottom(), kNear);
    EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(frame));

    // Its right button, with the menu still open, opens the quit menu below the tray, not over it.
    m_desktop.click(tray->center(), 3);
    ASSERT_TRUE(eventually([&] { return log(), popup().has_value(); }, 10s)) << log();
    settle();
    const auto quit = popup()->frame;
    save("quit-menu-xembed-tray", quit.adjusted(-40, -40, 40, 40));
    EXPECT_GT(quit.top(), tray->bottom()) << "clear of the panel";
    EXPECT_LE(quit.top() - tray->bottom(), kNear);
    expectQuitsFromItsQuitMenu();
}

TEST_F(QuorvinTray, withBothKindsOfTrayTheIconShowsOnceAndMovesToTheXEmbedTrayWhenThePanelGoes) {
    // KDE's XEmbed proxy, for one, keeps an XEmbed tray beside the panel that speaks the protocol.
    startWatcher();
    m_desktop.startTray(VirtualDesktop::kLightPanel);
    ASSERT_TRUE(eventually([&] { return m_desktop.trayReady(); }, 10s)) << "trayer did not take the tray";
    startProgram();
    EXPECT_FALSE(registeredItem().isEmpty());
    settle(3s);
    const auto docked = [&] {
        const auto tray = m_desktop.trayFrame();
        return tray && tray->width() >= 16;
    };
    EXPECT_FALSE(docked()) << "the icon shows once, on the panel that speaks the protocol\n" << log();

    m_watcher.reset();
    EXPECT_TRUE(eventually([&] { return log(), docked(); }, 10s)) << "the XEmbed tray takes the icon over\n" << log();
}

}  // namespace
}  // namespace quorvin::testing
