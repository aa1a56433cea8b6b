#include "app/shell/TrayPresence.h"

#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/platform/Logging.h"
#include "app/shell/MenuWindow.h"
#include "app/shell/NativeMenuPresentationController.h"
#include "app/shell/StatusNotifierItem.h"
#include "app/shell/TrayHint.h"
#include "app/shell/TrayIconArt.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>

// Xlib's macros (None, Bool, Status) would clash with the headers above, so it comes last.
#include <X11/Xlib.h>

namespace quorvin::shell {
namespace {

// An XEmbed tray owns the manager selection _NET_SYSTEM_TRAY_S<screen> of the X display.
bool xembedTrayPresent() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr) return false;
    const auto selection = QByteArray("_NET_SYSTEM_TRAY_S") + QByteArray::number(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.constData(), False);
    return atom != 0 && XGetSelectionOwner(display, atom) != 0;
}

const QScreen* screenFor(const QRect& anchor) {
    const QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

TrayPresence::TrayPresence(MenuWindow& menu, QObject* parent) : QObject(parent), m_menuWindow(menu) {
    m_menu.addAction(language::localize("退出 Quorvin"), qApp, &QCoreApplication::quit);

    if (QDBusConnection::sessionBus().isConnected()) {
        m_item = std::make_unique<StatusNotifierItem>(QDBusConnection::sessionBus(), QStringLiteral("Quorvin"));
        connect(m_item.get(), &StatusNotifierItem::registeredChanged, this, [this] { follow(); });
        connect(m_item.get(), &StatusNotifierItem::watcherChanged, this, [this] { follow(); });
        connect(m_item.get(), &StatusNotifierItem::activated, this, [this](std::optional<QPoint> at) {
            noteClick(at);
            toggleMenu();
        });
        connect(m_item.get(), &StatusNotifierItem::contextMenuRequested, this, [this](std::optional<QPoint> at) {
            noteClick(at);
            showQuitMenu();
        });
    }
    applyIcon();
    // An XEmbed tray announces itself only to clients that listen on the root window; a look at
    // its selection every two seconds finds one that starts (or goes) later just as well.
    m_trayCheck.setInterval(kTrayCheckMilliseconds);
    connect(&m_trayCheck, &QTimer::timeout, this, [this] { follow(); });
    if (QGuiApplication::platformName() == QLatin1String("xcb")) m_trayCheck.start();
    follow();

    NativeMenuPresentationController::shared().setDefaultActions({
        [this] { return m_menuWindow.isVisible(); },
        [this] { return openMenu(false); },
        [this] { return showHint(); },
        [this] { hideHint(); },
    });
}

TrayPresence::~TrayPresence() {
    NativeMenuPresentationController::shared().setDefaultActions(
        {[] { return false; }, [] { return false; }, [] { return false; }, [] {}});
}

bool TrayPresence::trayVisible() const {
    return (m_item && m_item->registered()) || (m_tray && m_tray->isVisible());
}

void TrayPresence::follow() {
    // A panel that speaks the protocol comes first. Desktops that have both (KDE's XEmbed proxy)
    // would otherwise show the icon twice; while such a panel's watcher is being asked, the
    // XEmbed tray waits.
    showIconIn(!(m_item && m_item->watcherMayBeThere()) && xembedTrayPresent());
}

void TrayPresence::showIconIn(bool xembed) {
    if (!xembed) {
        if (m_tray && m_tray->isVisible()) {
            m_tray->hide();
            qCInfo(platform::logCategory("Lifecycle")) << "tray icon left the XEmbed tray";
        }
        return;
    }
    if (!m_tray) {
        // Made only now, with no StatusNotifierItem watcher on the bus: Qt then settles on the
        // XEmbed tray for good and never publishes a second item of its own.
        m_tray = std::make_unique<QSystemTrayIcon>();
        m_tray->setToolTip(QStringLiteral("Quorvin"));
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) toggleMenu();
            if (reason == QSystemTrayIcon::Context) showQuitMenu();
        });
        applyIcon();
    }
    if (!m_tray->isVisible()) {
        m_tray->show();
        qCInfo(platform::logCategory("Lifecycle")) << "tray icon docked in the XEmbed tray";
    }
}

void TrayPresence::applyIcon() {
    const auto& prefix = platform::Bundle::main().prefix();
    const auto drawing = TrayIconArt::drawing(prefix);
    if (m_item) {
        m_item->setIcon({QString::fromLatin1(TrayIconArt::kIconName),
                         QString::fromStdString(TrayIconArt::themePath(prefix).string()),
                         TrayIconArt::pixmaps(drawing, m_dark)});
    }
    if (m_tray) m_tray->setIcon(TrayIconArt::icon(drawing, m_dark));
}

void TrayPresence::setDarkAppearance(bool dark) {
    if (m_dark == dark) return;
    m_dark = dark;
    applyIcon();
}

QRect TrayPresence::anchor() const {
    if (m_tray && m_tray->isVisible()) {
        const auto icon = m_tray->geometry();
        if (icon.isValid()) return icon;
    }
    if (m_lastClick) return QRect(*m_lastClick, QSize(1, 1));
    return {};
}

void TrayPresence::noteClick(std::optional<QPoint> reported) {
    // Without a point on a screen, the pointer is where the click was.
    m_lastClick = reported.value_or(QCursor::pos());
}

void TrayPresence::toggleMenu() {
    if (m_menuWindow.isVisible())
        m_menuWindow.close();
    else
        openMenu(false);
}

void TrayPresence::showQuitMenu() {
    m_menuWindow.close();
    const auto place = anchor();
    const QScreen* screen = screenFor(place);
    if (!screen) return;
    m_menu.popup(menuWindowOrigin(place, screen->geometry(), screen->availableGeometry(), m_menu.sizeHint()));
}

bool TrayPresence::openMenu(bool asOrdinaryWindow) {
    // Without a tray there is no icon to sit next to: an ordinary window is the only way in.
    if (!trayVisible()) return m_menuWindow.open(QRect(), true);
    return m_menuWindow.open(anchor(), asOrdinaryWindow);
}

bool TrayPresence::showHint() {
    if (!trayVisible()) return false;
    if (!m_hint) m_hint = std::make_unique<TrayHint>(language::localize("点这里打开 Quorvin"));
    const auto place = anchor();
    const QScreen* screen = screenFor(place);
    QPoint at;
    if (screen)
        at = menuWindowOrigin(place, screen->geometry(), screen->availableGeometry(),
                              QSize(TrayHint::kWidth, TrayHint::kHeight));
    return m_hint->showAt(at);
}

void TrayPresence::hideHint() {
    if (m_hint) m_hint->hide();
}

}  // namespace quorvin::shell
