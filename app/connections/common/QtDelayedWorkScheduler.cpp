/*
 * Runs delayed work through one single-shot timer per schedule() call, each a child of the context
 * object. The returned item and the timer's own timeout both end in deleteLater(), and the item's
 * guarded pointer turns null once the timer is gone.
 */
#include "app/connections/common/QtDelayedWorkScheduler.h"

#include <QTimer>

#include <cmath>

namespace quorvin::connections {
namespace {

class TimerWorkItem : public DelayedWorkScheduler::WorkItem {
public:
    explicit TimerWorkItem(QTimer* timer) : m_timer(timer) {}
    ~TimerWorkItem() override = default;
    void cancel() override {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

}  // namespace

QtDelayedWorkScheduler::QtDelayedWorkScheduler(QObject* context) : m_context(context) {}

std::shared_ptr<DelayedWorkScheduler::WorkItem> QtDelayedWorkScheduler::schedule(double delaySeconds,
                                                                                 std::function<void()> work) {
    auto* timer = new QTimer(m_context.data());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The work lives in this connection, and deletion waits for the event loop, so it stays valid
    // while it runs.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
        timer->deleteLater();
        work();
    });
    // Negative delays become 0, and 0.25 seconds becomes 250 ms.
    timer->start(static_cast<int>(std::lround(std::max(0.0, delaySeconds) * 1000.0)));
    return std::make_shared<TimerWorkItem>(timer);
}

}  // namespace quorvin::connections
