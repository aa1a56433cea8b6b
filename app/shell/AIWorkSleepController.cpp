#include "app/shell/AIWorkSleepController.h"

#include "app/platform/SleepInhibitors.h"

#include <QPointer>

namespace quorvin::shell {

AIWorkSleepController::Assertions AIWorkSleepController::liveAssertions(
    std::shared_ptr<platform::SleepInhibitors> inhibitors) {
    using Kind = platform::SleepInhibitors::Kind;
    return {
        [inhibitors](AssertionKind kind, std::function<void(Created)> answer) {
            const auto platformKind = kind == AssertionKind::system ? Kind::idleSleep : Kind::displayIdle;
            const auto* name = kind == AssertionKind::system ? kSystemAssertionName : kDisplayAssertionName;
            inhibitors->create(platformKind, QString::fromUtf8(name),
                               [answer = std::move(answer)](platform::SleepInhibitors::Result created) {
                                   answer(Created{created.result, created.id});
                               });
        },
        [inhibitors](std::uint32_t id, std::function<void(std::int32_t)> answer) {
            inhibitors->release(id, std::move(answer));
        },
        [inhibitors](std::function<void(std::uint32_t)> dropped) { inhibitors->onDropped(std::move(dropped)); },
    };
}

AIWorkSleepController::AIWorkSleepController(Assertions assertions, QObject* parent)
    : QObject(parent), m_assertions(std::move(assertions)) {
    if (m_assertions.followDropped)
        m_assertions.followDropped([self = QPointer(this)](std::uint32_t id) {
            if (self) self->dropped(id);
        });
}

AIWorkSleepController::~AIWorkSleepController() {
    // One still held with an error is one whose last release failed (a held assertion is never
    // created again): it has had its attempt, normally the releaseAll as the program ends, and a
    // second one would only wait again on a service that did not answer. One whose release is on
    // its way is having its attempt.
    const auto ignore = [](std::int32_t) {};
    if (m_displayAssertionID && !m_lastDisplayErrorCode && !m_displayPending.releasing)
        m_assertions.release(*m_displayAssertionID, ignore);
    if (m_assertionID && !m_lastErrorCode && !m_pending.releasing) m_assertions.release(*m_assertionID, ignore);
}

AIWorkSleepController::Held AIWorkSleepController::held(AssertionKind kind) {
    if (kind == AssertionKind::system)
        return {m_assertionID, m_lastErrorCode, m_pending, &AIWorkSleepController::isPreventingIdleSleepChanged,
                &AIWorkSleepController::lastErrorCodeChanged};
    return {m_displayAssertionID, m_lastDisplayErrorCode, m_displayPending,
            &AIWorkSleepController::isKeepingDisplayAwakeChanged, &AIWorkSleepController::lastDisplayErrorCodeChanged};
}

void AIWorkSleepController::setError(Held& slot, std::optional<std::int32_t> code) {
    if (slot.lastError == code) return;
    slot.lastError = code;
    emit(this->*slot.errorChanged)();
}

void AIWorkSleepController::update(bool enabled, activity::AIWorkSleepEvidence evidence) {
    m_wanted = enabled && evidence.hasWorkingAgent;
    if (!m_wanted) {
        releaseAll();
        return;
    }
    // Each kind on its own: a failed system inhibitor does not keep the display from being held.
    take(AssertionKind::system);
    take(AssertionKind::display);
}

void AIWorkSleepController::take(AssertionKind kind) {
    auto slot = held(kind);
    // A release on its way is answered first; its answer takes the assertion again if work goes on.
    if (slot.id || slot.pending.creating) return;
    slot.pending.creating = true;
    // One answered after the controller went is left to the service's own end.
    m_assertions.create(kind, [self = QPointer(this), kind](Created answer) {
        if (self) self->created(kind, answer);
    });
}

void AIWorkSleepController::created(AssertionKind kind, Created answer) {
    auto slot = held(kind);
    slot.pending.creating = false;
    if (answer.result != 0) {
        setError(slot, answer.result);
    } else if (answer.id == 0) {
        setError(slot, kIOReturnError);
    } else {
        slot.id = answer.id;
        emit(this->*slot.heldChanged)();
        setError(slot, std::nullopt);
        // Work stopped while it was asked for.
        if (!m_wanted) give(kind);
    }
}

void AIWorkSleepController::releaseAll() {
    m_wanted = false;  // until an update with work in progress
    give(AssertionKind::display);
    give(AssertionKind::system);
}

void AIWorkSleepController::give(AssertionKind kind) {
    auto slot = held(kind);
    if (!slot.id || slot.pending.releasing) return;
    slot.pending.releasing = true;
    m_assertions.release(*slot.id, [self = QPointer(this), kind, id = *slot.id](std::int32_t result) {
        if (self) self->released(kind, id, result);
    });
}

void AIWorkSleepController::released(AssertionKind kind, std::uint32_t id, std::int32_t result) {
    auto slot = held(kind);
    if (slot.id != id) return;  // dropped meanwhile
    slot.pending.releasing = false;
    if (result != 0) {
        setError(slot, result);  // still held: the next release tries again
        return;
    }
    slot.id.reset();
    emit(this->*slot.heldChanged)();
    setError(slot, std::nullopt);
    // Work resumed while it was given back.
    if (m_wanted) take(kind);
}

void AIWorkSleepController::dropped(std::uint32_t id) {
    for (const auto kind : {AssertionKind::system, AssertionKind::display}) {
        auto slot = held(kind);
        if (slot.id != id) continue;
        slot.id.reset();
        slot.pending.releasing = false;
        emit(this->*slot.heldChanged)();
        // Still wanted: asked of whoever serves it now, and published once it answers. Else the
        // release that was wanted (and perhaps failed) has happened.
        if (m_wanted) take(kind);
        else setError(slot, std::nullopt);
    }
}

}  // namespace quorvin::shell
