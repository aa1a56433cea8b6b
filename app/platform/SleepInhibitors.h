#pragma once
// Inhibitors that keep the computer and its display from idling to sleep, the Linux stand-in for
// power assertions: logind's Inhibit("idle", …) on the system bus, whose file descriptor is the
// inhibitor (closing it releases it), and the session's org.freedesktop.ScreenSaver
// Inhibit/UnInhibit for the display. Only idleness is held off: a suspend the user asks for (the
// lid, the menu, systemctl) is never delayed, as logind's "sleep" inhibitor would. Each held
// inhibitor gets an id of our own, unique across both kinds. A cookie belongs to the screen saver
// that handed it out and is given back to that owner alone; when another program takes over the
// screen saver's name, the old owner's cookies died with it: each is dropped and its owner told,
// and a new owner is asked only by whoever still wants the display kept awake.
// Every call is asynchronous with a short time-out, so a hung service never holds up the thread
// (main thread only); only the end waits, once, for the releases still out.
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class QDBusServiceWatcher;

namespace quorvin::platform {

class SleepInhibitors {
public:
    enum class Kind { idleSleep, displayIdle };
    struct Result {
        std::int32_t result = 0;  // 0 is success, else kFailed
        std::uint32_t id = 0;
    };
    static constexpr std::int32_t kFailed = static_cast<std::int32_t>(0xE00002BC);
    static constexpr int kCallTimeoutMilliseconds = 2000;

    // logind lives on the system bus, the screen saver on the session bus; tests pass a private bus.
    explicit SleepInhibitors(QDBusConnection systemBus = QDBusConnection::systemBus(),
                             QDBusConnection sessionBus = QDBusConnection::sessionBus());
    // Releases whatever is still held, one attempt each in all: a release already on its way is
    // waited for, one that already failed is dropped without asking again. The attempts go out
    // together, so the wait is one time-out at most.
    ~SleepInhibitors();
    SleepInhibitors(const SleepInhibitors&) = delete;
    SleepInhibitors& operator=(const SleepInhibitors&) = delete;

    // `answer` hears the outcome once, later, on this thread; never after the inhibitors are gone.
    void create(Kind kind, const QString& reason, std::function<void(Result)> answer);
    // A release that fails keeps the inhibitor, so a later call may try again.
    void release(std::uint32_t id, std::function<void(std::int32_t)> answer);
    // Told the id of each inhibitor that went without a release: a display inhibitor whose screen
    // saver was replaced.
    void onDropped(std::function<void(std::uint32_t)> dropped) { m_dropped = std::move(dropped); }
    std::size_t heldCount() const { return m_held.size(); }

private:
    // The screen saver's inhibitor for the display.
    struct Cookie {
        std::uint32_t value = 0;
        QString owner;  // the unique bus name that handed it out
    };
    // logind's descriptor or the screen saver's cookie.
    using Inhibitor = std::variant<QDBusUnixFileDescriptor, Cookie>;
    struct Held {
        Inhibitor inhibitor;
        std::optional<QDBusPendingCall> releasing;  // the release on its way
        bool refused = false;                       // a release failed: it has had its attempt
    };

    void inhibitDisplay(const QString& reason, std::function<void(Result)> answer);
    std::uint32_t remember(Inhibitor inhibitor);
    // Sends the cookie's UnInhibit to the owner that handed it out.
    QDBusPendingCall giveBack(const Cookie& cookie);
    void released(std::uint32_t id, const QDBusMessage& reply, const std::function<void(std::int32_t)>& answer);
    // Calls `done` with the reply on this thread, unless the inhibitors are gone by then.
    void whenAnswered(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> done);
    void screenSaverOwnerChanged(const QString& newOwner);

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    std::unique_ptr<QObject> m_calls;  // the parent of every call still out: they go with it
    std::unique_ptr<QDBusServiceWatcher> m_screenSaverOwner;
    std::uint64_t m_ownerGeneration = 0;  // counts the screen saver's new owners
    QString m_currentOwner;               // the last new owner heard of; empty before the first
    std::uint32_t m_nextID = 1;
    std::map<std::uint32_t, Held> m_held;
    // The display inhibitors asked for and not yet answered, by ask: at the end, a cookie handed out
    // for one of them is given back like a held one.
    std::map<std::uint64_t, QDBusPendingCall> m_asking;
    std::uint64_t m_nextAsk = 0;
    std::function<void(std::uint32_t)> m_dropped;
};

}  // namespace quorvin::platform
