#pragma once
// The desktop session as the coordinator follows it: logind's PrepareForSleep on the system bus,
// our session's Active property (the user switched away and back) and its lock, read from logind's
// LockedHint and the screen saver's state (asked once, then followed through ActiveChanged) on the
// session bus; locked when either says so. The coordinator stands still
// while the system sleeps, the session is inactive, the session is locked or the screen saver is
// on (the screens sleep): the first of these asks for a suspension, the last one to end for a
// resumption. A lock state that could not be read is unknown.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace quorvin::handoff {

class SessionWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMilliseconds = 2000;

    // Subscribes on the buses that are connected; a missing bus or logind only leaves those
    // readings unknown. Tests pass a private bus for both.
    explicit SessionWatcher(QDBusConnection systemBus = QDBusConnection::systemBus(),
                            QDBusConnection sessionBus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Locked when logind's hint or a screensaver says so; unknown until one of them answered.
    std::optional<bool> locked() const;
    // The system sleeps, the session is inactive or locked, or the screen saver is on.
    bool away() const { return m_away; }

signals:
    void suspendRequested();
    void resumeRequested();

private slots:
    void onPrepareForSleep(bool sleeping);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void onScreenSaverActiveChanged(bool active);

private:
    void followSession(const QString& path);
    void applySessionProperties(const QVariantMap& properties);
    // Announces a change of `away`; repeated reasons to stand still ask once.
    void reconsider();

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    bool m_sleeping = false;
    std::optional<bool> m_lockedHint;
    std::optional<bool> m_screenSaverActive;
    std::optional<bool> m_sessionActive;
    bool m_away = false;
};

}  // namespace quorvin::handoff
