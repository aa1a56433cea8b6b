#pragma once
// A fixed-capacity single-producer, single-consumer queue of small trivially copyable records, for
// handing commands from the main thread to a real-time callback (or results back). Push and pop
// never allocate, lock or wait: a full queue refuses the push and an empty one yields nothing.
// Each index has one writer and is published with release after the slot is written or read.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace quorvin::sound {

template <typename T, std::size_t Capacity>
class CommandQueue {
    static_assert(std::is_trivially_copyable_v<T>, "records cross threads by copy");
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity is a power of two");

public:
    // Producer side; false when the queue is full.
    bool push(const T& record) noexcept {
        const std::uint64_t write = m_write.load(std::memory_order_relaxed);
        if (write - m_read.load(std::memory_order_acquire) >= Capacity) return false;
        m_slots[write & (Capacity - 1)] = record;
        m_write.store(write + 1, std::memory_order_release);
        return true;
    }

    // Consumer side; nothing when the queue is empty.
    std::optional<T> pop() noexcept {
        const std::uint64_t read = m_read.load(std::memory_order_relaxed);
        if (read == m_write.load(std::memory_order_acquire)) return std::nullopt;
        const T record = m_slots[read & (Capacity - 1)];
        m_read.store(read + 1, std::memory_order_release);
        return record;
    }

    std::size_t size() const noexcept {
        return std::size_t(m_write.load(std::memory_order_acquire) - m_read.load(std::memory_order_acquire));
    }

private:
    std::array<T, Capacity> m_slots{};
    alignas(64) std::atomic<std::uint64_t> m_read{0};
    alignas(64) std::atomic<std::uint64_t> m_write{0};
};

}  // namespace quorvin::sound
