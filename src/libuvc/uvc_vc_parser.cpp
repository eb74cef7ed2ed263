// VideoControl interface: finding it, its header (version, clock, streaming interfaces) and its
// camera terminals, selector, processing and extension units.
#include <libusb.h>

#include <algorithm>

#include "libuvc/uvc_bytes.h"
#include "libuvc/uvc_descriptor_parser.h"
#include "libuvc/uvc_list.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

namespace {

constexpr uint8_t USB_CLASS_VIDEO = 14;
constexpr uint8_t VIDEO_SUBCLASS_CONTROL = 1;
// The descriptor type of class-specific interface blocks, found in byte 1 of a block; byte 2 then
// holds the subtype listed below.
constexpr uint8_t CS_INTERFACE = 0x24;

enum vc_subtype : uint8_t {
    VC_HEADER = 1,
    VC_INPUT_TERMINAL = 2,
    VC_OUTPUT_TERMINAL = 3,
    VC_SELECTOR_UNIT = 4,
    VC_PROCESSING_UNIT = 5,
    VC_EXTENSION_UNIT = 6,
};

// Sizes and offsets count from the length byte at 0. Those followed by variable data cover only
// the fixed part, so each parser adds the size it reads from the block before it touches the rest.
constexpr size_t HEADER_FIXED_SIZE = 12;
constexpr size_t HEADER_FIRST_INTERFACE = 12;
constexpr size_t INPUT_TERMINAL_TYPE_END = 6;
constexpr size_t CAMERA_TERMINAL_CONTROLS = 15;
constexpr size_t SELECTOR_UNIT_MIN = 4;
constexpr size_t PROCESSING_UNIT_CONTROLS = 8;
constexpr size_t EXTENSION_UNIT_PINS = 21;

// The position is an index into the configuration's interface array. Null covers both an index out
// of range and an interface without alternate settings, so callers need one test; config itself
// must not be null.
const libusb_interface_descriptor* first_alt_setting(const libusb_config_descriptor* config, int position) {
    if (position < 0 || position >= config->bNumInterfaces) return nullptr;
    const libusb_interface& itf = config->interface[position];
    return itf.num_altsetting > 0 ? &itf.altsetting[0] : nullptr;
}

bool is_video_control(const libusb_interface_descriptor* alt) {
    return alt && alt->bInterfaceClass == USB_CLASS_VIDEO && alt->bInterfaceSubClass == VIDEO_SUBCLASS_CONTROL;
}

bool streaming_interface_listed(const uvc_device_info* info, uint8_t interface_number) {
    for (const uvc_streaming_interface* si = info->streaming_interfaces; si; si = si->next)
        if (si->bInterfaceNumber == interface_number) return true;
    return false;
}

}  // namespace

// Entry point of the control scan. The given number is where the search begins, not necessarily
// where it ends, because uvc_scan_control moves on to the first VideoControl interface at or after
// it.
int uvc_parse_device_info(uvc_device* dev, uvc_device_info* info, int interface_number) {
    if (!info || !info->config || interface_number < 0) return UVC_ERROR_INVALID_PARAM;
    if (info->config->bNumInterfaces < interface_number) return UVC_ERROR_NO_DEVICE;
    info->interface_number = interface_number;
    return uvc_scan_control(dev, info);
}

int uvc_scan_control(uvc_device* dev, uvc_device_info* info) {
    const libusb_interface_descriptor* control = nullptr;
    int position = info->interface_number;
    for (; position < info->config->bNumInterfaces; ++position) {
        control = first_alt_setting(info->config, position);
        if (is_video_control(control)) break;
        // Clearing the rejected candidate makes a loop that runs out end with null instead of the
        // last non-video interface. With audio at 0 and 1 and VideoControl at 2, a search from 0
        // breaks at 2.
        control = nullptr;
    }
    if (!control) return UVC_ERROR_INVALID_DEVICE;

    info->bInterfaceNumber = static_cast<uint8_t>(position);
    // The status endpoint is optional in a VideoControl interface; without one the address field
    // is left as it was.
    if (control->bNumEndpoints > 0 && control->endpoint) info->bEndpointAddress = control->endpoint[0].bEndpointAddress;
    return for_each_descriptor_block(control->extra, static_cast<size_t>(control->extra_length),
                                     [&](const uint8_t* block, size_t length) {
                                         return uvc_parse_vc(dev, info, block, length);
                                     });
}

int uvc_parse_vc(uvc_device* dev, uvc_device_info* info, const uint8_t* block, size_t length) {
    // Byte 2 may be read only after the length test. Blocks of other descriptor types are skipped
    // with success, so they don't spoil a usable device.
    if (length < 3 || block[1] != CS_INTERFACE) return UVC_SUCCESS;
    switch (block[2]) {
    case VC_HEADER:
        return uvc_parse_vc_header(dev, info, block, length);
    case VC_INPUT_TERMINAL:
        return uvc_parse_vc_input_terminal(dev, info, block, length);
    case VC_OUTPUT_TERMINAL:
        return UVC_SUCCESS;
    case VC_SELECTOR_UNIT:
        return uvc_parse_vc_selector_unit(dev, info, block, length);
    case VC_PROCESSING_UNIT:
        return uvc_parse_vc_processing_unit(dev, info, block, length);
    case VC_EXTENSION_UNIT:
        return uvc_parse_vc_extension_unit(dev, info, block, length);
    default:
        // An unknown control subtype is an error here, whereas uvc_parse_vs only logs one and
        // carries on.
        return UVC_ERROR_INVALID_DEVICE;
    }
}

int uvc_parse_vc_header(uvc_device* dev, uvc_device_info* info, const uint8_t* block, size_t length) {
    if (length < HEADER_FIXED_SIZE) return UVC_SUCCESS;
    uint16_t version = read_le16(block + 3);
    // The version is binary-coded: bytes 10 01 read as 0x0110, which is UVC 1.1. Versions 1.0 and
    // 1.0a take the clock from bytes 7 to 10; for the two later ones it is stored as 0. Any other
    // version returns before bcdUVC is set or a streaming interface is scanned.
    switch (version) {
    case 0x0100:
    case 0x010A:
        info->dwClockFrequency = read_le32(block + 7);
        break;
    case 0x0110:
    case 0x0150:
        info->dwClockFrequency = 0;
        break;
    default:
        return UVC_ERROR_NOT_SUPPORTED;
    }
    info->bcdUVC = version;
    // Each listed position is scanned once: a header naming a position twice (or a second
    // header) adds nothing, which also bounds the work on hostile descriptors.
    for (size_t i = HEADER_FIRST_INTERFACE; i < length; ++i) {
        // The list runs from byte 12 to the block's end, so a 14-byte header names two entries.
        // One that leads to no alternate setting is passed over without failing the header.
        const libusb_interface_descriptor* alt = first_alt_setting(info->config, block[i]);
        if (!alt || streaming_interface_listed(info, alt->bInterfaceNumber)) continue;
        uvc_scan_streaming(dev, info, block[i]);
    }
    return UVC_SUCCESS;
}

int uvc_parse_vc_input_terminal(uvc_device*, uvc_device_info* info, const uint8_t* block, size_t length) {
    // Terminals that are not cameras are ignored, and the type in bytes 4 and 5 is tested before
    // the longer camera layout is required.
    if (length < INPUT_TERMINAL_TYPE_END || read_le16(block + 4) != UVC_ITT_CAMERA) return UVC_SUCCESS;
    if (length < CAMERA_TERMINAL_CONTROLS) return UVC_SUCCESS;
    size_t control_size = block[14];
    // The bitmap's size comes from the device, so it is checked against the block before anything
    // is allocated: 3 control bytes need a block of at least 18.
    if (length < CAMERA_TERMINAL_CONTROLS + control_size) return UVC_SUCCESS;
    auto* terminal = new uvc_input_terminal;
    terminal->bTerminalID = block[3];
    terminal->wObjectiveFocalLengthMin = read_le16(block + 8);
    terminal->wObjectiveFocalLengthMax = read_le16(block + 10);
    terminal->wOcularFocalLength = read_le16(block + 12);
    terminal->bmControls = read_le_bitmap(block + CAMERA_TERMINAL_CONTROLS, control_size);
    // From here the list in info holds the terminal, in descriptor order; the unit parsers below
    // hand over their records in the same way.
    list_append(info->camera_terminals, terminal);
    return UVC_SUCCESS;
}

int uvc_parse_vc_selector_unit(uvc_device*, uvc_device_info* info, const uint8_t* block, size_t length) {
    if (length < SELECTOR_UNIT_MIN) return UVC_SUCCESS;
    auto* unit = new uvc_selector_unit;
    // Only the id is kept, which is what addressing the selector needs; its input pins are not
    // recorded.
    unit->bUnitID = block[3];
    list_append(info->selector_units, unit);
    return UVC_SUCCESS;
}

int uvc_parse_vc_processing_unit(uvc_device*, uvc_device_info* info, const uint8_t* block, size_t length) {
    if (length < PROCESSING_UNIT_CONTROLS) return UVC_SUCCESS;
    size_t control_size = block[7];
    // Byte 7 gives the bitmap size and the bitmap starts at byte 8, so 2 control bytes need a
    // length of 10.
    if (length < PROCESSING_UNIT_CONTROLS + control_size) return UVC_SUCCESS;
    auto* unit = new uvc_processing_unit;
    unit->bUnitID = block[3];
    unit->bSourceID = block[4];
    unit->bmControls = read_le_bitmap(block + PROCESSING_UNIT_CONTROLS, control_size);
    list_append(info->processing_units, unit);
    return UVC_SUCCESS;
}

int uvc_parse_vc_extension_unit(uvc_device*, uvc_device_info* info, const uint8_t* block, size_t length) {
    if (length <= EXTENSION_UNIT_PINS) return UVC_SUCCESS;
    size_t pins = block[EXTENSION_UNIT_PINS];
    // The pin list has variable length and pushes the control size behind it. With 1 pin the size
    // is at byte 23 and the bitmap at 24; 2 control bytes then need 26 in all. Each length test
    // comes before the read that depends on it.
    size_t control_size_at = EXTENSION_UNIT_PINS + 1 + pins;
    if (length <= control_size_at) return UVC_SUCCESS;
    size_t control_size = block[control_size_at];
    if (length < control_size_at + 1 + control_size) return UVC_SUCCESS;
    auto* unit = new uvc_extension_unit;
    unit->bUnitID = block[3];
    // The 16 GUID bytes keep their wire order, so a comparison must use that order too.
    std::copy(block + 4, block + 20, unit->guidExtensionCode);
    unit->bmControls = read_le_bitmap(block + control_size_at + 1, control_size);
    list_append(info->extension_units, unit);
    return UVC_SUCCESS;
}

}  // namespace liborvix::libuvc
