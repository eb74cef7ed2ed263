// The status interrupt transfer of an open handle and the packets it carries: control changes
// go to the status callback, VideoStreaming button events to the button callback.
#pragma once
#include <cstddef>

#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

int uvc_start_status_transfer(uvc_device_handle* device_handle);
// Cancels the status transfer and returns once libusb has reported it back, so it may be freed.
void uvc_end_status_transfer(uvc_device_handle* device_handle);

void uvc_process_status_xfer(uvc_device_handle* device_handle, const uint8_t* data, size_t length);
void uvc_process_control_status(uvc_device_handle* device_handle, const uint8_t* data, size_t length);
void uvc_process_streaming_status(uvc_device_handle* device_handle, const uint8_t* data, size_t length);

}  // namespace liborvix::libuvc
