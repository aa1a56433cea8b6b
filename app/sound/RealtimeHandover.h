#pragma once
// Hands a value from the main thread to an audio thread: the main thread may wait for the lock, the
// audio thread only tries it once per block and keeps what it has when the lock is busy.
#include <mutex>
#include <optional>

namespace quorvin::sound {

template <typename T>
class RealtimeHandover {
public:
    void publish(const T& value) {
        std::lock_guard lock(m_mutex);
        m_pending = value;
    }

    // Audio thread: moves a pending value into `into`; false when there was none or the lock was busy.
    bool tryTake(T& into) noexcept {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock() || !m_pending) {
            return false;
        }
        into = *m_pending;
        m_pending.reset();
        return true;
    }

    std::optional<T> pending() const {
        std::lock_guard lock(m_mutex);
        return m_pending;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_pending;
};

}  // namespace quorvin::sound
