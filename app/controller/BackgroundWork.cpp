#include "app/controller/BackgroundWork.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

namespace quorvin::controller {

BackgroundRunner threadPoolRunner(QObject* context) {
    return [target = QPointer<QObject>(context)](std::function<void()> work, std::function<void()> then) {
        QThreadPool::globalInstance()->start([target, work = std::move(work), then = std::move(then)]() mutable {
            work();
            if (!target) return;
            QMetaObject::invokeMethod(
                target.data(), [then = std::move(then)] { then(); }, Qt::QueuedConnection);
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
