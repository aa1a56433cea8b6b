#pragma once
// Whether the user's screen is locked: logind's session "LockedHint", else the desktop's screen
// saver ("org.freedesktop.ScreenSaver" GetActive). Where neither answers, the screen counts as
// unlocked: a reader that always said "unknown" would keep sound processing suspended for good.
//
// The controller asks twice a second on the main thread, so the question goes out asynchronously
// and the reader answers with the last answer it has: a slow or hung logind delays the news of a
// lock, never the thread that takes in agent events.
#include <QDBusConnection>
#include <QObject>

namespace quorvin::controller {

class ScreenLockReader : public QObject {
public:
    // Each question waits this long for logind, then as long again for the screen saver.
    static constexpr int kCallTimeoutMilliseconds = 2000;

    explicit ScreenLockReader(QDBusConnection system = QDBusConnection::systemBus(),
                              QDBusConnection session = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // The last answer (unlocked until the first arrives); sends the next question unless one is out.
    bool read();
    bool asking() const { return m_asking; }

private:
    void askLogind();
    void askScreenSaver();
    void answer(bool locked);

    QDBusConnection m_system;
    QDBusConnection m_session;
    bool m_locked = false;
    bool m_asking = false;
};

}  // namespace quorvin::controller
