#include "app/platform/SleepInhibitors.h"

#include "app/platform/DBusSignature.h"
#include "app/platform/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <vector>

namespace quorvin::platform {
namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
constexpr auto kScreenSaver = "the screen saver";

const QLoggingCategory& power() {
    return logCategory("Power");
}

QDBusMessage screenSaverCall(const QString& service, const QString& method) {
    return QDBusMessage::createMethodCall(service, kScreenSaverPath, kScreenSaverService, method);
}

}  // namespace

SleepInhibitors::SleepInhibitors(QDBusConnection systemBus, QDBusConnection sessionBus)
    : m_systemBus(std::move(systemBus)),
      m_sessionBus(std::move(sessionBus)),
      m_calls(std::make_unique<QObject>()),
      m_screenSaverOwner(std::make_unique<QDBusServiceWatcher>(kScreenSaverService, m_sessionBus,
                                                               QDBusServiceWatcher::WatchForOwnerChange)) {
    QObject::connect(m_screenSaverOwner.get(), &QDBusServiceWatcher::serviceOwnerChanged, m_screenSaverOwner.get(),
                     [this](const QString&, const QString&, const QString& newOwner) { screenSaverOwnerChanged(newOwner); });
}

SleepInhibitors::~SleepInhibitors() {
    // One attempt each in all, then the entries go: a screen saver that does not take its cookie
    // back now is gone or hung, and either way no later attempt exists in which it could. One that
    // already failed to take it back (the owner's last release, as the program ends) has had its
    // attempt, and one already on its way is that attempt: only its answer is waited for.
    std::vector<QDBusPendingCall> attempts;
    for (const auto& [id, held] : m_held) {
        if (held.releasing) attempts.push_back(*held.releasing);
        else if (const auto* cookie = std::get_if<Cookie>(&held.inhibitor); cookie && !held.refused)
            attempts.push_back(giveBack(*cookie));
    }
    // A display inhibitor asked for just before the end: its answer, within the call's own time-out,
    // may hand out a cookie that no one would give back otherwise.
    for (auto& [ask, asking] : m_asking) {
        asking.waitForFinished();
        const auto reply = asking.reply();
        if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("u"))
            attempts.push_back(giveBack(Cookie{reply.arguments().constFirst().toUInt(), reply.service()}));
    }
    for (auto& attempt : attempts) {
        attempt.waitForFinished();
        if (attempt.isError())
            qCWarning(power).noquote() << "the screen saver kept the display inhibitor:" << attempt.error().message();
    }
}

void SleepInhibitors::whenAnswered(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(call, m_calls.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_calls.get(),
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         done(watcher->reply());
                     });
}

void SleepInhibitors::create(Kind kind, const QString& reason, std::function<void(Result)> answer) {
    if (kind == Kind::displayIdle) {
        inhibitDisplay(reason, std::move(answer));
        return;
    }
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                  QStringLiteral("/org/freedesktop/login1"),
                                                  QStringLiteral("org.freedesktop.login1.Manager"),
                                                  QStringLiteral("Inhibit"));
    message << QStringLiteral("idle") << QStringLiteral("Quorvin") << reason << QStringLiteral("block");
    whenAnswered(m_systemBus.asyncCall(message, kCallTimeoutMilliseconds),
                 [this, answer = std::move(answer)](const QDBusMessage& reply) {
                     if (reply.type() == QDBusMessage::ErrorMessage)
                         qCWarning(power).noquote() << "logind refused the idle inhibitor:" << reply.errorMessage();
                     if (!carriesSignature(reply, "h", "logind", "Inhibit")) return answer({kFailed, 0});
                     const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
                     if (!descriptor.isValid()) return answer({kFailed, 0});
                     answer({0, remember(descriptor)});
                 });
}

void SleepInhibitors::inhibitDisplay(const QString& reason, std::function<void(Result)> answer) {
    auto message = screenSaverCall(kScreenSaverService, QStringLiteral("Inhibit"));
    message << QStringLiteral("Quorvin") << reason;
    const auto call = m_sessionBus.asyncCall(message, kCallTimeoutMilliseconds);
    const auto ask = m_nextAsk++;
    m_asking.emplace(ask, call);
    whenAnswered(call,
                 [this, ask, generation = m_ownerGeneration, reason, answer = std::move(answer)](const QDBusMessage& reply) {
                     m_asking.erase(ask);
                     // The name changed hands while we asked: an answer from an owner that is gone
                     // holds nothing, so whoever has the name now is asked.
                     if (generation != m_ownerGeneration && reply.service() != m_currentOwner)
                         return inhibitDisplay(reason, answer);
                     if (reply.type() == QDBusMessage::ErrorMessage)
                         qCWarning(power).noquote()
                             << "the screen saver refused the display inhibitor:" << reply.errorMessage();
                     if (!carriesSignature(reply, "u", kScreenSaver, "Inhibit")) return answer({kFailed, 0});
                     // The answer's sender is the owner of the name at that moment, whoever holds it later.
                     answer({0, remember(Cookie{reply.arguments().constFirst().toUInt(), reply.service()})});
                 });
}

std::uint32_t SleepInhibitors::remember(Inhibitor inhibitor) {
    const auto id = m_nextID++;
    if (m_nextID == 0) m_nextID = 1;
    m_held.emplace(id, Held{std::move(inhibitor), std::nullopt, false});
    return id;
}

void SleepInhibitors::release(std::uint32_t id, std::function<void(std::int32_t)> answer) {
    const auto found = m_held.find(id);
    if (found == m_held.end()) return answer(kFailed);
    // For logind, dropping our descriptor (with the entry) is the release.
    const auto* cookie = std::get_if<Cookie>(&found->second.inhibitor);
    if (!cookie) {
        m_held.erase(found);
        return answer(0);
    }
    const auto call = giveBack(*cookie);
    found->second.releasing = call;
    whenAnswered(call, [this, id, answer = std::move(answer)](const QDBusMessage& reply) { released(id, reply, answer); });
}

QDBusPendingCall SleepInhibitors::giveBack(const Cookie& cookie) {
    // Only the owner that handed the cookie out is asked: to another owner of the name it could
    // mean one of someone else's inhibitors.
    auto message = screenSaverCall(cookie.owner.isEmpty() ? kScreenSaverService : cookie.owner, QStringLiteral("UnInhibit"));
    message << cookie.value;
    return m_sessionBus.asyncCall(message, kCallTimeoutMilliseconds);
}

void SleepInhibitors::released(std::uint32_t id, const QDBusMessage& reply, const std::function<void(std::int32_t)>& answer) {
    const auto found = m_held.find(id);
    // Dropped meanwhile: the cookie went with the owner that handed it out.
    if (found == m_held.end()) return answer(0);
    found->second.releasing.reset();
    if (carriesSignature(reply, "", kScreenSaver, "UnInhibit")) {
        m_held.erase(found);
        return answer(0);
    }
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCWarning(power).noquote() << "the screen saver kept the display inhibitor:" << reply.errorMessage();
    found->second.refused = true;
    answer(kFailed);
}

void SleepInhibitors::screenSaverOwnerChanged(const QString& newOwner) {
    m_currentOwner = newOwner;
    // A screen saver that left without a successor keeps its cookies on our side: a release then
    // fails as before and is tried again later.
    if (newOwner.isEmpty()) return;
    ++m_ownerGeneration;
    // The old owner's cookies died with it, and are never sent to the new one. Whoever still wants
    // the display kept awake asks the new owner; one whose release was wanted has what it asked for.
    std::vector<std::uint32_t> dropped;
    for (auto entry = m_held.begin(); entry != m_held.end();) {
        const auto* cookie = std::get_if<Cookie>(&entry->second.inhibitor);
        if (!cookie || cookie->owner == newOwner) {
            ++entry;
            continue;
        }
        dropped.push_back(entry->first);
        entry = m_held.erase(entry);
    }
    if (dropped.empty()) return;
    qCInfo(power) << "the screen saver has a new owner; the old owner's display inhibitors are dropped";
    for (const auto id : dropped)
        if (m_dropped) m_dropped(id);
}

}  // namespace quorvin::platform
