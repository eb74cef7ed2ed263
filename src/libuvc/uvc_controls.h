// Reading and writing any control of a unit of an open video function, and the VideoControl
// interface's power mode. Transfers are synchronous, on the caller's thread.
#pragma once
#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

// How long a control transfer waits for the camera unless told otherwise.
constexpr unsigned int UVC_CONTROL_TIMEOUT_MS = 1000;

// The transfer's result: bytes read or written, or libusb's negative code (-7 when the camera
// does not answer within UVC_CONTROL_TIMEOUT_MS); -4 without a handle.
int uvc_get_ctrl(uvc_device_handle* device_handle, uint8_t unit, uint8_t ctrl, void* data, int len,
                 uvc_req_code request);
int uvc_set_ctrl(uvc_device_handle* device_handle, uint8_t unit, uint8_t ctrl, void* data, int len);
// The same, waiting at most `timeout_ms` (not 0: every transfer has a bound).
int uvc_get_ctrl_with_timeout(uvc_device_handle* device_handle, uint8_t unit, uint8_t ctrl, void* data, int len,
                              uvc_req_code request, unsigned int timeout_ms);
int uvc_set_ctrl_with_timeout(uvc_device_handle* device_handle, uint8_t unit, uint8_t ctrl, void* data, int len,
                              unsigned int timeout_ms);
// The control's length from GET_LEN; a reply other than 2 bytes is -1.
int uvc_get_ctrl_len(uvc_device_handle* device_handle, uint8_t unit, uint8_t ctrl);

// 0 when exactly one byte moved; a short transfer is -1.
int uvc_get_power_mode(uvc_device_handle* device_handle, int* mode, uvc_req_code request);
int uvc_set_power_mode(uvc_device_handle* device_handle, int mode);

}  // namespace liborvix::libuvc
