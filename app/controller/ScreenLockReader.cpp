#include "app/controller/ScreenLockReader.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QVariant>

namespace quorvin::controller {
namespace {

constexpr int kCallTimeoutMilliseconds = 250;

std::optional<bool> logindLockedHint() {
    QDBusInterface session(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
                           QStringLiteral("org.freedesktop.DBus.Properties"), QDBusConnection::systemBus());
    if (!session.isValid()) return std::nullopt;
    session.setTimeout(kCallTimeoutMilliseconds);
    const QDBusReply<QVariant> reply = session.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.login1.Session"),
                                                    QStringLiteral("LockedHint"));
    if (!reply.isValid() || reply.value().typeId() != QMetaType::Bool) return std::nullopt;
    return reply.value().toBool();
}

std::optional<bool> screenSaverActive() {
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QDBusConnection::sessionBus());
    if (!saver.isValid()) return std::nullopt;
    saver.setTimeout(kCallTimeoutMilliseconds);
    const QDBusReply<bool> reply = saver.call(QStringLiteral("GetActive"));
    if (!reply.isValid()) return std::nullopt;
    return reply.value();
}

}  // namespace

std::optional<bool> readScreenLocked() {
    if (const auto locked = logindLockedHint()) return locked;
    if (const auto active = screenSaverActive()) return active;
    return false;
}

}  // namespace quorvin::controller
