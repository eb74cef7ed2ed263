// A fixed pool of C objects of type T, handed out lowest free slot first.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "exceptions.h"

namespace liborvix {

// Every frame takes a slot and gives it back, so both are one atomic operation on a word of
// free-slot bits rather than a mutex; only a waiter for the pool to empty takes the mutex.
template <class T, int C>
class small_heap {
public:
    small_heap() {
        for (int w = 0; w < words; ++w) free_[w].store(word_mask(w), std::memory_order_relaxed);
    }
    small_heap(const small_heap&) = delete;
    small_heap& operator=(const small_heap&) = delete;

    // A free slot, or null when none is free or allocation was stopped.
    T* allocate() {
        if (!keep_allocating_.load()) return nullptr;
        for (int w = 0; w < words; ++w) {
            uint64_t bits = free_[w].load(std::memory_order_relaxed);
            while (bits) {
                const uint64_t lowest = bits & (~bits + 1);
                if (!free_[w].compare_exchange_weak(bits, bits & ~lowest)) continue;
                // A slot taken while allocation was being stopped goes back: once
                // stop_allocating has returned, no allocation succeeds.
                if (!keep_allocating_.load()) {
                    give_back(w, lowest);
                    return nullptr;
                }
                return &buffer_[static_cast<size_t>(w) * 64 + static_cast<size_t>(__builtin_ctzll(lowest))];
            }
        }
        return nullptr;
    }

    // Puts the slot back in its initial state and frees it. What the slot held is destroyed first,
    // in place; the caller keeps whatever owns this pool alive until the call returns (the slot
    // may hold the last reference to it otherwise).
    void deallocate(T* item) {
        const auto index = index_of(item);
        item->~T();
        new (item) T;  // the members' own initialisers, without first zeroing the whole object
        give_back(static_cast<int>(index / 64), uint64_t{1} << (index % 64));
    }

    // Frees a slot whose object the caller has already put back in its initial state itself
    // (more cheaply than destroying and rebuilding it); the same checks and wake-up as deallocate.
    void deallocate_reset(T* item) {
        const auto index = index_of(item);
        give_back(static_cast<int>(index / 64), uint64_t{1} << (index % 64));
    }

    void stop_allocating() { keep_allocating_.store(false); }

    // Waits until every slot is free; fails after 1000 hours.
    void wait_until_empty() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiters_;
        const bool emptied = emptied_.wait_for(lock, std::chrono::hours(1000), [this] { return get_size() == 0; });
        --waiters_;
        if (!emptied) throw invalid_value_exception("Could not flush one of the user controlled objects!");
    }

    // Slots in use.
    int get_size() const {
        int free_slots = 0;
        for (int w = 0; w < words; ++w) free_slots += __builtin_popcountll(free_[w].load());
        return C - free_slots;
    }

private:
    static constexpr int words = (C + 63) / 64;

    // The bits of the slots that word `w` covers.
    static constexpr uint64_t word_mask(int w) {
        const int slots = C - w * 64;
        return slots >= 64 ? ~uint64_t{0} : (uint64_t{1} << slots) - 1;
    }

    size_t index_of(const T* item) const {
        if (item < buffer_.data() || item >= buffer_.data() + C)
            throw invalid_value_exception("Trying to return item to a heap that didn't allocate it!");
        return static_cast<size_t>(item - buffer_.data());
    }

    void give_back(int word, uint64_t bit) {
        free_[word].fetch_or(bit);
        // A waiter counts itself under the mutex before it looks at the bits, so either it sees
        // this slot free or this sees it waiting; the wake-up goes under the mutex so that it
        // cannot fall between the waiter's look and its sleep.
        if (waiters_.load() > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            emptied_.notify_all();
        }
    }

    std::array<T, C> buffer_;
    std::array<std::atomic<uint64_t>, words> free_;  // a set bit: the slot is free
    std::atomic<bool> keep_allocating_{true};
    std::atomic<int> waiters_{0};
    std::mutex mutex_;
    std::condition_variable emptied_;
};

}  // namespace liborvix
