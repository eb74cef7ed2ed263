// Lets one log line through per period, so a condition that repeats on every frame leaves a
// trace without flooding the log.
#pragma once
#include <atomic>
#include <limits>

namespace liborvix {

class log_rate_limiter {
public:
    explicit log_rate_limiter(double period_ms = 1000) : period_ms_(period_ms) {}

    // True for the first call and then at most once per period of `now` (milliseconds).
    bool allow(double now) {
        double last = last_.load(std::memory_order_relaxed);
        while (now - last >= period_ms_ || now < last) {
            if (last_.compare_exchange_weak(last, now, std::memory_order_relaxed)) return true;
        }
        return false;
    }

private:
    double period_ms_;
    std::atomic<double> last_{-std::numeric_limits<double>::infinity()};
};

}  // namespace liborvix
