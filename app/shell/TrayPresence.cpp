#include "app/shell/TrayPresence.h"

#include "app/language/Localize.h"
#include "app/platform/Bundle.h"
#include "app/shell/MenuWindow.h"
#include "app/shell/NativeMenuPresentationController.h"
#include "app/shell/TrayHint.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

namespace quorvin::shell {

TrayPresence::TrayPresence(MenuWindow& menu, QObject* parent) : QObject(parent), m_menuWindow(menu) {
    m_menu.addAction(language::localize("退出 Quorvin"), qApp, &QCoreApplication::quit);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        const auto mark = QString::fromStdString(platform::Bundle::main().resourcePath("icons/QuorvinMark.svg").string());
        QIcon icon(mark);
        icon.setIsMask(true);  // one colour: the panel tints it
        m_tray = std::make_unique<QSystemTrayIcon>(icon);
        m_tray->setToolTip(QStringLiteral("Quorvin"));
        m_tray->setContextMenu(&m_menu);
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger) return;
            if (m_menuWindow.isVisible())
                m_menuWindow.close();
            else
                openMenu(false);
        });
        m_tray->show();
    }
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

bool TrayPresence::openMenu(bool asOrdinaryWindow) {
    // Without a tray there is no icon to sit next to: an ordinary window is the only way in.
    if (!trayVisible()) return m_menuWindow.open(QRect(), true);
    return m_menuWindow.open(m_tray->geometry(), asOrdinaryWindow);
}

bool TrayPresence::showHint() {
    if (!trayVisible()) return false;
    if (!m_hint) m_hint = std::make_unique<TrayHint>(language::localize("点这里打开 Quorvin"));
    // Below the icon when the tray tells where it is, else at the top right of the screen.
    const auto icon = m_tray->geometry();
    QPoint at;
    if (icon.isValid()) {
        at = QPoint(icon.center().x() - TrayHint::kWidth / 2, icon.bottom() + 4);
    } else if (const auto* screen = QGuiApplication::primaryScreen()) {
        const auto area = screen->availableGeometry();
        at = QPoint(area.right() - TrayHint::kWidth - 8, area.top() + 8);
    }
    return m_hint->showAt(at);
}

void TrayPresence::hideHint() {
    if (m_hint) m_hint->hide();
}

}  // namespace quorvin::shell
