#pragma once
// The opening and closing of one reminder banner: it opens as a small pill that grows into the
// card over 0.28 s and shrinks back when it closes. The coordinator and the onboarding guide each
// keep one. A new present or dismiss supersedes the transition in progress, and each transition
// checks `active` at its end, so a dismiss during opening never runs the open completion and a
// present during closing keeps its notice.
#include "app/handoff/HandoffNotice.h"

#include <QObject>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace quorvin::handoff {

class HandoffBannerPresentation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap notice READ noticeValue NOTIFY noticeChanged)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    // sleep: waits on the monotonic clock (0 = until the event loop turns once).
    HandoffBannerPresentation(std::function<bool()> reduceMotion, std::function<QCoro::Task<>(double)> sleep,
                              QObject* parent = nullptr);
    // The production clock (Qt timers).
    explicit HandoffBannerPresentation(std::function<bool()> reduceMotion, QObject* parent = nullptr);

    void present(HandoffNotice notice, std::function<void()> completion);
    void dismiss(std::function<void()> completion);
    void reset();

    const std::optional<HandoffNotice>& notice() const { return m_notice; }
    QVariantMap noticeValue() const;
    bool expanded() const { return m_expanded; }
    bool active() const { return m_active; }
    bool isOpening() const { return m_isOpening; }

signals:
    void noticeChanged();
    void expandedChanged();
    void activeChanged();

private:
    QCoro::Task<> open(std::uint64_t transition, std::function<void()> completion);
    QCoro::Task<> close(std::uint64_t transition, std::function<void()> completion);
    void setNotice(std::optional<HandoffNotice> notice);
    void setExpanded(bool expanded);
    void setActive(bool active);

    std::function<bool()> m_reduceMotion;
    std::function<QCoro::Task<>(double)> m_sleep;
    std::optional<HandoffNotice> m_notice;
    bool m_expanded = false;
    bool m_active = false;
    bool m_isOpening = false;
    std::uint64_t m_transition = 0;  // the current transition; an older one ends at its next step
};

}  // namespace quorvin::handoff
