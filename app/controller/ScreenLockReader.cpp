#include "app/controller/ScreenLockReader.h"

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
void ask(QObject* owner, const QDBusConnection& bus, const QDBusMessage& message,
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

bool ScreenLockReader::read() {
    if (!m_asked) askAgain();
    return m_locked;
}

void ScreenLockReader::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                  const QStringList& invalidated) {
    if (interface != QLatin1String("org.freedesktop.login1.Session")) return;
    if (changed.contains(QStringLiteral("LockedHint")) || invalidated.contains(QStringLiteral("LockedHint"))) askAgain();
}

// The answer still goes through the same questions: logind's hint, where it answers, wins over the
// screen saver.
void ScreenLockReader::onScreenSaverActiveChanged(bool) { askAgain(); }

void ScreenLockReader::askAgain() {
    m_asked = true;
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    askLogind();
}

void ScreenLockReader::askLogind() {
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                  QStringLiteral("/org/freedesktop/login1/session/auto"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("LockedHint");
    ask(this, m_system, message, [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            const auto value = reply.arguments().front().value<QDBusVariant>().variant();
            if (value.typeId() == QMetaType::Bool) return answer(value.toBool());
        }
        askScreenSaver();
    });
}

void ScreenLockReader::askScreenSaver() {
    const auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                        QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                        QStringLiteral("org.freedesktop.ScreenSaver"),
                                                        QStringLiteral("GetActive"));
    ask(this, m_session, message, [this](const QDBusMessage& reply) {
        const bool answered = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
                              reply.arguments().front().typeId() == QMetaType::Bool;
        answer(answered && reply.arguments().front().toBool());
    });
}

void ScreenLockReader::answer(bool locked) {
    const bool changedNow = locked != m_locked;
    m_locked = locked;
    m_asking = false;
    if (m_askAgain) {
        m_askAgain = false;
        askAgain();
    }
    if (changedNow) emit changed();
}

}  // namespace quorvin::controller
