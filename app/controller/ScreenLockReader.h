#pragma once
// Whether the user's screen is locked: locked when logind's session "LockedHint" or the desktop's
// screen saver ("org.freedesktop.ScreenSaver" GetActive) says so. Lockers differ in whom they tell:
// some set only logind's hint, some only run the screen saver, so neither's "unlocked" outweighs
// the other's "locked". Where neither answers, the screen counts as unlocked: a reader that always
// said "unknown" would keep sound processing suspended for good.
//
// The controller reads twice a second on the main thread; the reader answers at once with the last
// answers it has. It asks both once, then each again only when it announces a change, so an idle
// program sends no question at all. Questions go out asynchronously and to both at once: a slow or
// hung logind delays the news of a lock only as far as the screen saver cannot tell it, never the
// thread that takes in agent events. A new answer that differs from the last is announced, so that
// a lock is acted on when it is known, not at the next read.
//
// After a wake the answers from before the sleep say nothing about now: askAfresh() asks both again,
// and until they have answered the reader knows nothing, unless one of them already says locked.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace quorvin::controller {

class ScreenLockReader : public QObject {
    Q_OBJECT
public:
    // Each question waits this long for its answer.
    static constexpr int kCallTimeoutMilliseconds = 2000;

    explicit ScreenLockReader(QDBusConnection system = QDBusConnection::systemBus(),
                              QDBusConnection session = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // The last answer (unlocked until the first arrives); none between askAfresh() and the answers
    // it asked for. The first read sends the first questions.
    std::optional<bool> read();
    bool asking() const { return m_logind.asking || m_screenSaver.asking; }
    // Forgets what logind and the screen saver said and asks both again.
    void askAfresh();

signals:
    // An answer arrived that changes what read() gives.
    void changed();

private slots:
    // A logind session's properties changed; the hint of ours may be among them.
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void onScreenSaverActiveChanged(bool active);

private:
    // What one service last said, and whether a question to it is out.
    struct Service {
        std::optional<bool> locked;  // none: it did not answer
        bool current = true;         // its answer was asked for after the last askAfresh()
        bool asking = false;
        bool askAgain = false;  // a change was announced while a question was out
    };

    // Asks now, or once the question that is out has its answer.
    void ask(Service& service);
    void send(Service& service);
    void answer(Service& service, std::optional<bool> locked);
    std::optional<bool> verdict() const;

    QDBusConnection m_system;
    QDBusConnection m_session;
    Service m_logind;
    Service m_screenSaver;
    std::optional<bool> m_verdict = false;
    bool m_asked = false;
};

}  // namespace quorvin::controller
