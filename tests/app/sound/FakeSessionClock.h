#pragma once
// A fake uptime clock with the supervision timers it drives: advancing the clock fires every timer
// that falls due, in time order, as the main thread's run loop would. Timers destroyed while the
// clock runs (also from inside their own tick) never fire again.

#include "app/platform/audio/FakeAudioSystem.h"
#include "app/sound/SessionEnvironment.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace quorvin::sound::testing {

class FakeSessionClock {
public:
    double now = 1000.0;

    TimerFactory timers() {
        return [this](double interval, std::function<void()> tick) -> std::unique_ptr<SessionTimer> {
            auto entry = std::make_shared<Entry>(Entry{interval, now + interval, std::move(tick), true});
            m_entries.push_back(entry);
            return std::make_unique<Handle>(entry);
        };
    }

    SessionEnvironment environment(std::shared_ptr<platform::audio::AudioSystem> system) {
        SessionEnvironment environment;
        environment.system = std::move(system);
        environment.clock = [this] { return now; };
        environment.timers = timers();
        environment.wait = [this](double seconds) { now += seconds; };
        return environment;
    }

    // Moves the clock forward in steps no longer than the shortest timer interval.
    void advance(double seconds) {
        const double end = now + seconds;
        while (true) {
            std::erase_if(m_entries, [](const auto& e) { return !e->alive; });
            double next = end;
            for (const auto& e : m_entries) next = std::min(next, e->due);
            if (next > end + 1e-9 || (next == end && std::none_of(m_entries.begin(), m_entries.end(),
                                                                  [&](const auto& e) { return e->due <= end + 1e-9; }))) {
                now = end;
                return;
            }
            now = std::max(now, next);
            for (const auto& e : std::vector(m_entries)) {
                if (e->alive && e->due <= now + 1e-9) {
                    e->due += e->interval;
                    auto tick = e->tick;  // the tick may destroy its own timer
                    tick();
                }
            }
        }
    }

    std::size_t runningTimers() const {
        return std::size_t(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->alive; }));
    }

private:
    struct Entry {
        double interval;
        double due;
        std::function<void()> tick;
        bool alive;
    };
    struct Handle final : SessionTimer {
        explicit Handle(std::shared_ptr<Entry> entry) : entry(std::move(entry)) {}
        ~Handle() override { entry->alive = false; }
        std::shared_ptr<Entry> entry;
    };
    std::vector<std::shared_ptr<Entry>> m_entries;
};

}  // namespace quorvin::sound::testing
