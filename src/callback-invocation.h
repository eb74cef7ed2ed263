// Marks of user callbacks in flight, which stopping a stream waits for.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "exceptions.h"
#include "frame-counters.h"

namespace liborvix {

// One mark: the thread that entered the callback, and how many of its callbacks are in flight.
struct callback_invocation {
    std::thread::id thread;
    uint32_t depth = 0;
};

// Holds one mark (or none) and gives it back to the pool that handed it out when it ends. Works
// with any pool that offers deallocate(callback_invocation*). `pool_owner`, when given, keeps the
// pool alive until the mark is back: the callback it marks may let go of everything else that
// holds the pool (stop, close or delete its own sensor).
class callback_invocation_holder {
public:
    callback_invocation_holder() = default;

    template <class Pool>
    callback_invocation_holder(callback_invocation* invocation, Pool* pool, std::shared_ptr<const void> pool_owner = {})
        : invocation_(invocation), pool_(pool), give_back_(&give_back<Pool>), pool_owner_(std::move(pool_owner)) {}

    callback_invocation_holder(callback_invocation_holder&& other) noexcept
        : invocation_(other.invocation_), pool_(other.pool_), give_back_(other.give_back_),
          pool_owner_(std::move(other.pool_owner_)) {
        other.invocation_ = nullptr;
    }
    callback_invocation_holder& operator=(callback_invocation_holder&& other) noexcept {
        if (this != &other) {
            end();
            invocation_ = other.invocation_;
            pool_ = other.pool_;
            give_back_ = other.give_back_;
            pool_owner_ = std::move(other.pool_owner_);
            other.invocation_ = nullptr;
        }
        return *this;
    }
    callback_invocation_holder(const callback_invocation_holder&) = delete;
    callback_invocation_holder& operator=(const callback_invocation_holder&) = delete;
    ~callback_invocation_holder() { end(); }

    // False when the pool marked nothing (it was flushed, or had no slot free).
    bool is_marking() const { return invocation_ != nullptr; }

private:
    template <class Pool>
    static void give_back(void* pool, callback_invocation* invocation) {
        static_cast<Pool*>(pool)->deallocate(invocation);
    }

    // The pool may go with its owner reference, so only after the mark is back.
    void end() noexcept {
        if (invocation_) {
            auto invocation = invocation_;
            invocation_ = nullptr;
            try {
                give_back_(pool_, invocation);
            } catch (...) {
            }
        }
        pool_owner_.reset();
    }

    callback_invocation* invocation_ = nullptr;
    void* pool_ = nullptr;
    void (*give_back_)(void*, callback_invocation*) = nullptr;
    std::shared_ptr<const void> pool_owner_;
};

// Counts every callback in flight, per thread, so that a flush waits for all of them but not for
// one its own thread is running (that wait would never end).
class callback_tracker {
public:
    // Threads told apart; callbacks of further threads at the same time are still counted.
    static constexpr int max_threads = 32;

    callback_tracker() = default;
    callback_tracker(const callback_tracker&) = delete;
    callback_tracker& operator=(const callback_tracker&) = delete;

    // `owner`: what keeps this tracker alive, held by the mark (see callback_invocation_holder).
    callback_invocation_holder begin(std::shared_ptr<const void> owner = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!accepting_) return {};
        const auto self = std::this_thread::get_id();
        callback_invocation* free_mark = nullptr;
        callback_invocation* mark = nullptr;
        for (auto& m : marks_) {
            if (m.depth && m.thread == self) {
                mark = &m;
                break;
            }
            if (!m.depth && !free_mark) free_mark = &m;
        }
        if (!mark) mark = free_mark ? free_mark : &unknown_threads_;
        if (mark != &unknown_threads_) mark->thread = self;
        ++mark->depth;
        ++in_flight_;
        frame_counters::callbacks_in_flight.fetch_add(1, std::memory_order_relaxed);
        return callback_invocation_holder(mark, this, std::move(owner));
    }

    void deallocate(callback_invocation* mark) {
        if (mark != &unknown_threads_ && (mark < marks_.data() || mark >= marks_.data() + max_threads))
            throw invalid_value_exception("Trying to return item to a heap that didn't allocate it!");
        // Woken under the lock: a flush that sees the count drop may destroy the tracker as soon
        // as it holds the lock again, so the wake-up must not come after the unlock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (mark->depth) --mark->depth;
        if (!mark->depth) mark->thread = {};
        --in_flight_;
        frame_counters::callbacks_in_flight.fetch_sub(1, std::memory_order_relaxed);
        changed_.notify_all();
    }

    // Marks nothing from now on.
    void stop_allocating() {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = false;
    }

    int in_flight() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return in_flight_;
    }

    // Callbacks in flight that the calling thread entered itself.
    int in_flight_on_this_thread() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return own_locked();
    }

    // Waits until only the calling thread's own callbacks are left; fails after 1000 hours.
    void wait_for_other_threads() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::hours(1000), [this] { return in_flight_ <= own_locked(); }))
            throw invalid_value_exception("Could not flush one of the user controlled objects!");
    }

private:
    int own_locked() const {
        const auto self = std::this_thread::get_id();
        for (const auto& m : marks_)
            if (m.depth && m.thread == self) return static_cast<int>(m.depth);
        return 0;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool accepting_ = true;
    int in_flight_ = 0;
    std::array<callback_invocation, max_threads> marks_{};
    callback_invocation unknown_threads_;
};

}  // namespace liborvix
