#pragma once
// Delayed work on a QObject's thread through single-shot timers.
#include "app/connections/common/DelayedWorkScheduler.h"

#include <QPointer>

class QObject;

namespace quorvin::connections {

class QtDelayedWorkScheduler : public DelayedWorkScheduler {
public:
    // Work runs on `context`'s thread and never after `context` is gone.
    explicit QtDelayedWorkScheduler(QObject* context);
    std::shared_ptr<WorkItem> schedule(double delaySeconds, std::function<void()> work) override;

private:
    QPointer<QObject> m_context;
};

}  // namespace quorvin::connections
