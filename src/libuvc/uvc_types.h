// Records shared by negotiation, streaming and the frame helpers: request codes, frame formats,
// the stream control, the frame record, callback types and the listing entries.
#pragma once
#include <sys/time.h>

#include <cstddef>
#include <cstdint>

namespace liborvix::libuvc {

enum uvc_req_code : uint8_t {
    UVC_RC_UNDEFINED = 0x00,
    UVC_SET_CUR = 0x01,
    UVC_GET_CUR = 0x81,
    UVC_GET_MIN = 0x82,
    UVC_GET_MAX = 0x83,
    UVC_GET_RES = 0x84,
    UVC_GET_LEN = 0x85,
    UVC_GET_INFO = 0x86,
    UVC_GET_DEF = 0x87,
};

enum uvc_frame_format : int {
    UVC_FRAME_FORMAT_ANY = 0,
    UVC_FRAME_FORMAT_UNCOMPRESSED = 1,
    UVC_FRAME_FORMAT_COMPRESSED = 2,
    UVC_FRAME_FORMAT_YUYV = 3,
    UVC_FRAME_FORMAT_UYVY = 4,
    UVC_FRAME_FORMAT_RGB = 5,
    UVC_FRAME_FORMAT_BGR = 6,
    UVC_FRAME_FORMAT_MJPEG = 7,
    UVC_FRAME_FORMAT_GRAY8 = 8,
    UVC_FRAME_FORMAT_BY8 = 9,
    UVC_FRAME_FORMAT_COUNT,
};

// The probe/commit control in host form; its wire block is 26, 34 or 48 bytes by bcdUVC.
struct uvc_stream_ctrl {
    uint16_t bmHint = 0;
    uint8_t bFormatIndex = 0;
    uint8_t bFrameIndex = 0;
    uint32_t dwFrameInterval = 0;  // 100 ns units
    uint16_t wKeyFrameRate = 0;
    uint16_t wPFrameRate = 0;
    uint16_t wCompQuality = 0;
    uint16_t wCompWindowSize = 0;
    uint16_t wDelay = 0;
    uint32_t dwMaxVideoFrameSize = 0;
    uint32_t dwMaxPayloadTransferSize = 0;
    uint32_t dwClockFrequency = 0;
    uint8_t bmFramingInfo = 0;
    uint8_t bPreferredVersion = 0;
    uint8_t bMinVersion = 0;
    uint8_t bMaxVersion = 0;
    uint8_t bInterfaceNumber = 0;  // the streaming interface the control belongs to
    uint8_t bUsage = 0;
    uint8_t bBitDepthLuma = 0;
    uint8_t bmSettings = 0;
    uint8_t bMaxNumberOfRefFramesPlus1 = 0;
    uint16_t bmRateControlModes = 0;
    uint64_t bmLayoutPerStream = 0;
};

struct uvc_device_handle;

// One video frame. With `owns_data` 1 the library owns `data` and may reallocate it; with 0 the
// caller owns it and `data_bytes` is its capacity, which the library never grows.
struct uvc_frame {
    void* data = nullptr;
    size_t data_bytes = 0;
    void* metadata = nullptr;  // the payload header of the frame
    uint8_t metadata_bytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uvc_frame_format frame_format = UVC_FRAME_FORMAT_ANY;
    size_t step = 0;  // bytes per row, 0 when not set
    uint32_t sequence = 0;
    timeval capture_time = {};
    uvc_device_handle* source = nullptr;
    uint8_t owns_data = 0;
};

using uvc_frame_callback_t = void (*)(uvc_frame* frame, void* user_ptr);
// A stream that ended by itself: `error` is the result code of its last transfer.
using uvc_stream_end_callback_t = void (*)(int error, void* user_ptr);

enum uvc_status_class : int {
    UVC_STATUS_CLASS_CONTROL = 0x10,
    UVC_STATUS_CLASS_CONTROL_CAMERA = 0x11,
    UVC_STATUS_CLASS_CONTROL_PROCESSING = 0x12,
};

enum uvc_status_attribute : int {
    UVC_STATUS_ATTRIBUTE_VALUE_CHANGE = 0x00,
    UVC_STATUS_ATTRIBUTE_INFO_CHANGE = 0x01,
    UVC_STATUS_ATTRIBUTE_FAILURE_CHANGE = 0x02,
    UVC_STATUS_ATTRIBUTE_UNKNOWN = 0xff,
};

using uvc_status_callback_t = void (*)(uvc_status_class status_class, int event, int selector,
                                       uvc_status_attribute status_attribute, void* data, size_t data_len,
                                       void* user_ptr);
using uvc_button_callback_t = void (*)(int button, int state, void* user_ptr);

struct uvc_format_entry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fourcc = 0;  // first character in the most significant byte
    uint32_t fps = 0;
    uvc_format_entry* next = nullptr;
};

struct uvc_stream_entry {
    int interface_number = 0;
    uvc_stream_entry* next = nullptr;
};

}  // namespace liborvix::libuvc
