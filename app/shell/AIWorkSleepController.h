#pragma once
// Keeps the computer and its display from idling to sleep while an agent works and the user allows
// it: two inhibitors (system, display) taken through a record of two operations, so tests use a
// stand-in and the application the desktop's own services. Main thread only; every call is
// synchronous.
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
    struct Assertions {
        std::function<Created(AssertionKind)> create;
        std::function<std::int32_t(std::uint32_t)> release;
    };

    // The desktop's own inhibitors: logind for idle sleep, the screen saver for the display.
    static Assertions liveAssertions(std::shared_ptr<platform::SleepInhibitors> inhibitors);
    static constexpr const char* kSystemAssertionName = "Quorvin: AI work in progress";
    static constexpr const char* kDisplayAssertionName = "Quorvin: AI work keeps display awake";

    explicit AIWorkSleepController(Assertions assertions, QObject* parent = nullptr);
    // Releases what is held, without publishing; one whose last release failed is not asked again.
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
    struct Held {
        std::optional<std::uint32_t>& id;
        std::optional<std::int32_t>& lastError;
        void (AIWorkSleepController::*heldChanged)();
        void (AIWorkSleepController::*errorChanged)();
    };
    Held held(AssertionKind kind);
    void take(AssertionKind kind);
    void give(AssertionKind kind);
    void setError(Held& slot, std::optional<std::int32_t> code);

    const Assertions m_assertions;
    std::optional<std::uint32_t> m_assertionID;
    std::optional<std::uint32_t> m_displayAssertionID;
    std::optional<std::int32_t> m_lastErrorCode;
    std::optional<std::int32_t> m_lastDisplayErrorCode;
};

}  // namespace quorvin::shell
