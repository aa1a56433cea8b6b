#pragma once
// Runs cancellable work later on the owner's thread: the observer's polls, ticks and reconnects.
#include <functional>
#include <memory>

namespace quorvin::connections {

class DelayedWorkScheduler {
public:
    class WorkItem {
    public:
        virtual ~WorkItem() = default;
        virtual void cancel() = 0;
    };

    virtual ~DelayedWorkScheduler() = default;
    virtual std::shared_ptr<WorkItem> schedule(double delaySeconds, std::function<void()> work) = 0;
};

}  // namespace quorvin::connections
