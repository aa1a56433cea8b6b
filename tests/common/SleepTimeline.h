#pragma once
// A fake monotonic clock for code that sleeps in coroutines: its sleeps end only when the test moves
// time on, each sleeper woken at its own instant, earliest first (in the order they fell asleep when
// due together).
#include <QCoroTask>

#include <algorithm>
#include <coroutine>
#include <limits>
#include <utility>
#include <vector>

namespace quorvin::testing {

class SleepTimeline {
public:
    explicit SleepTimeline(double start) : now(start) {}

    QCoro::Task<> sleep(double seconds) { co_await Wake{this, now + std::max(0.0, seconds)}; }

    // Moves the clock forward by `seconds`, waking everything that falls due on the way.
    void advance(double seconds) {
        const double target = now + seconds;
        while (wakeNext(target + 1e-9)) {
        }
        now = target;
    }

    // Wakes every pending sleeper in time order, as real timers would fire after the test: the
    // coroutines find their owner gone and finish, which frees their frames. The bound stops a loop
    // whose owner is still alive.
    void wakeAll() {
        for (int woken = 0; woken < 10'000 && wakeNext(std::numeric_limits<double>::infinity()); ++woken) {
        }
    }

    std::size_t sleepers() const { return m_sleepers.size(); }

    double now;

private:
    struct Wake {
        SleepTimeline* timeline;
        double at;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { timeline->m_sleepers.emplace_back(at, handle); }
        void await_resume() const noexcept {}
    };
    // Wakes the earliest sleeper due by `target`; false when there is none.
    bool wakeNext(double target) {
        const auto next = std::min_element(m_sleepers.begin(), m_sleepers.end(),
                                           [](const auto& a, const auto& b) { return a.first < b.first; });
        if (next == m_sleepers.end() || next->first > target) return false;
        const auto [at, handle] = *next;
        m_sleepers.erase(next);
        now = std::max(now, at);
        handle.resume();
        return true;
    }
    std::vector<std::pair<double, std::coroutine_handle<>>> m_sleepers;  // in the order they fell asleep
};

}  // namespace quorvin::testing
