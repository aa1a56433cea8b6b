/*
 * Uses ownership of a bus name to decide which copy of the program keeps running. claim()
 * registers the object, then tries for the name; when that fails it withdraws the object and sends
 * Activate to the holder, whose adaptor turns the call into activated(). Only a process that won
 * the name has anything to undo in the destructor.
 */
#include "app/platform/SingleInstance.h"

#include "app/platform/Logging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace quorvin::platform {

SingleInstance::SingleInstance(QDBusConnection bus, QString applicationID, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_applicationID(std::move(applicationID)) {
    // Being a child of this object both frees the adaptor and exposes it: registerObject exports
    // attached adaptors by default.
    new ApplicationAdaptor(this);
}

SingleInstance::~SingleInstance() {
    if (!m_owner) return;
    m_bus.unregisterObject(objectPath(m_applicationID));
    m_bus.unregisterService(m_applicationID);
}

QString SingleInstance::objectPath(const QString& applicationID) {
    QString path = QLatin1Char('/') + applicationID;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    // Object path elements allow only letters, digits and underscores: "org.my-app" becomes
    // "/org/my_app".
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

SingleInstance::Role SingleInstance::claim() {
    if (!m_bus.isConnected()) return Role::alone;
    const auto path = objectPath(m_applicationID);
    // The object is in place before the name, so an activation that races the claim finds it.
    if (!m_bus.registerObject(path, this)) return Role::alone;
    // Without queueing, a taken name is reported at once, and this process cannot inherit it later
    // when the holder exits.
    const auto reply = m_bus.interface()->registerService(m_applicationID, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owner = true;
        return Role::primary;
    }
    m_bus.unregisterObject(path);
    auto activate = QDBusMessage::createMethodCall(m_applicationID, path, QStringLiteral("org.freedesktop.Application"),
                                                   QStringLiteral("Activate"));
    activate << QVariantMap{};
    const auto answer = m_bus.call(activate, QDBus::Block, 5000);
    if (answer.type() == QDBusMessage::ReplyMessage) return Role::secondary;
    qCWarning(logCategory("Lifecycle")).noquote()
        << "another copy holds" << m_applicationID << "but did not answer:" << answer.errorMessage();
    return Role::alone;
}

}  // namespace quorvin::platform
