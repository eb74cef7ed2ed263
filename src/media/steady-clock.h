// The steady clock the record and playback devices read and the playback device sleeps on. Tests
// replace it with a clock they move by hand.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace liborvix {

class steady_clock_interface {
public:
    using time_point = std::chrono::nanoseconds;  // since the clock's own epoch

    virtual ~steady_clock_interface() = default;
    virtual time_point now() const = 0;
    // Blocks until now() reaches `deadline` or `interrupted()` turns true; true when the deadline
    // was reached. `interrupted` is tested under the clock's lock, at the start and after every
    // wake().
    virtual bool wait_until(time_point deadline, const std::function<bool()>& interrupted) = 0;
    // Makes waiting threads test their interruption again; call after changing what it reads.
    virtual void wake() = 0;
};

// The process's steady clock.
class system_steady_clock final : public steady_clock_interface {
public:
    time_point now() const override {
        return std::chrono::duration_cast<time_point>(std::chrono::steady_clock::now().time_since_epoch());
    }
    bool wait_until(time_point deadline, const std::function<bool()>& interrupted) override {
        const std::chrono::steady_clock::time_point until(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));
        std::unique_lock<std::mutex> lock(mutex_);
        return !changed_.wait_until(lock, until, interrupted);
    }
    void wake() override {
        { std::lock_guard<std::mutex> lock(mutex_); }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

inline std::shared_ptr<steady_clock_interface> make_system_steady_clock() {
    return std::make_shared<system_steady_clock>();
}

}  // namespace liborvix
