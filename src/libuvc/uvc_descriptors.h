// The class descriptor model of one UVC video function: the VideoControl interface's terminals
// and units and, per VideoStreaming interface, its formats, frames and frame intervals. Built by
// uvc_get_device_info2() when a function is opened; negotiation, streaming and controls look
// formats, frames and unit ids up in it.
#pragma once
#include <cstdint>
#include <vector>

struct libusb_config_descriptor;

namespace liborvix::libuvc {

constexpr uint16_t UVC_ITT_CAMERA = 0x0201;

enum uvc_vs_desc_subtype : uint32_t {
    UVC_VS_UNDEFINED = 0x00,
    UVC_VS_INPUT_HEADER = 0x01,
    UVC_VS_OUTPUT_HEADER = 0x02,
    UVC_VS_STILL_IMAGE_FRAME = 0x03,
    UVC_VS_FORMAT_UNCOMPRESSED = 0x04,
    UVC_VS_FRAME_UNCOMPRESSED = 0x05,
    UVC_VS_FORMAT_MJPEG = 0x06,
    UVC_VS_FRAME_MJPEG = 0x07,
    UVC_VS_COLORFORMAT = 0x0d,
    UVC_VS_FORMAT_FRAME_BASED = 0x10,
    UVC_VS_FRAME_FRAME_BASED = 0x11,
};

struct uvc_input_terminal {
    uvc_input_terminal* prev = nullptr;
    uvc_input_terminal* next = nullptr;
    uint8_t bTerminalID = 0;
    uint32_t wTerminalType = UVC_ITT_CAMERA;  // only camera terminals are listed
    uint16_t wObjectiveFocalLengthMin = 0;
    uint16_t wObjectiveFocalLengthMax = 0;
    uint16_t wOcularFocalLength = 0;
    uint64_t bmControls = 0;
};

struct uvc_selector_unit {
    uvc_selector_unit* prev = nullptr;
    uvc_selector_unit* next = nullptr;
    uint8_t bUnitID = 0;
};

struct uvc_processing_unit {
    uvc_processing_unit* prev = nullptr;
    uvc_processing_unit* next = nullptr;
    uint8_t bUnitID = 0;
    uint8_t bSourceID = 0;
    uint64_t bmControls = 0;
};

struct uvc_extension_unit {
    uvc_extension_unit* prev = nullptr;
    uvc_extension_unit* next = nullptr;
    uint8_t bUnitID = 0;
    uint8_t guidExtensionCode[16] = {};
    uint64_t bmControls = 0;
};

struct uvc_format_descriptor;

struct uvc_frame_descriptor {
    uvc_format_descriptor* parent = nullptr;
    uvc_frame_descriptor* prev = nullptr;
    uvc_frame_descriptor* next = nullptr;
    uvc_vs_desc_subtype bDescriptorSubtype = UVC_VS_UNDEFINED;
    uint8_t bFrameIndex = 0;
    uint8_t bmCapabilities = 0;
    uint16_t wWidth = 0;
    uint16_t wHeight = 0;
    uint32_t dwMinBitRate = 0;
    uint32_t dwMaxBitRate = 0;
    uint32_t dwMaxVideoFrameBufferSize = 0;  // 0 for frame-based frames
    uint32_t dwDefaultFrameInterval = 0;
    uint32_t dwMinFrameInterval = 0;  // continuous range only
    uint32_t dwMaxFrameInterval = 0;
    uint32_t dwFrameIntervalStep = 0;
    uint8_t bFrameIntervalType = 0;  // number of discrete intervals kept
    uint32_t dwBytesPerLine = 0;     // frame-based only
    // Discrete intervals (100 ns units) followed by one 0; empty for a continuous range. A
    // discrete frame whose intervals were all 0 keeps just the terminating 0, so "has discrete
    // intervals" is `!intervals.empty()`, not `bFrameIntervalType != 0`.
    std::vector<uint32_t> intervals;

    bool is_continuous() const { return intervals.empty(); }
};

struct uvc_streaming_interface;

struct uvc_format_descriptor {
    uvc_streaming_interface* parent = nullptr;
    uvc_format_descriptor* prev = nullptr;
    uvc_format_descriptor* next = nullptr;
    uvc_vs_desc_subtype bDescriptorSubtype = UVC_VS_UNDEFINED;
    uint8_t bFormatIndex = 0;
    uint8_t bNumFrameDescriptors = 0;  // frame-based formats only
    uint8_t guidFormat[16] = {};       // its first four bytes are the FourCC
    uint8_t bBitsPerPixel = 0;
    uint8_t bDefaultFrameIndex = 0;
    uint8_t bAspectRatioX = 0;
    uint8_t bAspectRatioY = 0;
    uint8_t bmInterlaceFlags = 0;
    uint8_t bCopyProtect = 0;
    uint8_t bVariableSize = 0;  // frame-based only
    uvc_frame_descriptor* frame_descriptors = nullptr;

    ~uvc_format_descriptor();
};

struct uvc_device_info;

struct uvc_streaming_interface {
    uvc_device_info* parent = nullptr;
    uvc_streaming_interface* prev = nullptr;
    uvc_streaming_interface* next = nullptr;
    uint8_t bInterfaceNumber = 0;
    uvc_format_descriptor* format_descriptors = nullptr;
    uint8_t bEndpointAddress = 0;
    uint8_t bTerminalLink = 0;

    ~uvc_streaming_interface();
};

struct uvc_device_info {
    libusb_config_descriptor* config = nullptr;  // configuration 0, owned
    uvc_input_terminal* camera_terminals = nullptr;
    uvc_selector_unit* selector_units = nullptr;
    uvc_processing_unit* processing_units = nullptr;
    uvc_extension_unit* extension_units = nullptr;
    uint16_t bcdUVC = 0;
    uint32_t dwClockFrequency = 0;
    uint8_t bEndpointAddress = 0;  // status interrupt endpoint, 0 when none
    uint8_t bInterfaceNumber = 0;  // position of the control interface
    uvc_streaming_interface* streaming_interfaces = nullptr;
    int interface_number = 0;

    uvc_device_info() = default;
    uvc_device_info(const uvc_device_info&) = delete;
    uvc_device_info& operator=(const uvc_device_info&) = delete;
    ~uvc_device_info();
};

}  // namespace liborvix::libuvc
