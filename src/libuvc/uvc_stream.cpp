/*
 * Takes a stream from negotiation to release. Opening claims the interface, sets the control and
 * links the handle into the device's list; starting looks up the committed format and frame,
 * launches a delivery thread if there is a callback, and submits the transfer. Stopping clears
 * `running`, gets the transfer back from libusb and joins the thread, after which closing may free
 * the handle. The transfer completion and the delivery thread share `running` and the transfer
 * slot with this code under delivery_mutex.
 */
#include "libuvc/uvc_stream.h"

#include <libusb.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "libuvc/uvc_device_handle.h"
#include "libuvc/uvc_event_wait.h"
#include "libuvc/uvc_formats.h"
#include "libuvc/uvc_list.h"
#include "libuvc/uvc_mode_matching.h"
#include "libuvc/uvc_negotiation.h"
#include "libuvc/uvc_payload.h"
#include "libuvc/uvc_result.h"
#include "libuvc/uvc_stream_delivery.h"
#include "libuvc/uvc_stream_transfer.h"

namespace liborvix::libuvc {

namespace {

bool stream_open_on(const uvc_device_handle* devh, uint8_t interface_number) {
    for (const uvc_stream_handle* s = devh->streams; s; s = s->next)
        if (s->streaming_interface->bInterfaceNumber == interface_number) return true;
    return false;
}

// Looks up the format index last stored in current_control; null when the interface has no
// descriptor with that index.
const uvc_format_descriptor* committed_format(const uvc_stream_handle* s) {
    for (const uvc_format_descriptor* format = s->streaming_interface->format_descriptors; format;
         format = format->next)
        if (format->bFormatIndex == s->current_control.bFormatIndex) return format;
    return nullptr;
}

// Frame indices are unique only within their format, so the search has to start from the format
// already found.
const uvc_frame_descriptor* committed_frame(const uvc_format_descriptor* format, uint8_t frame_index) {
    for (const uvc_frame_descriptor* frame = format->frame_descriptors; frame; frame = frame->next)
        if (frame->bFrameIndex == frame_index) return frame;
    return nullptr;
}

// A polled stream has no thread, and one already joined is no longer joinable; in both cases this
// does nothing.
void end_delivery_thread(uvc_stream_handle* s) {
    if (s->delivery_thread.joinable()) s->delivery_thread.join();
}

}  // namespace

int uvc_stream_open_ctrl(uvc_device_handle* devh, uvc_stream_handle** stream_handle, uvc_stream_ctrl* ctrl) {
    if (!devh || !stream_handle || !ctrl) return UVC_ERROR_INVALID_PARAM;
    if (stream_open_on(devh, ctrl->bInterfaceNumber)) return UVC_ERROR_BUSY;
    uvc_streaming_interface* si = uvc_find_streaming_interface(devh, ctrl->bInterfaceNumber);
    if (!si) return UVC_ERROR_INVALID_PARAM;

    // Owns the handle until the very end, so each early return below frees it. Ownership passes to
    // the caller only after the handle has been linked into the list.
    std::unique_ptr<uvc_stream_handle> s(new (std::nothrow) uvc_stream_handle);
    if (!s) return UVC_ERROR_NO_MEM;
    s->device_handle = devh;
    s->streaming_interface = si;
    s->frame.owns_data = 1;
    s->isight = devh->isight_device;

    // A failure up to here has nothing to give back. From the claim on, a failure must also
    // release the interface.
    int result = uvc_claim_if(devh, si->bInterfaceNumber);
    if (result < 0) return result;
    result = uvc_query_stream_ctrl(devh, ctrl, 0, UVC_SET_CUR);
    if (result == UVC_SUCCESS && !_uvc_allocate_stream_buffers(s.get())) result = UVC_ERROR_NO_MEM;
    if (result < 0) {
        uvc_release_if(devh, si->bInterfaceNumber);
        return result;
    }
    // Stored after the query, so that start works from the control as the query left it.
    s->current_control = *ctrl;
    list_append(devh->streams, s.get());
    *stream_handle = s.release();
    return UVC_SUCCESS;
}

int uvc_stream_commit_ctrl(uvc_stream_handle* s, uvc_stream_ctrl* ctrl) {
    if (!s || !ctrl || ctrl->bInterfaceNumber != s->streaming_interface->bInterfaceNumber)
        return UVC_ERROR_INVALID_PARAM;
    if (s->running) return UVC_ERROR_BUSY;
    int result = uvc_query_stream_ctrl(s->device_handle, ctrl, 0, UVC_SET_CUR);
    if (result < 0) return result;
    // Reached only on success; after a failed commit the handle keeps its former control.
    s->current_control = *ctrl;
    return UVC_SUCCESS;
}

void uvc_stream_set_end_callback(uvc_stream_handle* s, uvc_stream_end_callback_t cb, void* user_data) {
    s->end_callback = cb;
    s->end_user_data = user_data;
}

int uvc_stream_start(uvc_stream_handle* s, uvc_frame_callback_t cb, void* user_data, uint8_t) {
    if (!s) return UVC_ERROR_INVALID_PARAM;
    if (s->running) return UVC_ERROR_BUSY;
    const uvc_format_descriptor* format = committed_format(s);
    const uvc_frame_descriptor* frame = format ? committed_frame(format, s->current_control.bFrameIndex) : nullptr;
    // Rejected before any state changes, so the stream can be given another control and started
    // again.
    if (!frame) return UVC_ERROR_INVALID_PARAM;

    _uvc_reset_stream_run(s);
    s->frame_format = uvc_frame_format_for_guid(format->guidFormat);
    s->frame_descriptor = frame;
    s->frame_callback = cb;
    s->user_data = user_data;
    // Must come before the thread and the submission: the delivery thread returns as soon as it
    // sees `running` false, and a completed transfer is resubmitted only while it is true.
    s->running = true;
    // Without a callback no thread is made, and frames are fetched with uvc_stream_get_frame().
    if (cb) s->delivery_thread = std::thread(_uvc_user_caller, s);

    int result = _uvc_submit_stream_transfer(s);
    if (result < 0) {
        // Nothing is in flight: a failed start leaves the stream open and not running.
        {
            std::lock_guard<std::mutex> lock(s->delivery_mutex);
            s->running = false;
        }
        // The delivery thread may already be waiting. It has to be woken to see `running` false,
        // or the join below would never return.
        s->delivery_condition.notify_all();
        end_delivery_thread(s);
    }
    return result;
}

int uvc_stream_start_iso(uvc_stream_handle* s, uvc_frame_callback_t cb, void* user_data) {
    return uvc_stream_start(s, cb, user_data, 0);
}

// The stream handle is not handed back, so the caller ends the stream through
// uvc_stop_streaming(). If the start fails, the stream just opened is closed again.
int uvc_start_streaming(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb, void* user_data,
                        uint8_t) {
    uvc_stream_handle* s = nullptr;
    int result = uvc_stream_open_ctrl(devh, &s, ctrl);
    if (result < 0) return result;
    result = uvc_stream_start(s, cb, user_data, 0);
    if (result < 0) uvc_stream_close(s);
    return result;
}

int uvc_start_iso_streaming(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb,
                            void* user_data) {
    return uvc_start_streaming(devh, ctrl, cb, user_data, 0);
}

int uvc_stream_stop(uvc_stream_handle* s) {
    if (!s) return UVC_ERROR_INVALID_PARAM;
    // A thread cannot join itself, so a stop from within the frame callback is turned away before
    // anything is changed.
    if (s->delivery_thread.joinable() && s->delivery_thread.get_id() == std::this_thread::get_id())
        return UVC_ERROR_BUSY;
    {
        std::unique_lock<std::mutex> lock(s->delivery_mutex);
        // A second stop ends here, as does one on a stream that was never started.
        if (!s->running) return UVC_ERROR_INVALID_PARAM;
        s->running = false;
        // Whatever the cancellation returns, the transfer is freed only once libusb has handed
        // it back: a transfer that failed to cancel may still be in flight.
        if (s->transfer) libusb_cancel_transfer(s->transfer);
        // The completion empties the slot under delivery_mutex. If the transfer was lost earlier,
        // the slot is already null and the condition holds at once.
        wait_for_transfer_report(s->device_handle->dev->ctx, lock, s->delivery_condition,
                                 [s] { return s->transfer == nullptr; });
    }
    // Wakes the delivery thread and any poller. The join must happen with the mutex released,
    // because the thread needs it to see that `running` is false.
    s->delivery_condition.notify_all();
    end_delivery_thread(s);
    return UVC_SUCCESS;
}

void uvc_stream_close(uvc_stream_handle* s) {
    if (!s) return;
    // Comes first: until the stop has returned, the transfer's completion and the delivery thread
    // still use the handle that is deleted below.
    if (s->running) uvc_stream_stop(s);
    uvc_device_handle* devh = s->device_handle;
    uvc_release_if(devh, s->streaming_interface->bInterfaceNumber);
    std::free(s->frame.metadata);  // the frame's data go with the handle
    list_unlink(devh->streams, s);
    delete s;
}

// Closes the head of the list until none is left, which relies on uvc_stream_close() unlinking
// each handle.
void uvc_stop_streaming(uvc_device_handle* devh) {
    while (devh->streams) uvc_stream_close(devh->streams);
}

const uvc_frame_descriptor* uvc_find_frame_desc_stream(uvc_stream_handle* s, uint16_t format_index,
                                                       uint16_t frame_index) {
    return uvc_find_frame_in(s->streaming_interface, format_index, frame_index);
}

}  // namespace liborvix::libuvc
