#pragma once
// A sound clock that stands still until the test advances it; timers then run in time order, each at
// its own instant, and posted work runs first.
#include "app/controller/SoundClock.h"

#include <map>
#include <utility>
#include <vector>

namespace quorvin::controller::testing {

class FakeSoundClock final : public SoundClock {
public:
    double now() const override { return m_now; }
    TimerId after(double seconds, std::function<void()> action) override {
        const TimerId id = ++m_next;
        m_timers.emplace(std::make_pair(m_now + std::max(seconds, 0.0), id), std::move(action));
        return id;
    }
    void cancel(TimerId timer) override {
        std::erase_if(m_timers, [timer](const auto& entry) { return entry.first.second == timer; });
    }
    void post(std::function<void()> action) override { m_posted.push_back(std::move(action)); }

    // Runs everything due up to now + seconds, then stands at that instant.
    void advance(double seconds) {
        const double until = m_now + seconds;
        while (true) {
            runPosted();
            if (m_timers.empty() || m_timers.begin()->first.first > until + 1e-12) break;
            auto node = m_timers.extract(m_timers.begin());
            m_now = std::max(m_now, node.key().first);
            node.mapped()();
        }
        m_now = until;
    }
    // Advances to an absolute instant.
    void advanceTo(double instant) { advance(std::max(0.0, instant - m_now)); }
    std::size_t pendingTimers() const { return m_timers.size(); }

private:
    void runPosted() {
        while (!m_posted.empty()) {
            auto action = std::move(m_posted.front());
            m_posted.erase(m_posted.begin());
            action();
        }
    }
    double m_now = 0;
    TimerId m_next = 0;
    std::map<std::pair<double, TimerId>, std::function<void()>> m_timers;
    std::vector<std::function<void()>> m_posted;
};

}  // namespace quorvin::controller::testing
