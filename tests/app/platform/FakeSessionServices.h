#pragma once
// Stand-ins for logind (manager and one session) and the session's screen saver, served on a
// private bus from a thread of their own, so the code under test may call them synchronously.
// The session's properties are read with GetAll and change through `setSession`, which also sends
// logind's PropertiesChanged.
#include "tests/common/PrivateSessionBus.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace quorvin::testing {

inline const QString kFakeSessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");

class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Inhibitor {
        QStringList arguments;  // what, who, why, mode
        int readEnd = -1;       // sees end-of-file once every copy of the handed-out descriptor is closed
    };
    ~FakeLogind() override {
        for (const auto& inhibitor : m_inhibitors) ::close(inhibitor.readEnd);
    }
    std::vector<Inhibitor> inhibitors() const {
        std::lock_guard lock(m_mutex);
        return m_inhibitors;
    }
    static bool released(const Inhibitor& inhibitor) {
        pollfd descriptor{inhibitor.readEnd, POLLIN, 0};
        return ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & (POLLHUP | POLLIN));
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        int ends[2];
        if (::pipe(ends) != 0) return {};
        QDBusUnixFileDescriptor handedOut(ends[1]);  // a copy travels with the reply
        ::close(ends[1]);
        std::lock_guard lock(m_mutex);
        m_inhibitors.push_back({{what, who, why, mode}, ends[0]});
        return handedOut;
    }
    QDBusObjectPath GetSessionByPID(uint) {
        if (silentOnSession) {
            setDelayedReply(true);  // it keeps its name and the call, and answers only when told
            std::lock_guard lock(m_mutex);
            m_heldSessionCall = message();
            m_heldSessionConnection = std::make_unique<QDBusConnection>(connection());
        }
        return QDBusObjectPath(kFakeSessionPath);
    }
    QDBusObjectPath GetSession(const QString&) { return QDBusObjectPath(kFakeSessionPath); }

public:
    std::atomic<bool> silentOnSession = false;  // answers GetSessionByPID only through answerHeldSession()
    // Answers the GetSessionByPID call it held; false when it holds none.
    bool answerHeldSession() {
        std::lock_guard lock(m_mutex);
        if (!m_heldSessionConnection) return false;
        const auto reply = m_heldSessionCall.createReply(QVariant::fromValue(QDBusObjectPath(kFakeSessionPath)));
        return m_heldSessionConnection->send(reply);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Inhibitor> m_inhibitors;
    QDBusMessage m_heldSessionCall;
    std::unique_ptr<QDBusConnection> m_heldSessionConnection;
};

class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit FakeScreenSaver(uint firstCookie = 7) : m_nextCookie(firstCookie) {}
    std::vector<uint> active() const {
        std::lock_guard lock(m_mutex);
        return m_active;
    }
    QStringList reasons() const {
        std::lock_guard lock(m_mutex);
        return m_reasons;
    }
    // Every cookie it was asked to take back, answered or not.
    std::vector<uint> uninhibited() const {
        std::lock_guard lock(m_mutex);
        return m_uninhibited;
    }

public slots:
    uint Inhibit(const QString&, const QString& reason) {
        std::lock_guard lock(m_mutex);
        m_reasons << reason;
        if (silentOnInhibit) {
            setDelayedReply(true);  // it keeps its name and the call, and never answers
            return 0;
        }
        m_active.push_back(m_nextCookie);
        return m_nextCookie++;
    }
    void UnInhibit(uint cookie) {
        std::lock_guard lock(m_mutex);
        m_uninhibited.push_back(cookie);
        if (hung) {
            setDelayedReply(true);  // it keeps its name and the call, and never answers
            return;
        }
        std::erase(m_active, cookie);
    }
    // Whether the screen saver is on (the screen locked or blanked).
    bool GetActive() const { return on; }

public:
    std::atomic<bool> on = false;
    std::atomic<bool> hung = false;             // never answers UnInhibit
    std::atomic<bool> silentOnInhibit = false;  // never answers Inhibit

private:
    mutable std::mutex m_mutex;
    uint m_nextCookie;
    std::vector<uint> m_active;
    std::vector<uint> m_uninhibited;
    QStringList m_reasons;
};

// Our login session as logind publishes it.
class FakeLoginSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
    Q_PROPERTY(bool Active READ active)
public:
    bool lockedHint() const { return m_lockedHint; }
    bool active() const { return m_active; }
    std::atomic<bool> m_lockedHint = false;
    std::atomic<bool> m_active = true;
};

// Owns the service thread and the bus connection the fakes are served on.
class FakeSessionServices {
public:
    // A second set on the same bus needs a connection name and cookies of its own.
    explicit FakeSessionServices(const QString& address,
                                 const QString& connectionName = QStringLiteral("fake-session-services"),
                                 uint firstCookie = 7)
        : m_name(connectionName), m_connection(QDBusConnection::connectToBus(address, connectionName)),
          m_screenSaver(firstCookie) {
        m_thread.start();
    }
    ~FakeSessionServices() {
        m_thread.quit();
        m_thread.wait();
        QDBusConnection::disconnectFromBus(m_name);
    }

    bool serveLogind() {
        m_logind.moveToThread(&m_thread);
        return m_connection.registerObject(QStringLiteral("/org/freedesktop/login1"), &m_logind,
                                           QDBusConnection::ExportAllSlots) &&
               m_connection.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    // logind with our session, whose properties start as given.
    bool serveLogindWithSession(bool locked, bool active) {
        m_session.m_lockedHint = locked;
        m_session.m_active = active;
        m_session.moveToThread(&m_thread);
        return m_connection.registerObject(kFakeSessionPath, &m_session, QDBusConnection::ExportAllProperties) &&
               serveLogind();
    }
    // Changes our session's properties and tells whoever follows them.
    void setSession(const QVariantMap& changed) {
        if (changed.contains("LockedHint")) m_session.m_lockedHint = changed.value("LockedHint").toBool();
        if (changed.contains("Active")) m_session.m_active = changed.value("Active").toBool();
        signal(kFakeSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
               {QStringLiteral("org.freedesktop.login1.Session"), changed, QStringList{}});
    }
    bool serveScreenSaver() {
        m_screenSaver.moveToThread(&m_thread);
        return m_connection.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_screenSaver,
                                           QDBusConnection::ExportAllSlots) &&
               m_connection.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }

    // The screen saver served here waits for the name while another holds it, and takes it over
    // once that one leaves; true once it waits or owns it.
    bool queueForScreenSaver() {
        m_screenSaver.moveToThread(&m_thread);
        if (!m_connection.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_screenSaver,
                                         QDBusConnection::ExportAllSlots))
            return false;
        const auto reply = m_connection.interface()->registerService(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                                     QDBusConnectionInterface::QueueService);
        return reply.isValid() && reply.value() != QDBusConnectionInterface::ServiceNotRegistered;
    }

    // The screen saver leaves the bus, as when it crashes or is restarted: what it handed out is void,
    // and nothing here answers for it any more, under its name or this connection's own.
    void withdrawScreenSaver() {
        m_connection.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
    }

    void signal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments) {
        auto message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        m_connection.send(message);
    }

    FakeLogind& logind() { return m_logind; }
    FakeScreenSaver& screenSaver() { return m_screenSaver; }

private:
    QString m_name;
    QDBusConnection m_connection;
    QThread m_thread;
    FakeLogind m_logind;
    FakeLoginSession m_session;
    FakeScreenSaver m_screenSaver;
};

// A private bus of one test with the stand-ins on it, and the program's own connection to it.
class PrivateSessionServices {
public:
    PrivateSessionServices() {
        if (!m_bus.address().empty())
            m_services = std::make_unique<FakeSessionServices>(QString::fromStdString(m_bus.address()));
    }
    ~PrivateSessionServices() {
        m_services.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }
    PrivateSessionServices(const PrivateSessionServices&) = delete;
    PrivateSessionServices& operator=(const PrivateSessionServices&) = delete;

    // False when dbus-daemon could not be started.
    bool started() const { return m_services != nullptr; }
    const std::string& address() const { return m_bus.address(); }
    FakeSessionServices* services() const { return m_services.get(); }
    // The program's connection; system and session bus are both this one.
    QDBusConnection client() const {
        return QDBusConnection::connectToBus(QString::fromStdString(m_bus.address()), QStringLiteral("client"));
    }

private:
    PrivateSessionBus m_bus;
    std::unique_ptr<FakeSessionServices> m_services;
};

}  // namespace quorvin::testing
