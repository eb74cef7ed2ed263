/*
 * Keeps one interrupt transfer going on an open handle and turns the status packets it brings into
 * callback calls. A start fills and submits the transfer; each completion decodes its packet, then
 * either resubmits the same transfer or marks it as no longer in flight. Ending cancels the
 * transfer and waits for that mark. status_mutex guards the in-flight and closing flags and the
 * copying of the registered callbacks, which are called with the mutex released.
 */
#include "libuvc/uvc_status.h"

#include <libusb.h>

#include "libuvc/uvc_event_wait.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

namespace {

constexpr uint8_t STATUS_TYPE_CONTROL = 1;
constexpr uint8_t STATUS_TYPE_STREAMING = 2;
constexpr uint8_t CONTROL_EVENT_CHANGE = 0;
// Both event values are 0, so byte 2 of a packet means nothing until the type in byte 0 has been
// settled.
constexpr uint8_t STREAMING_EVENT_BUTTON = 0;

bool has_camera_terminal(const uvc_device_info* info, uint8_t id) {
    for (const uvc_input_terminal* it = info->camera_terminals; it; it = it->next)
        if (it->bTerminalID == id) return true;
    return false;
}

bool has_processing_unit(const uvc_device_info* info, uint8_t id) {
    for (const uvc_processing_unit* pu = info->processing_units; pu; pu = pu->next)
        if (pu->bUnitID == id) return true;
    return false;
}

bool should_resubmit(const libusb_transfer* transfer) {
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
        return transfer->actual_length > 0;
    default:  // error, cancelled, no device
        return false;
    }
}

// The packet is decoded before the mutex is taken, because the decoding functions lock
// status_mutex themselves and std::mutex is not recursive. It must also be finished before
// resubmission, which lets libusb overwrite the buffer.
void LIBUSB_CALL _uvc_status_callback(libusb_transfer* transfer) {
    auto* devh = static_cast<uvc_device_handle*>(transfer->user_data);
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED)
        uvc_process_status_xfer(devh, transfer->buffer, static_cast<size_t>(transfer->actual_length));
    {
        // Resubmission and the close's cancellation are decided under one lock, so a transfer
        // that close has given up on is never put back in flight.
        std::lock_guard<std::mutex> lock(devh->status_mutex);
        // A successful resubmission leaves status_in_flight set. A refused one falls through like
        // a final completion, so a waiting close is still woken.
        if (!devh->status_closing && should_resubmit(transfer) && libusb_submit_transfer(transfer) == 0) return;
        devh->status_in_flight = false;
        // Under the lock: once it is released, a waiting close may go on and free the handle.
        devh->status_released.notify_all();
    }
}

}  // namespace

int uvc_start_status_transfer(uvc_device_handle* devh) {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) return UVC_ERROR_NO_MEM;
    libusb_fill_interrupt_transfer(transfer, devh->usb_handle, devh->info->bEndpointAddress, devh->status_buffer,
                                   sizeof(devh->status_buffer), _uvc_status_callback, devh, 0);
    devh->status_transfer = transfer;
    // A completion can run on another thread before libusb_submit_transfer returns. Holding the
    // mutex makes it wait until status_in_flight is stored; otherwise its false could be
    // overwritten with true and a later close would wait for nothing.
    std::lock_guard<std::mutex> lock(devh->status_mutex);
    int result = libusb_submit_transfer(transfer);
    devh->status_in_flight = result == 0;
    return result;
}

// Must not be called from a status or button callback: status_in_flight stays set until that
// callback has returned.
void uvc_end_status_transfer(uvc_device_handle* devh) {
    if (!devh->status_transfer) return;
    std::unique_lock<std::mutex> lock(devh->status_mutex);
    devh->status_closing = true;
    if (!devh->status_in_flight) return;
    libusb_cancel_transfer(devh->status_transfer);
    wait_for_transfer_report(devh->dev->ctx, lock, devh->status_released, [devh] { return !devh->status_in_flight; });
}

void uvc_process_status_xfer(uvc_device_handle* devh, const uint8_t* data, size_t length) {
    if (length == 0) return;
    // The type is in the low four bits alone: 0x12 & 0x0F gives 2, a streaming packet.
    switch (data[0] & 0x0F) {
    case STATUS_TYPE_CONTROL:
        uvc_process_control_status(devh, data, length);
        break;
    case STATUS_TYPE_STREAMING:
        uvc_process_streaming_status(devh, data, length);
        break;
    default:
        break;
    }
}

void uvc_process_control_status(uvc_device_handle* devh, const uint8_t* data, size_t length) {
    // Five fixed bytes come before the value: type, originator, event, selector and attribute. A
    // 7-byte packet thus hands a 2-byte value to the callback, a 5-byte one an empty value.
    if (length < 5) return;
    uint8_t originator = data[1];
    if (originator == 0 || data[2] != CONTROL_EVENT_CHANGE) return;
    uvc_status_class status_class;
    if (has_camera_terminal(devh->info, originator))
        status_class = UVC_STATUS_CLASS_CONTROL_CAMERA;
    else if (has_processing_unit(devh->info, originator))
        status_class = UVC_STATUS_CLASS_CONTROL_PROCESSING;
    else
        return;
    uvc_status_callback_t callback;
    void* user_data;
    {
        // Function and user data are copied as a pair under the lock, so a call never mixes two
        // registrations. The value pointer passed below points into the packet and is good only
        // during the call.
        std::lock_guard<std::mutex> lock(devh->status_mutex);
        callback = devh->status_callback;
        user_data = devh->status_user_data;
    }
    if (callback)
        callback(status_class, 0, data[3], static_cast<uvc_status_attribute>(data[4]), const_cast<uint8_t*>(data + 5),
                 length - 5, user_data);
}

void uvc_process_streaming_status(uvc_device_handle* devh, const uint8_t* data, size_t length) {
    // Byte 3 is the last one read, hence the minimum of 4. The packet 02 01 00 01 calls the button
    // callback with 1 and 1.
    if (length < 4 || data[2] != STREAMING_EVENT_BUTTON) return;
    uvc_button_callback_t callback;
    void* user_data;
    {
        std::lock_guard<std::mutex> lock(devh->status_mutex);
        callback = devh->button_callback;
        user_data = devh->button_user_data;
    }
    if (callback) callback(data[1], data[3], user_data);
}

}  // namespace liborvix::libuvc
