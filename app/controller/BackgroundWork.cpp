#include "app/controller/BackgroundWork.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <memory>
#include <mutex>

namespace quorvin::controller {
namespace {

// The context as the pool threads may see it. A pool thread posts only while holding the lock, and
// the context's destruction closes the gate under the same lock before Qt drops the events posted
// to it, so a post either lands (and is dropped with the context) or is never made.
struct Gate {
    std::mutex lock;
    QObject* target = nullptr;
};

}  // namespace

BackgroundRunner threadPoolRunner(QObject* context) {
    auto gate = std::make_shared<Gate>();
    gate->target = context;
    // Without a receiver the slot runs in the destroying thread, while the context is still whole.
    QObject::connect(context, &QObject::destroyed, [gate] {
        const std::lock_guard held(gate->lock);
        gate->target = nullptr;
    });
    return [gate](std::function<void()> work, std::function<void()> then) {
        QThreadPool::globalInstance()->start([gate, work = std::move(work), then = std::move(then)]() mutable {
            work();
            const std::lock_guard held(gate->lock);
            if (!gate->target) return;
            QMetaObject::invokeMethod(
                gate->target, [then = std::move(then)] { then(); }, Qt::QueuedConnection);
        });
    };
}

BackgroundRunner inlineRunner() {
    return [](std::function<void()> work, std::function<void()> then) {
        work();
        then();
    };
}

}  // namespace quorvin::controller
