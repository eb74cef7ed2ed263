// A fixed pool of C objects of type T, handed out lowest free slot first.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>

#include "exceptions.h"

namespace liborvix {

template <class T, int C>
class small_heap {
public:
    small_heap() { free_.fill(true); }
    small_heap(const small_heap&) = delete;
    small_heap& operator=(const small_heap&) = delete;

    // A free slot, or null when none is free or allocation was stopped.
    T* allocate() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!keep_allocating_) return nullptr;
        for (int i = 0; i < C; ++i) {
            if (free_[i]) {
                free_[i] = false;
                ++size_;
                return &buffer_[i];
            }
        }
        return nullptr;
    }

    // Puts the slot back in its initial state and frees it. What the slot held is destroyed first,
    // in place and outside the lock; the caller keeps whatever owns this pool alive until the call
    // returns (the slot may hold the last reference to it otherwise).
    void deallocate(T* item) {
        if (item < buffer_.data() || item >= buffer_.data() + C)
            throw invalid_value_exception("Trying to return item to a heap that didn't allocate it!");
        const auto index = item - buffer_.data();
        item->~T();
        new (item) T();
        bool emptied;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_[index] = true;
            emptied = --size_ == 0;
        }
        if (emptied) emptied_.notify_one();
    }

    void stop_allocating() {
        std::lock_guard<std::mutex> lock(mutex_);
        keep_allocating_ = false;
    }

    // Waits until every slot is free; fails after 1000 hours.
    void wait_until_empty() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!emptied_.wait_for(lock, std::chrono::hours(1000), [this] { return size_ == 0; }))
            throw invalid_value_exception("Could not flush one of the user controlled objects!");
    }

    int get_size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_;
    }

private:
    std::array<T, C> buffer_;
    std::array<bool, C> free_;
    mutable std::mutex mutex_;
    bool keep_allocating_ = true;
    std::condition_variable emptied_;
    int size_ = 0;
};

}  // namespace liborvix
