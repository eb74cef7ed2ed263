// The simulated platform's clock.
#pragma once
#include <atomic>

#include "time-service.h"

namespace ox2_test {

namespace lp = liborvix::platform;

// A clock that stands still until the test moves it, or that moves by a fixed step at every
// read (a benchmark streaming as fast as it can still sees frame times of a real camera).
class fake_time_service : public lp::time_service {
public:
    explicit fake_time_service(double start = 0) : now_(start) {}
    double get_time() const override {
        const double step = step_.load();
        if (step == 0) return now_.load();
        double now = now_.load();
        while (!now_.compare_exchange_weak(now, now + step)) {
        }
        return now;
    }
    void set_time(double milliseconds) { now_.store(milliseconds); }
    void advance(double milliseconds) { set_time(now_.load() + milliseconds); }
    void set_step_per_read(double milliseconds) { step_.store(milliseconds); }

private:
    mutable std::atomic<double> now_;
    std::atomic<double> step_{0};
};

}  // namespace ox2_test
