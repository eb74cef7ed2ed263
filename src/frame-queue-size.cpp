/*
 * Checks a requested value and stores it in the frame source's atomic cap, without touching frames
 * already handed out.
 */
#include "frame-queue-size.h"

#include "exceptions.h"
#include "to-string.h"

namespace liborvix {

void frame_queue_size::set(float value) {
    // A rejected value throws before the store, so the previous cap stays in force.
    if (!is_valid(value))
        throw invalid_value_exception(to_string() << "set(frame_queue_size) failed! Given value " << value
                                                  << " is out of range.");
    cap_->store(static_cast<uint32_t>(value));
    record();
}

const char* frame_queue_size::get_description() const {
    return "Max number of frames you can hold at a given time. Increasing this number will reduce frame drops but "
           "increase latency, and vice versa";
}

}  // namespace liborvix
