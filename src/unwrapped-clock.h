// A camera's 32-bit clock widened to 64 bits. Each reading steps the total by its signed distance
// from the last one: the clock's wrap goes on forward, and a reading that went back (a damaged
// header, a clock reset) takes the total back by as much, instead of a whole lap of 2^32 ahead
// for every later reading. Not guarded: its owner serialises the calls.
#pragma once
#include <cstdint>

namespace liborvix {

class unwrapped_clock {
public:
    // The first reading after construction or reset is the total itself.
    int64_t step(uint32_t reading) {
        if (!started_) {
            started_ = true;
            total_ = reading;
        } else {
            total_ += static_cast<int32_t>(reading - last_);
        }
        last_ = reading;
        return total_;
    }
    int64_t total() const { return total_; }
    void reset() { *this = unwrapped_clock(); }

private:
    bool started_ = false;
    uint32_t last_ = 0;
    int64_t total_ = 0;
};

}  // namespace liborvix
