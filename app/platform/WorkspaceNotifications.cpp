#include "app/platform/WorkspaceNotifications.h"

#include "app/platform/DBusSignature.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>
#include <unistd.h>
#include <vector>

namespace quorvin::platform {
namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");

// Our own login session, so that another session's lock is not taken for ours. Empty when logind
// does not know this process (for example under a bare X server started by hand).
QString ownSessionPath(QDBusConnection& systemBus) {
    auto message = QDBusMessage::createMethodCall(kLogind, QStringLiteral("/org/freedesktop/login1"),
                                                  QStringLiteral("org.freedesktop.login1.Manager"),
                                                  QStringLiteral("GetSessionByPID"));
    message << static_cast<uint>(::getpid());
    const auto reply = systemBus.call(message, QDBus::Block, 2000);
    if (!carriesSignature(reply, "o", "logind", "GetSessionByPID")) return {};
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

}  // namespace

WorkspaceNotificationCenter::Token WorkspaceNotificationCenter::addObserver(WorkspaceNotification name,
                                                                            Handler handler) {
    const auto token = m_nextToken++;
    m_observers.emplace(token, Observer{name, std::move(handler)});
    return token;
}

void WorkspaceNotificationCenter::removeObserver(Token token) {
    m_observers.erase(token);
}

void WorkspaceNotificationCenter::post(WorkspaceNotification name) {
    // An observer may remove observers while it runs: call a snapshot of the handlers.
    std::vector<Handler> handlers;
    for (const auto& [token, observer] : m_observers)
        if (observer.name == name) handlers.push_back(observer.handler);
    for (const auto& handler : handlers) handler(name);
}

SessionWorkspaceEvents::SessionWorkspaceEvents(WorkspaceNotificationCenter& center, QDBusConnection systemBus,
                                               QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), m_center(center), m_systemBus(std::move(systemBus)), m_sessionBus(std::move(sessionBus)) {
    m_systemBus.connect(kLogind, QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                        SLOT(prepareForSleep(bool)));
    const auto session = ownSessionPath(m_systemBus);
    if (!session.isEmpty())
        m_systemBus.connect(kLogind, session, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), this,
                            SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    m_sessionBus.connect(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                         SLOT(screenSaverActiveChanged(bool)));
}

void SessionWorkspaceEvents::prepareForSleep(bool sleeping) {
    m_center.post(sleeping ? WorkspaceNotification::willSleep : WorkspaceNotification::didWake);
}

void SessionWorkspaceEvents::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                      const QStringList&) {
    if (interface != QStringLiteral("org.freedesktop.login1.Session")) return;
    const auto locked = changed.find(QStringLiteral("LockedHint"));
    if (locked == changed.end() || !valueCarries(*locked, "b", "logind", "LockedHint")) return;
    m_center.post(locked->toBool() ? WorkspaceNotification::screensDidSleep : WorkspaceNotification::screensDidWake);
}

void SessionWorkspaceEvents::screenSaverActiveChanged(bool active) {
    m_center.post(active ? WorkspaceNotification::screensDidSleep : WorkspaceNotification::screensDidWake);
}

}  // namespace quorvin::platform
