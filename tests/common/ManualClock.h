#pragma once
// Time that moves only when the test says so. Timers and delayed work run as they fall due while
// the test advances the clock, earliest first (in the order they were set when due together), each
// at its own instant. It is the connections' delayed-work scheduler as well, so observers and
// connection machines run their polls on it.
#include "app/connections/common/DelayedWorkScheduler.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvin::testing {

class ManualClock : public connections::DelayedWorkScheduler {
public:
    using TimerId = std::uint64_t;  // 0 is never a timer

    explicit ManualClock(double start = 0) : now(start) {}

    // Runs the action once after the seconds, unless cancelled first.
    TimerId after(double seconds, std::function<void()> action) { return add(seconds, std::move(action))->id; }
    void cancel(TimerId timer) {
        for (const auto& waiting : m_timers) {
            if (waiting->id == timer) waiting->cancel();
        }
    }
    std::shared_ptr<WorkItem> schedule(double delaySeconds, std::function<void()> work) override {
        return add(delaySeconds, std::move(work));
    }

    // Runs, in order of due time, everything that falls due up to now + seconds, then stands there.
    void advance(double seconds) {
        const double target = now + seconds;
        for (;;) {
            std::erase_if(m_timers, [](const auto& waiting) { return waiting->cancelled; });
            const auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                               [](const auto& a, const auto& b) { return a->due < b->due; });
            if (next == m_timers.end() || (*next)->due > target) break;
            const auto due = *next;
            m_timers.erase(next);
            now = std::max(now, due->due);
            auto action = std::move(due->action);
            action();
        }
        now = target;
    }

    // How many timers still wait to run.
    std::size_t pending() const {
        return static_cast<std::size_t>(
            std::count_if(m_timers.begin(), m_timers.end(), [](const auto& waiting) { return !waiting->cancelled; }));
    }
    // Delays of the timers still waiting to run, in the order they were set.
    std::vector<double> pendingDelays() const {
        std::vector<double> delays;
        for (const auto& waiting : m_timers) {
            if (!waiting->cancelled) delays.push_back(waiting->delay);
        }
        return delays;
    }

    double now;

private:
    struct Timer : WorkItem {
        TimerId id = 0;
        double due = 0;
        double delay = 0;
        std::function<void()> action;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };

    std::shared_ptr<Timer> add(double delay, std::function<void()> action) {
        auto timer = std::make_shared<Timer>();
        timer->id = ++m_lastId;
        timer->due = now + delay;
        timer->delay = delay;
        timer->action = std::move(action);
        m_timers.push_back(timer);
        return timer;
    }

    std::vector<std::shared_ptr<Timer>> m_timers;  // waiting, in the order they were set
    TimerId m_lastId = 0;
};

}  // namespace quorvin::testing
