/*
 * Runs the opening and closing of one banner as two coroutines. present and dismiss set the flags
 * at once and leave the timed part to open and close. They share m_transition: present, dismiss
 * and reset raise it, and a coroutine that wakes holding an older number ends without changing
 * state or running its completion.
 */
#include "app/handoff/HandoffBannerPresentation.h"

#include <QPointer>
#include <chrono>
#include <qcoro/qcorotimer.h>

namespace quorvin::handoff {

HandoffBannerPresentation::HandoffBannerPresentation(std::function<bool()> reduceMotion,
                                                     std::function<QCoro::Task<>(double)> sleep, QObject* parent)
    : QObject(parent), m_reduceMotion(std::move(reduceMotion)), m_sleep(std::move(sleep)) {}

HandoffBannerPresentation::HandoffBannerPresentation(std::function<bool()> reduceMotion, QObject* parent)
    : HandoffBannerPresentation(
          std::move(reduceMotion),
          [](double seconds) -> QCoro::Task<> {
              // The cast drops fractions of a millisecond: 0.28 s becomes 280 ms.
              co_await QCoro::sleepFor(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)));
          },
          parent) {}

void HandoffBannerPresentation::present(HandoffNotice notice, std::function<void()> completion) {
    const auto transition = ++m_transition;
    setNotice(std::move(notice));
    setActive(true);
    m_isOpening = true;
    open(transition, std::move(completion));
}

void HandoffBannerPresentation::dismiss(std::function<void()> completion) {
    const auto transition = ++m_transition;
    setActive(false);
    m_isOpening = false;
    setExpanded(false);
    close(transition, std::move(completion));
}

void HandoffBannerPresentation::reset() {
    // Raising the number strands a sleeping open or close, so neither completion runs; the notice
    // goes at once, without waiting for the shrink.
    ++m_transition;
    setActive(false);
    m_isOpening = false;
    setExpanded(false);
    setNotice(std::nullopt);
}

QCoro::Task<> HandoffBannerPresentation::open(std::uint64_t transition, std::function<void()> completion) {
    // The object can be destroyed while the coroutine sleeps. self then turns null, and it must be
    // tested before m_transition, which is itself a member read.
    QPointer<HandoffBannerPresentation> self(this);
    co_await m_sleep(0);  // let the collapsed pill appear before it grows
    if (!self || transition != m_transition) co_return;
    setExpanded(true);
    if (!m_reduceMotion()) {
        co_await m_sleep(banner::kTransitionSeconds);
        if (!self || transition != m_transition) co_return;
    }
    if (!m_active) co_return;
    // Cleared before the completion runs, so code called from there sees the opening as finished.
    m_isOpening = false;
    if (completion) completion();
}

QCoro::Task<> HandoffBannerPresentation::close(std::uint64_t transition, std::function<void()> completion) {
    QPointer<HandoffBannerPresentation> self(this);
    co_await m_sleep(m_reduceMotion() ? 0.0 : banner::kTransitionSeconds);
    if (!self || transition != m_transition || m_active) co_return;
    // The notice is kept until the wait is over, so the card still has its text while it shrinks.
    setNotice(std::nullopt);
    if (completion) completion();
}

QVariantMap HandoffBannerPresentation::noticeValue() const { return m_notice ? toVariant(*m_notice) : QVariantMap(); }

void HandoffBannerPresentation::setNotice(std::optional<HandoffNotice> notice) {
    // Presenting an equal notice again emits nothing here, though the transition still restarts.
    if (notice == m_notice) return;
    m_notice = std::move(notice);
    emit noticeChanged();
}

void HandoffBannerPresentation::setExpanded(bool expanded) {
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    emit expandedChanged();
}

void HandoffBannerPresentation::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    emit activeChanged();
}

}  // namespace quorvin::handoff
