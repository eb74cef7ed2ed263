/*
 * Sends class requests to a camera's units through one checked libusb call. The plain get and set
 * add the default timeout and forward to the timed versions, which fix the transfer direction.
 * Those return byte counts, while the length and power mode helpers demand an exact count and turn
 * it into a status or value.
 */
#include "libuvc/uvc_controls.h"

#include <libusb.h>

#include <cstdint>

#include "libuvc/uvc_bytes.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

namespace {

constexpr uint8_t REQUEST_TYPE_SET = 0x21;
constexpr uint8_t REQUEST_TYPE_GET = 0xA1;
constexpr uint8_t VC_VIDEO_POWER_MODE_CONTROL = 0x01;
constexpr int MAX_CONTROL_LENGTH = 0xFFFF;

// The high byte selects the unit and the low byte the interface: unit 2 on interface 1 gives
// 0x0201.
uint16_t control_index(const uvc_device_handle* devh, uint8_t unit) {
    return static_cast<uint16_t>((unit << 8) | devh->info->bInterfaceNumber);
}

int control_transfer(uvc_device_handle* devh, uint8_t request_type, uint8_t request, uint8_t unit, uint8_t ctrl,
                     void* data, int len, unsigned int timeout_ms) {
    if (!devh) return UVC_ERROR_NO_DEVICE;
    // The length field of a USB control request has 16 bits, so a larger len would be cut off by
    // the cast below. A timeout of 0 means no limit to libusb.
    if (len < 0 || len > MAX_CONTROL_LENGTH || (len > 0 && !data) || timeout_ms == 0) return UVC_ERROR_INVALID_PARAM;
    return libusb_control_transfer(devh->usb_handle, request_type, request, static_cast<uint16_t>(ctrl << 8),
                                   control_index(devh, unit), static_cast<unsigned char*>(data),
                                   static_cast<uint16_t>(len), timeout_ms);
}

// A transfer that moved fewer bytes than asked is a failure, never a positive count.
int exact(int result, int expected) {
    if (result < 0) return result;
    return result == expected ? UVC_SUCCESS : UVC_ERROR_IO;
}

}  // namespace

int uvc_get_ctrl(uvc_device_handle* devh, uint8_t unit, uint8_t ctrl, void* data, int len, uvc_req_code request) {
    return uvc_get_ctrl_with_timeout(devh, unit, ctrl, data, len, request, UVC_CONTROL_TIMEOUT_MS);
}

int uvc_set_ctrl(uvc_device_handle* devh, uint8_t unit, uint8_t ctrl, void* data, int len) {
    return uvc_set_ctrl_with_timeout(devh, unit, ctrl, data, len, UVC_CONTROL_TIMEOUT_MS);
}

int uvc_get_ctrl_with_timeout(uvc_device_handle* devh, uint8_t unit, uint8_t ctrl, void* data, int len,
                              uvc_req_code request, unsigned int timeout_ms) {
    return control_transfer(devh, REQUEST_TYPE_GET, request, unit, ctrl, data, len, timeout_ms);
}

int uvc_set_ctrl_with_timeout(uvc_device_handle* devh, uint8_t unit, uint8_t ctrl, void* data, int len,
                              unsigned int timeout_ms) {
    return control_transfer(devh, REQUEST_TYPE_SET, UVC_SET_CUR, unit, ctrl, data, len, timeout_ms);
}

int uvc_get_ctrl_len(uvc_device_handle* devh, uint8_t unit, uint8_t ctrl) {
    uint8_t reply[2] = {};
    // The two bytes are little-endian: 0x1A 0x00 is a length of 26.
    int result = exact(uvc_get_ctrl(devh, unit, ctrl, reply, sizeof(reply), UVC_GET_LEN), sizeof(reply));
    return result < 0 ? result : read_le16(reply);
}

int uvc_get_power_mode(uvc_device_handle* devh, int* mode, uvc_req_code request) {
    if (!devh) return UVC_ERROR_NO_DEVICE;
    if (!mode) return UVC_ERROR_INVALID_PARAM;
    uint8_t reply = 0;
    // Unit 0 addresses the interface itself instead of a unit. The reply goes to a local byte, so
    // *mode keeps its old value on failure.
    int result = exact(uvc_get_ctrl(devh, 0, VC_VIDEO_POWER_MODE_CONTROL, &reply, 1, request), 1);
    if (result == UVC_SUCCESS) *mode = reply;
    return result;
}

int uvc_set_power_mode(uvc_device_handle* devh, int mode) {
    uint8_t value = static_cast<uint8_t>(mode);
    return exact(uvc_set_ctrl(devh, 0, VC_VIDEO_POWER_MODE_CONTROL, &value, 1), 1);
}

}  // namespace liborvix::libuvc
