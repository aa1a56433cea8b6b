#pragma once
// Timers and background work of the guide player, injected so that tests run them on a fake clock.
// Every callback runs on the main thread.
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvin::guide {

class GuideScheduler {
public:
    using TimerId = std::uint64_t;   // 0 is never a timer

    virtual ~GuideScheduler() = default;
    // Runs the action once after the seconds, unless cancelled first.
    virtual TimerId after(double seconds, std::function<void()> action) = 0;
    virtual void cancel(TimerId timer) = 0;
    // Runs the work off the main thread; the continuation it returns then runs on the main thread.
    virtual void detached(std::function<std::function<void()>()> work) = 0;
};

// Qt timers on the calling thread's event loop and the global thread pool.
std::unique_ptr<GuideScheduler> makeQtGuideScheduler();

}  // namespace quorvin::guide
