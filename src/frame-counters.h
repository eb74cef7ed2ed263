// Process-wide counts for leak checks (long soak runs, tests): frames published by any archive and
// not yet handed back, and user frame callbacks in flight. One relaxed atomic step per frame.
#pragma once
#include <atomic>

namespace liborvix {

struct frame_counters {
    static inline std::atomic<long> frames_in_use{0};
    static inline std::atomic<long> callbacks_in_flight{0};
};

}  // namespace liborvix
