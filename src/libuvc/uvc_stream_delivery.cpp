/*
 * Hands out the newest held frame in one of two ways: a delivery thread passes it to the callback,
 * or a caller polls for it. Both compare held_sequence with the last number they handled, wait on
 * delivery_condition under delivery_mutex, and fill the stream's single frame record. A later
 * frame therefore overwrites the one handed out before.
 */
#include "libuvc/uvc_stream_delivery.h"

#include <chrono>
#include <utility>

#include "libuvc/uvc_payload.h"
#include "libuvc/uvc_result.h"
#include "libuvc/uvc_stream.h"

namespace liborvix::libuvc {

namespace {

constexpr int32_t POLL_NO_WAIT = -1;
constexpr int32_t POLL_WAIT_FOREVER = 0;

bool has_unpolled_frame(const uvc_stream_handle* s) { return s->last_polled_sequence < s->held_sequence; }

// Under delivery_mutex: hands out the held frame when polling has not seen it yet.
int take_polled_frame(uvc_stream_handle* s, uvc_frame** frame) {
    // 1 means nothing new, kept apart from 0 for a frame handed out and negative for a failure.
    if (!has_unpolled_frame(s)) return 1;
    int result = _uvc_populate_frame(s);
    if (result < 0) return result;
    *frame = &s->frame;
    // Marked only after the record is filled, so a failed poll can try the same frame again.
    s->last_polled_sequence = s->held_sequence;
    return UVC_SUCCESS;
}

}  // namespace

void _uvc_user_caller(uvc_stream_handle* s) {
    uint32_t last_delivered = 0;
    for (;;) {
        std::unique_lock<std::mutex> lock(s->delivery_mutex);
        s->delivery_condition.wait(lock, [&] { return !s->running || s->held_sequence != last_delivered; });
        if (!s->running) return;
        // Noted before populating, so a frame that fails is skipped and not retried in a tight
        // loop. If held_sequence goes from 4 to 7 during a callback, the next call gets 7.
        last_delivered = s->held_sequence;
        if (_uvc_populate_frame(s) < 0) continue;
        lock.unlock();
        s->frame_callback(&s->frame, s->user_data);
    }
}

page_buffer uvc_stream_take_frame_buffer(uvc_stream_handle* s) {
    page_buffer taken = std::move(s->frame_data);
    s->frame.data = nullptr;
    s->frame.data_bytes = 0;  // the record's bytes left with the taken buffer
    return taken;
}

int uvc_stream_get_frame(uvc_stream_handle* s, uvc_frame** frame, int32_t timeout_us) {
    if (!s || !frame) return UVC_ERROR_INVALID_PARAM;
    if (!s->running) return UVC_ERROR_INVALID_PARAM;
    if (s->frame_callback) return UVC_ERROR_CALLBACK_EXISTS;
    *frame = nullptr;

    std::unique_lock<std::mutex> lock(s->delivery_mutex);
    int taken = take_polled_frame(s, frame);
    if (taken <= 0) return taken;
    // Any negative timeout ends here with success and a null *frame, so the caller has to check
    // the pointer.
    if (timeout_us < POLL_WAIT_FOREVER || timeout_us == POLL_NO_WAIT) return UVC_SUCCESS;

    // A stopped stream or one whose transfer died with the device wakes the waiter too.
    auto woken = [s] { return has_unpolled_frame(s) || !s->running || s->transfer_lost; };
    if (timeout_us == POLL_WAIT_FOREVER) {
        s->delivery_condition.wait(lock, woken);
    } else {
        // The deadline is fixed once, so wake-ups without a frame do not lengthen the wait.
        auto deadline = std::chrono::system_clock::now() + std::chrono::microseconds(timeout_us);
        if (!s->delivery_condition.wait_until(lock, deadline, woken)) return UVC_ERROR_TIMEOUT;
    }
    // Tried before the loss is reported, so a last frame still reaches the caller. A stream
    // stopped meanwhile gives success with a null *frame.
    taken = take_polled_frame(s, frame);
    if (taken <= 0) return taken;
    return s->transfer_lost ? UVC_ERROR_NO_DEVICE : UVC_SUCCESS;
}

}  // namespace liborvix::libuvc
