#pragma once
// The desktop's notification service (org.freedesktop.Notifications) on a bus of the test's own.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

namespace quorvin::testing {

// The desktop's notification service on a bus of the test's own: records each Notify call's text.
class FakeNotifications : public QDBusVirtualObject {
public:
    explicit FakeNotifications(const QString& address)
        : m_connection(QDBusConnection::connectToBus(address, QStringLiteral("notifications"))) {
        m_connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this);
        m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotifications() override {
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.Notifications") ||
            message.member() != QLatin1String("Notify"))
            return false;
        const auto arguments = message.arguments();
        shown << (arguments.size() == 8 ? arguments[0].toString() + "|" + arguments[3].toString() : QString());
        connection.send(message.createReply(QVariant::fromValue(uint(shown.size()))));
        return true;
    }
    QStringList shown;  // "application|summary"

private:
    QDBusConnection m_connection;
};

}  // namespace quorvin::testing
