#pragma once
// Whether the user's screen is locked: logind's session "LockedHint", else the desktop's screen
// saver ("org.freedesktop.ScreenSaver" GetActive). Where neither answers, the screen counts as
// unlocked: a reader that always said "unknown" would keep sound processing suspended for good.
//
// The controller reads twice a second on the main thread; the reader answers at once with the last
// answer it has. It asks once, then again only when logind or the screen saver announces a change,
// so an idle program sends no question at all. Questions go out asynchronously: a slow or hung
// logind delays the news of a lock, never the thread that takes in agent events. A new answer that
// differs from the last is announced, so that a lock is acted on when it is known, not at the next read.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quorvin::controller {

class ScreenLockReader : public QObject {
    Q_OBJECT
public:
    // Each question waits this long for logind, then as long again for the screen saver.
    static constexpr int kCallTimeoutMilliseconds = 2000;

    explicit ScreenLockReader(QDBusConnection system = QDBusConnection::systemBus(),
                              QDBusConnection session = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // The last answer (unlocked until the first arrives); the first read sends the first question.
    bool read();
    bool asking() const { return m_asking; }

signals:
    // An answer arrived that differs from the last one; read() now gives it.
    void changed();

private slots:
    // A logind session's properties changed; the hint of ours may be among them.
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void onScreenSaverActiveChanged(bool active);

private:
    // Asks now, or once the question that is out has its answer.
    void askAgain();
    void askLogind();
    void askScreenSaver();
    void answer(bool locked);

    QDBusConnection m_system;
    QDBusConnection m_session;
    bool m_locked = false;
    bool m_asked = false;
    bool m_asking = false;
    bool m_askAgain = false;  // a change was announced while a question was out
};

}  // namespace quorvin::controller
