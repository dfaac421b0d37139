#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace platform {

// A fixed-capacity ring for exactly one producer thread and one consumer
// thread. Neither side allocates, locks or waits, so the audio callback may use it.
template <typename T, std::size_t Capacity> class SpscQueue {
    static_assert(Capacity > 0);
    static_assert(std::atomic<std::size_t>::is_always_lock_free);

public:
    // Producer only. When the ring is full, returns false and leaves item untouched.
    bool TryPush(T&& item)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) {
            return false;
        }
        slots_[tail % Capacity] = std::move(item);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer only: the item TryPop would return next, left in place; null when empty.
    const T* Front() const
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return nullptr;
        }
        return &slots_[head % Capacity];
    }

    // Consumer only.
    std::optional<T> TryPop()
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        std::optional<T> item(std::move(slots_[head % Capacity]));
        head_.store(head + 1, std::memory_order_release);
        return item;
    }

private:
    std::array<T, Capacity> slots_{};
    // Counts of items ever popped and pushed; they never wrap in practice.
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

}
