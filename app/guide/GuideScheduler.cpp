/*
 * Runs delayed actions on single-shot Qt timers and background work on the global thread pool. A
 * map owns the pending timers, and a shared flag tells continuations still in flight whether the
 * scheduler exists.
 */
#include "app/guide/GuideScheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <cmath>
#include <unordered_map>

namespace quorvin::guide {

namespace {

class QtGuideScheduler final : public GuideScheduler {
public:
    ~QtGuideScheduler() override {
        *m_alive = false;
        // Deleting a timer drops its pending action, so none fires after destruction.
        for (auto& [id, timer] : m_timers) delete timer;
    }

    TimerId after(double seconds, std::function<void()> action) override {
        const TimerId id = ++m_nextId;
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, action = std::move(action)] {
            // The entry leaves the map before the action runs, so the action may cancel its own
            // id, start another timer or destroy the scheduler. deleteLater is needed because the
            // timer is still emitting and its connection holds this running closure.
            if (auto found = m_timers.find(id); found != m_timers.end()) {
                found->second->deleteLater();
                m_timers.erase(found);
            }
            action();
        });
        m_timers.emplace(id, timer);
        // Rounds to whole milliseconds, so 0.05 gives 50; negative delays count as 0.
        timer->start(int(std::lround(std::max(0.0, seconds) * 1000)));
        return id;
    }

    void cancel(TimerId timer) override {
        if (auto found = m_timers.find(timer); found != m_timers.end()) {
            delete found->second;
            m_timers.erase(found);
        }
    }

    void detached(std::function<std::function<void()>()> work) override {
        // The continuation runs on the main thread only while this scheduler (and so its owner) lives.
        QThreadPool::globalInstance()->start([work = std::move(work), alive = m_alive] {
            // The work runs even if the scheduler is already gone, so it must not rely on it, and
            // it must return a callable continuation.
            auto continuation = work();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [continuation = std::move(continuation), alive] {
                    if (*alive) continuation();
                },
                Qt::QueuedConnection);
        });
    }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);   // read on the main thread only
    std::unordered_map<TimerId, QTimer*> m_timers;
    TimerId m_nextId = 0;
};

}  // namespace

std::unique_ptr<GuideScheduler> makeQtGuideScheduler() { return std::make_unique<QtGuideScheduler>(); }

}  // namespace quorvin::guide
