// A context over the live backend whose watcher looks at the bus every 20 ms, so that a camera
// unplugged and plugged back is noticed at once.
#pragma once
#include <chrono>
#include <memory>

#include "context.h"
#include "handles.h"
#include "libuvc/libuvc_backend.h"

namespace ox2_usb_test {

inline ox2_context* quick_watch_context() {
    liborvix::platform::libuvc_backend::timing timing;
    timing.watcher_period = std::chrono::milliseconds(20);
    return new ox2_context{
            std::make_shared<liborvix::context>(std::make_shared<liborvix::platform::libuvc_backend>(timing))};
}

}  // namespace ox2_usb_test
