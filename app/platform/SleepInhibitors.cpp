#include "app/platform/SleepInhibitors.h"

#include "app/platform/Logging.h"

#include <QDBusMessage>
#include <QDBusReply>

namespace quorvin::platform {
namespace {

const QLoggingCategory& power() {
    return logCategory("Power");
}

QDBusMessage callWithTimeout(QDBusConnection& bus, const QDBusMessage& message) {
    return bus.call(message, QDBus::Block, SleepInhibitors::kCallTimeoutMilliseconds);
}

}  // namespace

SleepInhibitors::SleepInhibitors(QDBusConnection systemBus, QDBusConnection sessionBus)
    : m_systemBus(std::move(systemBus)), m_sessionBus(std::move(sessionBus)) {}

SleepInhibitors::~SleepInhibitors() {
    // One attempt each in all, then the entries go: a screen saver that does not take its cookie
    // back now is gone or hung, and either way no later attempt exists in which it could. One that
    // already failed to take it back (the owner's last release, as the program ends) has had its
    // attempt: asking again would only wait out another time-out.
    for (const auto& entry : m_held)
        if (!entry.second.refused) giveBack(entry.second.inhibitor);
}

SleepInhibitors::Result SleepInhibitors::create(Kind kind, const QString& reason) {
    return kind == Kind::idleSleep ? inhibitIdleSleep(reason) : inhibitDisplay(reason);
}

SleepInhibitors::Result SleepInhibitors::inhibitIdleSleep(const QString& reason) {
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                  QStringLiteral("/org/freedesktop/login1"),
                                                  QStringLiteral("org.freedesktop.login1.Manager"),
                                                  QStringLiteral("Inhibit"));
    message << QStringLiteral("idle") << QStringLiteral("Quorvin") << reason << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = callWithTimeout(m_systemBus, message);
    if (!reply.isValid() || !reply.value().isValid()) {
        qCWarning(power).noquote() << "logind refused the idle inhibitor:" << reply.error().message();
        return {kFailed, 0};
    }
    return {0, remember(reply.value())};
}

SleepInhibitors::Result SleepInhibitors::inhibitDisplay(const QString& reason) {
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                  QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                  QStringLiteral("org.freedesktop.ScreenSaver"),
                                                  QStringLiteral("Inhibit"));
    message << QStringLiteral("Quorvin") << reason;
    const QDBusReply<std::uint32_t> reply = callWithTimeout(m_sessionBus, message);
    if (!reply.isValid()) {
        qCWarning(power).noquote() << "the screen saver refused the display inhibitor:" << reply.error().message();
        return {kFailed, 0};
    }
    return {0, remember(reply.value())};
}

std::uint32_t SleepInhibitors::remember(Inhibitor inhibitor) {
    const auto id = m_nextID++;
    if (m_nextID == 0) m_nextID = 1;
    m_held.emplace(id, Held{std::move(inhibitor)});
    return id;
}

std::int32_t SleepInhibitors::release(std::uint32_t id) {
    const auto found = m_held.find(id);
    if (found == m_held.end()) return kFailed;
    if (!giveBack(found->second.inhibitor)) {
        found->second.refused = true;
        return kFailed;
    }
    m_held.erase(found);
    return 0;
}

bool SleepInhibitors::giveBack(const Inhibitor& inhibitor) {
    // For logind, dropping our descriptor (with the entry) is the release.
    const auto* cookie = std::get_if<std::uint32_t>(&inhibitor);
    if (!cookie) return true;
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                  QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                  QStringLiteral("org.freedesktop.ScreenSaver"),
                                                  QStringLiteral("UnInhibit"));
    message << *cookie;
    const auto reply = callWithTimeout(m_sessionBus, message);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    qCWarning(power).noquote() << "the screen saver kept the display inhibitor:" << reply.errorMessage();
    return false;
}

}  // namespace quorvin::platform
