#pragma once
// Keeps the computer and its display from idling to sleep while an agent works and the user allows
// it: two inhibitors (system, display) taken through a record of operations, so tests use a
// stand-in and the application the desktop's own services. Main thread only. The operations answer
// when their service does, so a hung service never holds up the thread: what is published is what
// the answers said, and an answer that no longer fits (work stopped or resumed meanwhile) is acted
// on when it comes.
#include "app/activity/AIWorkSleepEvidence.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorvin::platform {
class SleepInhibitors;
}

namespace quorvin::shell {

// The general failure code, for a creation that reports success without an id.
inline constexpr std::int32_t kIOReturnError = static_cast<std::int32_t>(0xE00002BC);

class AIWorkSleepController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPreventingIdleSleep READ isPreventingIdleSleep NOTIFY isPreventingIdleSleepChanged)
    Q_PROPERTY(bool isKeepingDisplayAwake READ isKeepingDisplayAwake NOTIFY isKeepingDisplayAwakeChanged)

public:
    enum class AssertionKind { system, display };

    struct Created {
        std::int32_t result = 0;  // 0 is success
        std::uint32_t id = 0;     // 0 when none was given
    };
    // Each operation calls its answer once, at once or later, on the main thread.
    struct Assertions {
        std::function<void(AssertionKind, std::function<void(Created)>)> create;
        std::function<void(std::uint32_t, std::function<void(std::int32_t)>)> release;
        // Optional: hands over the function to call with the id of an assertion that went without
        // a release (its service was replaced).
        std::function<void(std::function<void(std::uint32_t)>)> followDropped;
    };

    // The desktop's own inhibitors: logind for idle sleep, the screen saver for the display.
    static Assertions liveAssertions(std::shared_ptr<platform::SleepInhibitors> inhibitors);
    static constexpr const char* kSystemAssertionName = "Quorvin: AI work in progress";
    static constexpr const char* kDisplayAssertionName = "Quorvin: AI work keeps display awake";

    explicit AIWorkSleepController(Assertions assertions, QObject* parent = nullptr);
    // Releases what is held, without publishing; one whose last release failed, or whose release is
    // still on its way, is not asked again.
    ~AIWorkSleepController() override;

    bool isPreventingIdleSleep() const { return m_assertionID.has_value(); }
    bool isKeepingDisplayAwake() const { return m_displayAssertionID.has_value(); }
    std::optional<std::int32_t> lastErrorCode() const { return m_lastErrorCode; }
    std::optional<std::int32_t> lastDisplayErrorCode() const { return m_lastDisplayErrorCode; }

    void update(bool enabled, activity::AIWorkSleepEvidence evidence);
    void releaseAll();

signals:
    void isPreventingIdleSleepChanged();
    void isKeepingDisplayAwakeChanged();
    void lastErrorCodeChanged();
    void lastDisplayErrorCodeChanged();

private:
    // What is out for one kind: a creation or a release waits for its answer.
    struct Pending {
        bool creating = false;
        bool releasing = false;
    };
    struct Held {
        std::optional<std::uint32_t>& id;
        std::optional<std::int32_t>& lastError;
        Pending& pending;
        void (AIWorkSleepController::*heldChanged)();
        void (AIWorkSleepController::*errorChanged)();
    };
    Held held(AssertionKind kind);
    void take(AssertionKind kind);
    void give(AssertionKind kind);
    void created(AssertionKind kind, Created answer);
    void released(AssertionKind kind, std::uint32_t id, std::int32_t result);
    void dropped(std::uint32_t id);
    void setError(Held& slot, std::optional<std::int32_t> code);

    const Assertions m_assertions;
    bool m_wanted = false;  // the last update asked for both to be held
    std::optional<std::uint32_t> m_assertionID;
    std::optional<std::uint32_t> m_displayAssertionID;
    std::optional<std::int32_t> m_lastErrorCode;
    std::optional<std::int32_t> m_lastDisplayErrorCode;
    Pending m_pending;
    Pending m_displayPending;
};

}  // namespace quorvin::shell
