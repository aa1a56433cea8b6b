#include "app/platform/SleepInhibitors.h"

#include "app/platform/Logging.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>

namespace quorvin::platform {
namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

const QLoggingCategory& power() {
    return logCategory("Power");
}

QDBusMessage callWithTimeout(QDBusConnection& bus, const QDBusMessage& message) {
    return bus.call(message, QDBus::Block, SleepInhibitors::kCallTimeoutMilliseconds);
}

QDBusMessage screenSaverCall(const QString& service, const QString& method) {
    return QDBusMessage::createMethodCall(service, kScreenSaverPath, kScreenSaverService, method);
}

}  // namespace

SleepInhibitors::SleepInhibitors(QDBusConnection systemBus, QDBusConnection sessionBus)
    : m_systemBus(std::move(systemBus)),
      m_sessionBus(std::move(sessionBus)),
      m_screenSaverOwner(std::make_unique<QDBusServiceWatcher>(kScreenSaverService, m_sessionBus,
                                                               QDBusServiceWatcher::WatchForOwnerChange)) {
    QObject::connect(m_screenSaverOwner.get(), &QDBusServiceWatcher::serviceOwnerChanged, m_screenSaverOwner.get(),
                     [this](const QString&, const QString&, const QString& newOwner) { screenSaverOwnerChanged(newOwner); });
}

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
    auto cookie = askForCookie(kScreenSaverService, reason);
    if (!cookie) return {kFailed, 0};
    return {0, remember(std::move(*cookie))};
}

std::optional<SleepInhibitors::Cookie> SleepInhibitors::askForCookie(const QString& service, const QString& reason) {
    auto message = screenSaverCall(service, QStringLiteral("Inhibit"));
    message << QStringLiteral("Quorvin") << reason;
    const auto answer = callWithTimeout(m_sessionBus, message);
    const QDBusReply<std::uint32_t> reply = answer;
    if (!reply.isValid()) {
        qCWarning(power).noquote() << "the screen saver refused the display inhibitor:" << reply.error().message();
        return std::nullopt;
    }
    // The answer's sender is the owner of the name at that moment, whoever holds it later.
    return Cookie{reply.value(), answer.service(), reason};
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
    // For logind, dropping our descriptor (with the entry) is the release; a cookie-less display
    // inhibitor has nothing to give back.
    const auto* cookie = std::get_if<Cookie>(&inhibitor);
    if (!cookie || !cookie->value) return true;
    // Only the owner that handed the cookie out is asked: to another owner of the name it could
    // mean one of someone else's inhibitors.
    const auto& owner = cookie->owner.isEmpty() ? kScreenSaverService : cookie->owner;
    auto message = screenSaverCall(owner, QStringLiteral("UnInhibit"));
    message << *cookie->value;
    const auto reply = callWithTimeout(m_sessionBus, message);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    qCWarning(power).noquote() << "the screen saver kept the display inhibitor:" << reply.errorMessage();
    return false;
}

void SleepInhibitors::screenSaverOwnerChanged(const QString& newOwner) {
    // A screen saver that left without a successor keeps its cookies on our side: a release then
    // fails as before and is tried again later.
    if (newOwner.isEmpty()) return;
    bool told = false;
    for (auto& entry : m_held) {
        auto* cookie = std::get_if<Cookie>(&entry.second.inhibitor);
        if (!cookie || cookie->owner == newOwner) continue;
        if (!told) qCInfo(power) << "the screen saver has a new owner; the display inhibitor is asked of it";
        told = true;
        // The old cookie was the old owner's: forgotten, never sent to the new one.
        const auto reason = cookie->reason;
        auto renewed = askForCookie(newOwner, reason);
        *cookie = renewed ? std::move(*renewed) : Cookie{std::nullopt, newOwner, reason};
        entry.second.refused = false;
    }
}

}  // namespace quorvin::platform
