#include "app/shell/AIWorkSleepController.h"

#include "app/platform/SleepInhibitors.h"

namespace quorvin::shell {

AIWorkSleepController::Assertions AIWorkSleepController::liveAssertions(
    std::shared_ptr<platform::SleepInhibitors> inhibitors) {
    using Kind = platform::SleepInhibitors::Kind;
    return {
        [inhibitors](AssertionKind kind) {
            const auto created =
                kind == AssertionKind::system
                    ? inhibitors->create(Kind::idleSleep, QString::fromUtf8(kSystemAssertionName))
                    : inhibitors->create(Kind::displayIdle, QString::fromUtf8(kDisplayAssertionName));
            return Created{created.result, created.id};
        },
        [inhibitors](std::uint32_t id) { return inhibitors->release(id); },
    };
}

AIWorkSleepController::AIWorkSleepController(Assertions assertions, QObject* parent)
    : QObject(parent), m_assertions(std::move(assertions)) {}

AIWorkSleepController::~AIWorkSleepController() {
    // One still held with an error is one whose last release failed (a held assertion is never
    // created again): it has had its attempt, normally the releaseAll as the program ends, and a
    // second one would only wait again on a service that did not answer.
    if (m_displayAssertionID && !m_lastDisplayErrorCode) m_assertions.release(*m_displayAssertionID);
    if (m_assertionID && !m_lastErrorCode) m_assertions.release(*m_assertionID);
}

AIWorkSleepController::Held AIWorkSleepController::held(AssertionKind kind) {
    if (kind == AssertionKind::system)
        return {m_assertionID, m_lastErrorCode, &AIWorkSleepController::isPreventingIdleSleepChanged,
                &AIWorkSleepController::lastErrorCodeChanged};
    return {m_displayAssertionID, m_lastDisplayErrorCode, &AIWorkSleepController::isKeepingDisplayAwakeChanged,
            &AIWorkSleepController::lastDisplayErrorCodeChanged};
}

void AIWorkSleepController::setError(Held& slot, std::optional<std::int32_t> code) {
    if (slot.lastError == code) return;
    slot.lastError = code;
    emit(this->*slot.errorChanged)();
}

void AIWorkSleepController::update(bool enabled, activity::AIWorkSleepEvidence evidence) {
    if (!(enabled && evidence.hasWorkingAgent)) {
        releaseAll();
        return;
    }
    // Each kind on its own: a failed system inhibitor does not keep the display from being held.
    take(AssertionKind::system);
    take(AssertionKind::display);
}

void AIWorkSleepController::take(AssertionKind kind) {
    auto slot = held(kind);
    if (slot.id) return;
    const auto created = m_assertions.create(kind);
    if (created.result != 0) {
        setError(slot, created.result);
    } else if (created.id == 0) {
        setError(slot, kIOReturnError);
    } else {
        slot.id = created.id;
        emit(this->*slot.heldChanged)();
        setError(slot, std::nullopt);
    }
}

void AIWorkSleepController::releaseAll() {
    give(AssertionKind::display);
    give(AssertionKind::system);
}

void AIWorkSleepController::give(AssertionKind kind) {
    auto slot = held(kind);
    if (!slot.id) return;
    const auto result = m_assertions.release(*slot.id);
    if (result != 0) {
        setError(slot, result);  // still held: the next release tries again
        return;
    }
    slot.id.reset();
    emit(this->*slot.heldChanged)();
    setError(slot, std::nullopt);
}

}  // namespace quorvin::shell
