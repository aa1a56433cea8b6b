#pragma once
// Sleep, wake and screen sleep/wake as notifications with observers, the Linux stand-in for the
// workspace notification centre. `WorkspaceNotificationCenter` only keeps observers and posts;
// `SessionWorkspaceEvents` feeds one from the desktop session: logind's PrepareForSleep on the
// system bus (will-sleep, did-wake), the session's LockedHint and the screen saver's ActiveChanged
// (screens did sleep when locked or active, did wake when unlocked or inactive).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace quorvin::platform {

enum class WorkspaceNotification { willSleep, didWake, screensDidSleep, screensDidWake };

class WorkspaceNotificationCenter : public QObject {
    Q_OBJECT
public:
    using Token = int;
    using Handler = std::function<void(WorkspaceNotification)>;

    using QObject::QObject;

    Token addObserver(WorkspaceNotification name, Handler handler);
    void removeObserver(Token token);  // harmless for an unknown token
    std::size_t observerCount() const { return m_observers.size(); }

    // Calls every observer of `name`, in the order they were added.
    void post(WorkspaceNotification name);

private:
    struct Observer {
        WorkspaceNotification name;
        Handler handler;
    };
    Token m_nextToken = 1;
    std::map<Token, Observer> m_observers;
};

class SessionWorkspaceEvents : public QObject {
    Q_OBJECT
public:
    // Follows logind on `systemBus` and the screen saver on `sessionBus`; tests pass a private bus.
    SessionWorkspaceEvents(WorkspaceNotificationCenter& center,
                           QDBusConnection systemBus = QDBusConnection::systemBus(),
                           QDBusConnection sessionBus = QDBusConnection::sessionBus(),
                           QObject* parent = nullptr);

private slots:
    void prepareForSleep(bool sleeping);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated,
                                  const QDBusMessage& message);
    void screenSaverActiveChanged(bool active);

private:
    static constexpr int kCallTimeoutMilliseconds = 2000;

    void postLock(bool locked);

    WorkspaceNotificationCenter& m_center;
    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    bool m_sessionAsked = false;  // logind answered (or failed to answer) which session is ours
    QString m_sessionPath;        // our session; empty when logind named none
    // Lock changes heard before that answer, in order: (session path, locked); the screen saver's
    // come with an empty path, as they are always ours.
    std::vector<std::pair<QString, bool>> m_earlyLocks;
};

}  // namespace quorvin::platform
