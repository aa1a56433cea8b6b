#include "app/platform/WorkspaceNotifications.h"

#include "app/platform/DBusSignature.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvin::platform {
namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPropertiesChanged = QStringLiteral("PropertiesChanged");
const char* const kSessionSlot = SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage));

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
    // Every session's changes are heard from the start, so that a lock logind announces while it
    // has yet to name our own session is kept until the answer tells whether it was ours.
    m_systemBus.connect(kLogind, QString(), kProperties, kPropertiesChanged, this, kSessionSlot);
    // Our own login session, so that another session's lock is not taken for ours. Asked without
    // waiting: a logind that keeps its name and never answers must not hold the main thread.
    auto call = QDBusMessage::createMethodCall(kLogind, QStringLiteral("/org/freedesktop/login1"),
                                               QStringLiteral("org.freedesktop.login1.Manager"),
                                               QStringLiteral("GetSessionByPID"));
    call << static_cast<uint>(::getpid());
    auto* watcher = new QDBusPendingCallWatcher(m_systemBus.asyncCall(call, kCallTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const auto reply = finished->reply();
        // Empty when logind does not know this process (for example under a bare X server started
        // by hand): then no session's lock is ours.
        if (carriesSignature(reply, "o", "logind", "GetSessionByPID"))
            m_sessionPath = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        m_sessionAsked = true;
        // From now on only our own session's changes matter: the bus need not wake us for every
        // session, user and seat on the machine.
        if (!m_sessionPath.isEmpty())
            m_systemBus.connect(kLogind, m_sessionPath, kProperties, kPropertiesChanged, this, kSessionSlot);
        m_systemBus.disconnect(kLogind, QString(), kProperties, kPropertiesChanged, this, kSessionSlot);
        const auto early = std::exchange(m_earlyLocks, {});
        for (const auto& [path, locked] : early)
            if (path.isEmpty() || path == m_sessionPath) postLock(locked);
    });
    m_sessionBus.connect(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                         SLOT(screenSaverActiveChanged(bool)));
}

void SessionWorkspaceEvents::prepareForSleep(bool sleeping) {
    m_center.post(sleeping ? WorkspaceNotification::willSleep : WorkspaceNotification::didWake);
}

void SessionWorkspaceEvents::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                      const QStringList&, const QDBusMessage& message) {
    if (interface != QStringLiteral("org.freedesktop.login1.Session")) return;
    const auto locked = changed.find(QStringLiteral("LockedHint"));
    if (locked == changed.end() || !valueCarries(*locked, "b", "logind", "LockedHint")) return;
    if (!m_sessionAsked) m_earlyLocks.emplace_back(message.path(), locked->toBool());
    else if (!m_sessionPath.isEmpty() && message.path() == m_sessionPath) postLock(locked->toBool());
}

void SessionWorkspaceEvents::postLock(bool locked) {
    m_center.post(locked ? WorkspaceNotification::screensDidSleep : WorkspaceNotification::screensDidWake);
}

void SessionWorkspaceEvents::screenSaverActiveChanged(bool active) {
    // Held with logind's early changes, so that the locks and unlocks keep the order they came in.
    if (!m_sessionAsked) m_earlyLocks.emplace_back(QString(), active);
    else postLock(active);
}

}  // namespace quorvin::platform
