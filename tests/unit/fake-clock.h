// A clock the test moves by hand.
#pragma once
#include <atomic>

#include "time-service.h"

namespace ox2_test {

class manual_clock : public liborvix::platform::time_service {
public:
    explicit manual_clock(double now = 0) : now_(now) {}
    ox2_time_t get_time() const override { return now_.load(); }
    void set(double now) { now_ = now; }

private:
    std::atomic<double> now_;
};

}  // namespace ox2_test
