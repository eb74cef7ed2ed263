// Counts the calls running through an object on any thread, so that its destruction can wait for
// every one of them. Entering and leaving cost one atomic operation each: matchers mark every
// frame they pass on.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace liborvix {

class calls_in_flight {
public:
    // Marks one call for as long as it lives; an empty mark (taken once stopped) marks nothing.
    class mark {
    public:
        mark() = default;
        mark(mark&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        mark& operator=(mark&&) = delete;
        mark(const mark&) = delete;
        mark& operator=(const mark&) = delete;
        ~mark() {
            if (owner_) owner_->end();
        }

        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class calls_in_flight;
        explicit mark(calls_in_flight* owner) : owner_(owner) {}
        calls_in_flight* owner_ = nullptr;
    };

    calls_in_flight() = default;
    calls_in_flight(const calls_in_flight&) = delete;
    calls_in_flight& operator=(const calls_in_flight&) = delete;

    mark begin() {
        running_.fetch_add(1);
        if (!stopping_.load()) return mark(this);
        end();
        return mark();
    }

    // Marks nothing from now on, and returns how many calls are still running.
    int stop() {
        stopping_.store(true);
        return running_.load();
    }

    // Waits until every marked call has ended. Call stop() first.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ended_.wait(lock, [this] { return running_.load() == 0; });
    }

private:
    void end() {
        // Only a waiter needs the wake-up; it is sent under the lock, because the waiter may
        // destroy this object as soon as it can take the lock.
        if (running_.fetch_sub(1) == 1 && stopping_.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_.notify_all();
        }
    }

    std::atomic<int> running_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
};

}  // namespace liborvix
