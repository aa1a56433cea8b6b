/*
 * Merges sleep, session lock, screen saver and active-session news from two D-Bus connections into
 * a single away state. The constructor subscribes to the signals and asks for current values
 * without blocking; replies and signals update the same fields. Each update ends in reconsider,
 * which emits a suspend or resume request only when the merged state flips. A value that has not
 * been reported counts as the user being present.
 */
#include "app/handoff/SessionWatcher.h"

#include "app/platform/DBusSignature.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <unistd.h>

namespace quorvin::handoff {
namespace {

constexpr auto kLogin = "org.freedesktop.login1";
constexpr auto kProperties = "org.freedesktop.DBus.Properties";
constexpr auto kSessionInterface = "org.freedesktop.login1.Session";

}  // namespace

SessionWatcher::SessionWatcher(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), m_systemBus(std::move(systemBus)), m_sessionBus(std::move(sessionBus)) {
    auto& system = m_systemBus;
    // A bus that is not connected is passed over, and the values it would have supplied stay
    // unknown.
    if (system.isConnected()) {
        system.connect(kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                       SLOT(onPrepareForSleep(bool)));
        // Our own session: by its id when the desktop named it, else the session our process runs in.
        const QByteArray sessionID = qgetenv("XDG_SESSION_ID");
        const char* method = sessionID.isEmpty() ? "GetSessionByPID" : "GetSession";
        auto call = QDBusMessage::createMethodCall(kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                   method);
        // The cast fixes the D-Bus type of the argument: GetSessionByPID takes an unsigned 32-bit
        // number, while a plain pid would be sent as a signed one.
        if (sessionID.isEmpty()) call << static_cast<quint32>(::getpid());
        else call << QString::fromUtf8(sessionID);
        auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call, kCallTimeoutMilliseconds), this);
        // With this object as context, a reply that comes after its destruction does not reach the
        // lambda. The watcher is released with deleteLater because it is still emitting its own
        // signal at that point.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const auto reply = finished->reply();
            // The signature is checked before constFirst, which needs a non-empty argument list.
            // If the check fails, no session is followed and its lock and activity stay unknown.
            if (platform::carriesSignature(reply, "o", "logind", method))
                followSession(reply.arguments().constFirst().value<QDBusObjectPath>().path());
        });
    }
    auto& session = m_sessionBus;
    if (session.isConnected()) {
        // An empty service name matches any sender, so the signal is heard whichever program
        // provides the screen saver.
        session.connect(QString(), "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", this,
                        SLOT(onScreenSaverActiveChanged(bool)));
        session.connect(QString(), "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", this,
                        SLOT(onScreenSaverActiveChanged(bool)));
        // A locker that tells only the screen saver may have locked before we started. The bus
        // keeps one sender's messages in order, so news it sent before answering arrives first.
        auto call =
            QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                           "org.freedesktop.ScreenSaver", "GetActive");
        auto* watcher = new QDBusPendingCallWatcher(session.asyncCall(call, kCallTimeoutMilliseconds), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const auto reply = finished->reply();
            if (platform::carriesSignature(reply, "b", "the screen saver", "GetActive"))
                onScreenSaverActiveChanged(reply.arguments().constFirst().toBool());
        });
    }
}

// Gives nullopt only while neither source has reported. After that one true is enough: a
// LockedHint of false with an active screen saver counts as locked, and with an unknown screen
// saver as unlocked.
std::optional<bool> SessionWatcher::locked() const {
    if (!m_lockedHint && !m_screenSaverActive) return std::nullopt;
    return m_lockedHint.value_or(false) || m_screenSaverActive.value_or(false);
}

void SessionWatcher::followSession(const QString& path) {
    auto& system = m_systemBus;
    // Subscribing before asking for the values leaves no gap in which a change could go unnoticed.
    system.connect(kLogin, path, kProperties, "PropertiesChanged", this,
                   SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    auto call = QDBusMessage::createMethodCall(kLogin, path, kProperties, "GetAll");
    call << QString(kSessionInterface);
    auto* watcher = new QDBusPendingCallWatcher(system.asyncCall(call, kCallTimeoutMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const auto reply = finished->reply();
        if (platform::carriesSignature(reply, "a{sv}", "logind", "the session's properties"))
            applySessionProperties(qdbus_cast<QVariantMap>(reply.arguments().constFirst()));
    });
}

void SessionWatcher::applySessionProperties(const QVariantMap& properties) {
    const auto boolean = [&](const char* name, std::optional<bool>& field) {
        const auto value = properties.find(QLatin1String(name));
        // A property that is missing or has the wrong type leaves the field as it was, because a
        // change signal carries only some of the properties.
        if (value != properties.end() && platform::valueCarries(*value, "b", "logind", name)) field = value->toBool();
    };
    boolean("LockedHint", m_lockedHint);
    boolean("Active", m_sessionActive);
    // Called once after both fields are set, so a message that changes both causes at most one
    // request.
    reconsider();
}

void SessionWatcher::onPrepareForSleep(bool sleeping) {
    m_sleeping = sleeping;
    reconsider();
}

void SessionWatcher::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                const QStringList&) {
    // The signal names the interface whose properties changed, and the same object may report
    // others.
    if (interface == kSessionInterface) applySessionProperties(changed);
}

void SessionWatcher::onScreenSaverActiveChanged(bool active) {
    m_screenSaverActive = active;
    reconsider();
}

void SessionWatcher::reconsider() {
    // Each reason is enough by itself. If the session locks and the machine then sleeps, waking
    // clears m_sleeping but the lock keeps this true, so the resume request waits for the unlock.
    const bool away = m_sleeping || locked().value_or(false) || !m_sessionActive.value_or(true);
    if (away == m_away) return;
    // Stored before emitting, so a slot that leads back here finds the new state and does not emit
    // it twice.
    m_away = away;
    if (away) emit suspendRequested();
    else emit resumeRequested();
}

}  // namespace quorvin::handoff
