// Waiting until libusb has reported a transfer back (cancelled or ended). With the context's own
// event thread running, its completion callback signals `condition`; on a libusb context that the
// caller owns, nobody may be handling events, so the waiting thread handles them itself.
#pragma once
#include <libusb.h>

#include <condition_variable>
#include <mutex>

#include "libuvc/uvc_context.h"

namespace liborvix::libuvc {

template <class Done>
void wait_for_transfer_report(uvc_context* ctx, std::unique_lock<std::mutex>& lock,
                              std::condition_variable& condition, Done done) {
    if (uvc_handler_thread_running(ctx)) {
        condition.wait(lock, done);
        return;
    }
    while (!done()) {
        lock.unlock();
        timeval tick{0, 100 * 1000};
        libusb_handle_events_timeout_completed(ctx->usb_context, &tick, nullptr);
        lock.lock();
    }
}

}  // namespace liborvix::libuvc
