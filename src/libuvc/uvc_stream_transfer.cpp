#include "libuvc/uvc_stream_transfer.h"

#include <libusb.h>

#include <algorithm>
#include <new>

#include "libuvc/uvc_payload.h"
#include "libuvc/uvc_result.h"
#include "libuvc/uvc_stream.h"

namespace liborvix::libuvc {

namespace {

constexpr unsigned int STREAM_TRANSFER_TIMEOUT_MS = 5000;
constexpr size_t HEADER_ROOM = 1024;            // a payload header is at most 255 bytes
constexpr size_t MIN_FALLBACK_TRANSFER = 16 * 1024;
// Failed transfers in a row (stalls, errors, overflows) that a stream rides out; one more ends it.
constexpr int FAILED_TRANSFERS_TOLERATED = 3;

bool should_resubmit(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
        return true;
    default:  // cancelled, no device
        return false;
    }
}

int error_of(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_STALL: return UVC_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW: return UVC_ERROR_OVERFLOW;
    default: return UVC_ERROR_IO;
    }
}

// A time-out only means no frame came; a completed transfer means the endpoint works again. A
// stalled endpoint is halted until the host clears it.
void count_failure(uvc_stream_handle* s, libusb_transfer* transfer) {
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        s->failed_transfers = 0;
        return;
    case LIBUSB_TRANSFER_STALL:
        libusb_clear_halt(transfer->dev_handle, transfer->endpoint);
        ++s->failed_transfers;
        return;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_OVERFLOW:
        ++s->failed_transfers;
        return;
    default:
        return;
    }
}

// Frees the transfer and empties the slot; call under delivery_mutex.
void release_slot(uvc_stream_handle* s) {
    libusb_free_transfer(s->transfer);
    s->transfer = nullptr;
    s->transfer_buffer.reset();
}

void LIBUSB_CALL _uvc_stream_callback(libusb_transfer* transfer) {
    auto* s = static_cast<uvc_stream_handle*>(transfer->user_data);
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED)
        _uvc_process_payload(s, transfer->buffer, static_cast<size_t>(transfer->actual_length));
    count_failure(s, transfer);
    const bool given_up = s->failed_transfers > FAILED_TRANSFERS_TOLERATED;
    // Told while the transfer still holds its slot: a stop waits for the slot, so whatever the
    // callback reaches outlives the call.
    if (given_up && s->running && s->end_callback) s->end_callback(error_of(transfer->status), s->end_user_data);
    {
        // Stop clears `running` under the same lock before it cancels, so a transfer is never
        // resubmitted behind a stop's back.
        std::lock_guard<std::mutex> lock(s->delivery_mutex);
        if (!given_up && should_resubmit(transfer->status) && s->running && libusb_submit_transfer(transfer) == 0)
            return;
        if (s->running) s->transfer_lost = true;
        release_slot(s);
        // Under the lock: once it is released, a waiting stop may go on and free the stream.
        s->delivery_condition.notify_all();
    }
}

}  // namespace

size_t uvc_stream_transfer_size(const uvc_stream_ctrl& ctrl, const uvc_frame_descriptor* frame) {
    constexpr size_t largest = UVC_FRAME_BUFFER_SIZE + HEADER_ROOM;
    if (ctrl.dwMaxPayloadTransferSize != 0) return std::min<size_t>(ctrl.dwMaxPayloadTransferSize, largest);
    size_t frame_size = ctrl.dwMaxVideoFrameSize;
    if (frame_size == 0 && frame) frame_size = frame->dwMaxVideoFrameBufferSize;
    if (frame_size == 0 && frame) frame_size = size_t{frame->wWidth} * frame->wHeight * 2;
    return std::clamp(frame_size + HEADER_ROOM, MIN_FALLBACK_TRANSFER, largest);
}

int _uvc_submit_stream_transfer(uvc_stream_handle* s) {
    size_t size = uvc_stream_transfer_size(s->current_control, s->frame_descriptor);
    page_buffer buffer(size);
    libusb_transfer* transfer = buffer ? libusb_alloc_transfer(0) : nullptr;
    if (!transfer) return UVC_ERROR_NO_MEM;
    libusb_fill_bulk_transfer(transfer, s->device_handle->usb_handle, s->streaming_interface->bEndpointAddress,
                              buffer.get(), static_cast<int>(size), _uvc_stream_callback, s,
                              STREAM_TRANSFER_TIMEOUT_MS);
    std::lock_guard<std::mutex> lock(s->delivery_mutex);
    s->transfer = transfer;
    s->transfer_buffer = std::move(buffer);
    int result = libusb_submit_transfer(transfer);
    if (result < 0) release_slot(s);
    return result;
}

}  // namespace liborvix::libuvc
