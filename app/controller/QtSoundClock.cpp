/*
 * Runs delayed and queued actions on Qt's event loop. m_timers holds the pending timers by id;
 * firing and cancelling both remove the entry, so whichever comes first turns the other into a
 * no-op.
 */
#include "app/controller/SoundClock.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <unordered_map>

namespace quorvin::controller {
namespace {

class QtSoundClock final : public SoundClock {
public:
    explicit QtSoundClock(QObject* context) : m_context(context) { m_elapsed.start(); }
    ~QtSoundClock() override {
        for (auto& [id, timer] : m_timers) delete timer;
    }

    double now() const override { return double(m_elapsed.nsecsElapsed()) / 1e9; }

    TimerId after(double seconds, std::function<void()> action) override {
        const TimerId id = ++m_next;
        auto* timer = new QTimer(m_context);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, action = std::move(action)] {
            const auto it = m_timers.find(id);
            if (it == m_timers.end()) return;
            // The entry goes before the action runs, so the action may cancel its own id or start
            // new timers. deleteLater() keeps the timer alive while its signal is still being
            // handled.
            it->second->deleteLater();
            m_timers.erase(it);
            action();
        });
        m_timers.emplace(id, timer);
        // Rounds to the nearest millisecond, with negative delays raised to 0: 1.979875 s becomes
        // 1980.375, cut to 1980.
        timer->start(std::max(0, int(seconds * 1000.0 + 0.5)));
        return id;
    }

    void cancel(TimerId id) override {
        const auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }

    // Queued even when called on the context's own thread, so the action never runs inside post();
    // it has no id to cancel.
    void post(std::function<void()> action) override {
        QPointer<QObject> context = m_context;
        if (!context) return;
        QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
    }

private:
    QObject* m_context;
    QElapsedTimer m_elapsed;  // monotonic
    std::unordered_map<TimerId, QTimer*> m_timers;
    TimerId m_next = 0;
};

}  // namespace

std::shared_ptr<SoundClock> makeQtSoundClock(QObject* context) { return std::make_shared<QtSoundClock>(context); }

}  // namespace quorvin::controller
