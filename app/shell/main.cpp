// The Quorvin program: starts the loopback hook-event receiver, logs each accepted event and shows
// a tray icon where the desktop has a tray. The application delegate takes over this wiring later.
#include "app/activity/CodexEventBridge.h"
#include "app/platform/Logging.h"
#include "app/shell/Localize.h"
#include "app/support/ReceiverToken.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

namespace {

using quorvin::activity::CodexEventBridge;
using quorvin::activity::CodexEventEnvelope;

const QLoggingCategory& external() {
    return quorvin::platform::logCategory("External");
}

QIcon trayIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x3a, 0x7b, 0xd5));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(8, 8, 48, 48);
    return QIcon(pixmap);
}

void logAccepted(const CodexEventEnvelope& envelope) {
    qCInfo(external).noquote() << "accepted hook event" << QString::fromUtf8(toRaw(envelope.hookEventName))
                               << "session" << QString::fromStdString(envelope.sessionId) << "agent"
                               << QString::fromUtf8(toRaw(envelope.agentKind));
}

// The receiver calls back on its own thread; the work moves to the main thread.
std::unique_ptr<CodexEventBridge> startReceiver(QApplication& application) {
    const auto token = quorvin::support::receiverToken();
    if (!token) {
        qCWarning(external) << "no receiver token at"
                            << QString::fromStdString(quorvin::support::receiverTokenPath())
                            << "- hook events are not received";
        return nullptr;
    }
    QPointer<QApplication> target(&application);
    auto bridge = std::make_unique<CodexEventBridge>(
        [target](bool listening) {
            QMetaObject::invokeMethod(target, [listening] {
                qCInfo(external) << "hook-event receiver" << (listening ? "listening" : "not listening");
            });
        },
        [target](CodexEventEnvelope envelope) {
            QMetaObject::invokeMethod(target, [envelope = std::move(envelope)] { logAccepted(envelope); });
        },
        CodexEventBridge::Configuration{.token = *token});
    if (const auto started = bridge->start(); !started) {
        qCWarning(external).noquote()
            << "hook-event receiver not listening:" << QString::fromStdString(started.error);
        return nullptr;
    }
    return bridge;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvin"));
    QApplication::setQuitOnLastWindowClosed(false);

    const auto receiver = startReceiver(application);

    std::unique_ptr<QSystemTrayIcon> tray;
    QMenu menu;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        menu.addAction(quorvin::shell::localize("退出 Quorvin"), &application, &QApplication::quit);
        tray = std::make_unique<QSystemTrayIcon>(trayIcon());
        tray->setToolTip(QStringLiteral("Quorvin"));
        tray->setContextMenu(&menu);
        tray->show();
    }
    return QApplication::exec();
}
