#pragma once
// A D-Bus peer that may break its interface: on a bus of the test's own it owns a service name and
// answers the methods the test names, on one path, with whatever arguments the test gives (a wrong
// inner type, say), and sends signals of any shape. It answers from a thread of its own, so the
// code under test may also call it synchronously.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMap>
#include <QThread>
#include <QVariantList>
#include <atomic>
#include <mutex>

namespace quorvin::testing {

class ScriptedDBusPeer : public QDBusVirtualObject {
public:
    ScriptedDBusPeer(const QString& address, QString service, QString path,
                     QString connectionName = QStringLiteral("scripted-peer"))
        : m_name(std::move(connectionName)), m_service(std::move(service)), m_path(std::move(path)),
          m_connection(QDBusConnection::connectToBus(address, m_name)) {
        m_thread.start();
        moveToThread(&m_thread);
    }
    ~ScriptedDBusPeer() override {
        m_connection.unregisterObject(m_path);
        m_connection.unregisterService(m_service);
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(m_name);
    }
    ScriptedDBusPeer(const ScriptedDBusPeer&) = delete;
    ScriptedDBusPeer& operator=(const ScriptedDBusPeer&) = delete;

    // `method` (of any interface) is answered with `arguments` from now on.
    void answer(const QString& method, const QVariantList& arguments) {
        std::lock_guard lock(m_mutex);
        m_answers[method] = arguments;
    }
    bool serve() {
        return m_connection.registerVirtualObject(m_path, this) && m_connection.registerService(m_service);
    }
    void signal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments) {
        auto message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        m_connection.send(message);
    }
    // How many calls it answered.
    int answered() const { return m_answered; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QVariantList arguments;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_answers.constFind(message.member());
            if (found == m_answers.constEnd()) return false;
            arguments = *found;
        }
        ++m_answered;
        connection.send(message.createReply(arguments));
        return true;
    }

private:
    QString m_name;
    QString m_service;
    QString m_path;
    QDBusConnection m_connection;
    QThread m_thread;
    std::mutex m_mutex;
    QMap<QString, QVariantList> m_answers;
    std::atomic<int> m_answered = 0;
};

}  // namespace quorvin::testing
