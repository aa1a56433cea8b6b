#pragma once
// Inhibitors that keep the computer and its display from idling to sleep, the Linux stand-in for
// power assertions: logind's Inhibit("idle", …) on the system bus, whose file descriptor is the
// inhibitor (closing it releases it), and the session's org.freedesktop.ScreenSaver
// Inhibit/UnInhibit for the display. Only idleness is held off: a suspend the user asks for (the
// lid, the menu, systemctl) is never delayed, as logind's "sleep" inhibitor would. Each held
// inhibitor gets an id of our own, unique across both kinds. A cookie belongs to the screen saver
// that handed it out: it is given back to that owner alone, and when another program takes over
// the screen saver's name, the new owner is asked for the display and the old cookie is forgotten.
// Calls are synchronous with a short time-out; main thread only.
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <cstdint>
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
    // Releases whatever is still held, one attempt each in all: an inhibitor whose release has
    // already failed is dropped without asking again.
    ~SleepInhibitors();
    SleepInhibitors(const SleepInhibitors&) = delete;
    SleepInhibitors& operator=(const SleepInhibitors&) = delete;

    Result create(Kind kind, const QString& reason);
    // A release that fails keeps the inhibitor, so a later call may try again.
    std::int32_t release(std::uint32_t id);
    std::size_t heldCount() const { return m_held.size(); }

private:
    // The screen saver's inhibitor for the display.
    struct Cookie {
        std::optional<std::uint32_t> value;  // none while no owner of the name holds one for us
        QString owner;                       // the unique bus name that handed it out
        QString reason;                      // asked again of a new owner
    };
    // logind's descriptor or the screen saver's cookie.
    using Inhibitor = std::variant<QDBusUnixFileDescriptor, Cookie>;
    struct Held {
        Inhibitor inhibitor;
        bool refused = false;  // a release failed: it has had its attempt
    };

    Result inhibitIdleSleep(const QString& reason);
    Result inhibitDisplay(const QString& reason);
    // Asks `service` (the well-known name or one owner) for a cookie.
    std::optional<Cookie> askForCookie(const QString& service, const QString& reason);
    std::uint32_t remember(Inhibitor inhibitor);
    bool giveBack(const Inhibitor& inhibitor);
    void screenSaverOwnerChanged(const QString& newOwner);

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    std::unique_ptr<QDBusServiceWatcher> m_screenSaverOwner;
    std::uint32_t m_nextID = 1;
    std::map<std::uint32_t, Held> m_held;
};

}  // namespace quorvin::platform
