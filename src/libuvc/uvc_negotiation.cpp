/*
 * Negotiates stream settings with a camera through libusb control transfers. The two format-size
 * entry points choose a streaming interface, match the mode against its descriptors and go on to
 * negotiate(), which reads the camera's maxima, writes the chosen mode over them and probes. The
 * requests issued here go through uvc_query_stream_ctrl, which packs the control for a SET and
 * unpacks the reply of a GET. The first failure ends the sequence, and the control then keeps
 * whatever was written to it so far.
 */
#include "libuvc/uvc_negotiation.h"

#include <libusb.h>

#include "libuvc/uvc_device_handle.h"
#include "libuvc/uvc_mode_matching.h"
#include "libuvc/uvc_result.h"
#include "libuvc/uvc_stream_ctrl_wire.h"

namespace liborvix::libuvc {

namespace {

constexpr uint8_t REQUEST_TYPE_SET = 0x21;  // class request to an interface, host to device
constexpr uint8_t REQUEST_TYPE_GET = 0xA1;  // class request to an interface, device to host
// The control selector sits in the high byte of the request's value field: 1 for probe, 2 for
// commit.
constexpr uint16_t PROBE_CONTROL = 0x0100;
constexpr uint16_t COMMIT_CONTROL = 0x0200;
// Applies to each transfer separately, so a probe, with its SET and its GET, can block for about
// twice as long.
constexpr unsigned int CONTROL_TIMEOUT_MS = 5000;

void fill_missing_frame_size(uvc_device_handle* devh, uvc_stream_ctrl* ctrl) {
    if (ctrl->dwMaxVideoFrameSize != 0) return;
    // Look in the control's own interface first: indices repeat across interfaces.
    const uvc_frame_descriptor* frame = nullptr;
    if (const uvc_streaming_interface* own = uvc_find_streaming_interface(devh, ctrl->bInterfaceNumber))
        frame = uvc_find_frame_in(own, ctrl->bFormatIndex, ctrl->bFrameIndex);
    // The device-wide search returns the first interface's frame with these indices, so it serves
    // only as a fallback.
    if (!frame) frame = uvc_find_frame_desc(devh, ctrl->bFormatIndex, ctrl->bFrameIndex);
    // If no frame has these indices either, the size stays 0 and the query still succeeds.
    if (frame) ctrl->dwMaxVideoFrameSize = frame->dwMaxVideoFrameBufferSize;
}

// The camera's limits come first; a camera that cannot tell them fails the negotiation, since the
// setting would be built over fields it never filled.
int negotiate(uvc_device_handle* devh, const uvc_streaming_interface* si, const uvc_mode_match& match,
              uvc_stream_ctrl* ctrl) {
    // Has to be set before the query, which addresses its request to this interface number.
    ctrl->bInterfaceNumber = si->bInterfaceNumber;
    if (int result = uvc_query_stream_ctrl(devh, ctrl, 1, UVC_GET_MAX); result < 0) return result;
    // Bit 0 of the hint asks the camera to keep dwFrameInterval fixed while it adjusts other
    // fields. This and the three choices below must follow the GET_MAX, whose reply would
    // overwrite them.
    ctrl->bmHint = 1;
    ctrl->bFormatIndex = match.format->bFormatIndex;
    ctrl->bFrameIndex = match.frame->bFrameIndex;
    ctrl->dwFrameInterval = match.interval;
    return uvc_probe_stream_ctrl(devh, ctrl);
}

}  // namespace

uvc_streaming_interface* uvc_find_streaming_interface(uvc_device_handle* devh, int interface_number) {
    for (uvc_streaming_interface* si = devh->info->streaming_interfaces; si; si = si->next)
        if (si->bInterfaceNumber == interface_number) return si;
    return nullptr;
}

int uvc_query_stream_ctrl(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uint8_t probe, uvc_req_code request) {
    if (!devh || !ctrl) return UVC_ERROR_INVALID_PARAM;
    // The block's length depends on the UVC version the device reports, and the transfer must move
    // exactly that many bytes.
    size_t length = uvc_stream_ctrl_length(devh->info->bcdUVC);
    uint8_t block[UVC_STREAM_CTRL_MAX_LENGTH] = {};
    bool set = request == UVC_SET_CUR;
    if (set) uvc_pack_stream_ctrl(*ctrl, length, block);
    int result = libusb_control_transfer(devh->usb_handle, set ? REQUEST_TYPE_SET : REQUEST_TYPE_GET, request,
                                         probe ? PROBE_CONTROL : COMMIT_CONTROL, ctrl->bInterfaceNumber, block,
                                         static_cast<uint16_t>(length), CONTROL_TIMEOUT_MS);
    // libusb returns a byte count or a negative error code. Errors leave here unchanged, so the
    // cast to size_t below sees only counts.
    if (result < 0) return result;
    // A block moved only in part is refused: its missing fields would read as zeros.
    if (static_cast<size_t>(result) != length) return UVC_ERROR_IO;
    // A SET leaves the control as the caller filled it; what the camera made of it shows only in a
    // later GET_CUR.
    if (set) return UVC_SUCCESS;
    uvc_unpack_stream_ctrl(block, length, devh->info->dwClockFrequency, *ctrl);
    // Runs after unpacking because it looks up the format and frame indices that the reply may
    // have changed.
    fill_missing_frame_size(devh, ctrl);
    return UVC_SUCCESS;
}

int uvc_probe_stream_ctrl(uvc_device_handle* devh, uvc_stream_ctrl* ctrl) {
    int result = uvc_claim_if(devh, ctrl->bInterfaceNumber);
    // Each step runs only after the one before succeeded. The GET_CUR then replaces the request in
    // the control with the values the camera settled on.
    if (result == UVC_SUCCESS) result = uvc_query_stream_ctrl(devh, ctrl, 1, UVC_SET_CUR);
    if (result == UVC_SUCCESS) result = uvc_query_stream_ctrl(devh, ctrl, 1, UVC_GET_CUR);
    return result;
}

int uvc_get_stream_ctrl_format_size_all(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uint32_t fourcc, int width,
                                        int height, int fps) {
    if (!devh || !ctrl) return UVC_ERROR_INVALID_PARAM;
    for (const uvc_streaming_interface* si = devh->info->streaming_interfaces; si; si = si->next) {
        uvc_mode_match match;
        // The first interface offering the mode decides: if its negotiation fails, that error is
        // returned and later interfaces are not tried.
        if (uvc_find_mode(si, fourcc, width, height, fps, &match)) return negotiate(devh, si, match, ctrl);
    }
    return UVC_ERROR_INVALID_MODE;
}

int uvc_get_stream_ctrl_format_size(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uint32_t fourcc, int width,
                                    int height, int fps, int interface_number) {
    if (!devh || !ctrl) return UVC_ERROR_INVALID_PARAM;
    const uvc_streaming_interface* si = uvc_find_streaming_interface(devh, interface_number);
    // An unknown interface number is an invalid parameter; a known interface without the mode
    // gives UVC_ERROR_INVALID_MODE instead.
    if (!si) return UVC_ERROR_INVALID_PARAM;
    uvc_mode_match match;
    if (!uvc_find_mode(si, fourcc, width, height, fps, &match)) return UVC_ERROR_INVALID_MODE;
    return negotiate(devh, si, match, ctrl);
}

const uvc_frame_descriptor* uvc_find_frame_desc(uvc_device_handle* devh, uint16_t format_index, uint16_t frame_index) {
    for (const uvc_streaming_interface* si = devh->info->streaming_interfaces; si; si = si->next)
        if (const uvc_frame_descriptor* frame = uvc_find_frame_in(si, format_index, frame_index)) return frame;
    return nullptr;
}

}  // namespace liborvix::libuvc
