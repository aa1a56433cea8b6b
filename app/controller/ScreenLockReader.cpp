#include "app/controller/ScreenLockReader.h"

#include "app/platform/DBusSignature.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariant>
#include <functional>
#include <utility>

namespace quorvin::controller {
namespace {

// Sends `message` and hands its reply (or error) to `done` on this thread. The watcher is a child
// of `owner`, so a reader that is gone before the reply hears nothing.
void askBus(QObject* owner, const QDBusConnection& bus, const QDBusMessage& message,
            std::function<void(const QDBusMessage&)> done) {
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(message, ScreenLockReader::kCallTimeoutMilliseconds), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         done(finished->reply());
                     });
}

}  // namespace

ScreenLockReader::ScreenLockReader(QDBusConnection system, QDBusConnection session, QObject* parent)
    : QObject(parent), m_system(std::move(system)), m_session(std::move(session)) {
    // The question names our session as "auto", but logind announces changes under each session's
    // own path: any session's change of its lock hint makes the reader ask about ours again.
    if (m_system.isConnected())
        m_system.connect(QStringLiteral("org.freedesktop.login1"), QString(),
                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                         SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    if (m_session.isConnected())
        m_session.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                          SLOT(onScreenSaverActiveChanged(bool)));
}

std::optional<bool> ScreenLockReader::read() {
    if (!m_asked) {
        m_asked = true;
        ask(m_logind);
        ask(m_screenSaver);
    }
    return m_verdict;
}

void ScreenLockReader::askAfresh() {
    m_asked = true;
    for (Service* service : {&m_logind, &m_screenSaver}) {
        service->current = false;
        ask(*service);
    }
    const auto now = verdict();
    if (now == m_verdict) return;
    m_verdict = now;
    emit changed();
}

void ScreenLockReader::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                  const QStringList& invalidated) {
    if (interface != QLatin1String("org.freedesktop.login1.Session")) return;
    if (changed.contains(QStringLiteral("LockedHint")) || invalidated.contains(QStringLiteral("LockedHint")))
        ask(m_logind);
}

// The signal carries the new state, but an answer still out may be older than it: asking again
// keeps the answers in the order they were given.
void ScreenLockReader::onScreenSaverActiveChanged(bool) {
    ask(m_screenSaver);
}

void ScreenLockReader::ask(Service& service) {
    m_asked = true;
    if (service.asking) {
        service.askAgain = true;
        return;
    }
    send(service);
}

void ScreenLockReader::send(Service& service) {
    service.asking = true;
    if (&service == &m_logind) {
        auto message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("LockedHint");
        askBus(this, m_system, message, [this](const QDBusMessage& reply) {
            std::optional<bool> locked;
            if (platform::carriesSignature(reply, "v", "logind", "LockedHint")) {
                const auto value = reply.arguments().front().value<QDBusVariant>().variant();
                if (platform::valueCarries(value, "b", "logind", "LockedHint")) locked = value.toBool();
            }
            answer(m_logind, locked);
        });
        return;
    }
    const auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                        QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                        QStringLiteral("org.freedesktop.ScreenSaver"),
                                                        QStringLiteral("GetActive"));
    askBus(this, m_session, message, [this](const QDBusMessage& reply) {
        std::optional<bool> locked;
        if (platform::carriesSignature(reply, "b", "the screen saver", "GetActive"))
            locked = reply.arguments().front().toBool();
        answer(m_screenSaver, locked);
    });
}

void ScreenLockReader::answer(Service& service, std::optional<bool> locked) {
    service.locked = locked;
    service.asking = false;
    if (service.askAgain) {
        // This answer is older than the news that came meanwhile: it stands until the new one comes.
        service.askAgain = false;
        send(service);
    } else {
        service.current = true;
    }
    const auto now = verdict();
    if (now == m_verdict) return;
    m_verdict = now;
    emit changed();
}

std::optional<bool> ScreenLockReader::verdict() const {
    const auto says = [](const Service& service) { return service.current && service.locked == true; };
    if (says(m_logind) || says(m_screenSaver)) return true;
    if (!m_logind.current || !m_screenSaver.current) return std::nullopt;
    return false;
}

}  // namespace quorvin::controller
