#pragma once
// Time for the controller's sound machines: a monotonic clock in seconds, one-shot timers that run
// on the owner's thread, and a way to hand work to that thread from any other. Transitions step in
// 16 ms frames on these timers; tests drive the same machines with a fake clock instead of sleeping.
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace quorvin::controller {

class SoundClock {
public:
    using TimerId = std::uint64_t;
    virtual ~SoundClock() = default;
    // Seconds on a monotonic clock.
    virtual double now() const = 0;
    // Runs the action on the owner's thread once `seconds` have passed (0: as soon as the owner's
    // loop turns, never inside this call). The id is never 0.
    virtual TimerId after(double seconds, std::function<void()> action) = 0;
    // A cancelled timer never runs; an id that already ran or is unknown is ignored.
    virtual void cancel(TimerId timer) = 0;
    // Thread-safe: runs the action on the owner's thread.
    virtual void post(std::function<void()> action) = 0;
};

// Timers of the Qt event loop of the context object's thread (precise timers), CLOCK_MONOTONIC time.
std::shared_ptr<SoundClock> makeQtSoundClock(QObject* context);

// One kind of task of a sound machine: starting a new one cancels the one before, and every step of
// a task checks that its task is still the current one.
class TaskSlot {
public:
    explicit TaskSlot(SoundClock& clock) : m_clock(clock) {}
    ~TaskSlot() { cancel(); }
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;

    // Cancels the running task and begins a new one; returns its token.
    std::uint64_t begin() {
        cancel();
        m_active = true;
        return m_generation;
    }
    // Ends the current task without cancelling anything pending (its pending step, if any, is dropped).
    void cancel() {
        if (m_timer) m_clock.cancel(m_timer);
        m_timer = 0;
        m_active = false;
        ++m_generation;
    }
    // "Clears the slot" while the task goes on running to its end (the task is no longer the one the
    // owner sees, but a cancel of a later task does not reach it).
    void forget() { m_active = false; }
    bool active() const { return m_active; }
    bool current(std::uint64_t token) const { return token == m_generation; }
    // Schedules the task's next step; dropped when the task was replaced or cancelled meanwhile.
    void after(std::uint64_t token, double seconds, std::function<void()> step) {
        if (!current(token)) return;
        m_timer = m_clock.after(seconds, [this, token, step = std::move(step)] {
            if (!current(token)) return;
            m_timer = 0;
            step();
        });
    }

private:
    SoundClock& m_clock;
    SoundClock::TimerId m_timer = 0;
    std::uint64_t m_generation = 1;
    bool m_active = false;
};

}  // namespace quorvin::controller
