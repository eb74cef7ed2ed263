// VideoStreaming interfaces: the input header, the formats and their frames with intervals.
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "libuvc/uvc_bytes.h"
#include "libuvc/uvc_descriptor_parser.h"
#include "libuvc/uvc_list.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

namespace {

// Smallest block lengths that let the parsers below read their fixed fields without further
// checks. Frame blocks instead depend on their interval count, which holds_intervals works out.
constexpr size_t INPUT_HEADER_MIN = 9;
constexpr size_t UNCOMPRESSED_FORMAT_MIN = 27;
constexpr size_t MJPEG_FORMAT_MIN = 11;
constexpr size_t FRAME_BASED_FORMAT_MIN = 28;
constexpr size_t FRAME_INTERVALS_AT = 26;
constexpr size_t CONTINUOUS_RANGE_SIZE = 12;

// Frame descriptors follow the format they belong to and don't name it, so the newest format is
// the owner. Null means that no format has been seen yet.
uvc_format_descriptor* last_format(uvc_streaming_interface* si) {
    uvc_format_descriptor* format = si->format_descriptors;
    while (format && format->next) format = format->next;
    return format;
}

void append_format(uvc_streaming_interface* si, uvc_format_descriptor* format) {
    // The back pointer lets code that holds only a format reach its interface; the interface's
    // list holds the format from here on.
    format->parent = si;
    list_append(si->format_descriptors, format);
}

// Bytes 5..26 of uncompressed and frame-based formats.
void read_guid_and_layout(uvc_format_descriptor* format, const uint8_t* block) {
    std::copy(block + 5, block + 21, format->guidFormat);
    format->bBitsPerPixel = block[21];
    format->bDefaultFrameIndex = block[22];
    format->bAspectRatioX = block[23];
    format->bAspectRatioY = block[24];
    format->bmInterlaceFlags = block[25];
    format->bCopyProtect = block[26];
}

// Intervals from byte 26: `count` discrete values (zeros dropped, a 0 appended) or, for a count of
// 0, the continuous range. The caller has checked that the block holds them.
void read_intervals(uvc_frame_descriptor* frame, const uint8_t* block, uint8_t count) {
    if (count == 0) {
        frame->dwMinFrameInterval = read_le32(block + FRAME_INTERVALS_AT);
        frame->dwMaxFrameInterval = read_le32(block + FRAME_INTERVALS_AT + 4);
        frame->dwFrameIntervalStep = read_le32(block + FRAME_INTERVALS_AT + 8);
        return;
    }
    // One extra slot is for the closing 0; the unsigned literal keeps the sum from wrapping at a
    // count of 255.
    frame->intervals.reserve(count + 1u);
    for (size_t i = 0; i < count; ++i) {
        uint32_t interval = read_le32(block + FRAME_INTERVALS_AT + 4 * i);
        if (interval != 0) frame->intervals.push_back(interval);
    }
    // The type is the number of values kept, not the number announced: 333333, 0, 666666 gives a
    // type of 2 and the list 333333, 666666, 0. Taking the size before the terminator is added
    // keeps that 0 out of the count.
    frame->bFrameIntervalType = static_cast<uint8_t>(frame->intervals.size());
    frame->intervals.push_back(0);
}

bool holds_intervals(size_t length, uint8_t count) {
    // A count of 0 still needs room for the three range values: it requires 38 bytes, as does a
    // count of 3, while a count of 1 requires 30.
    size_t needed = FRAME_INTERVALS_AT + (count ? 4u * count : CONTINUOUS_RANGE_SIZE);
    return length >= needed;
}

// The fields every frame descriptor shares, bytes 2..16.
uvc_frame_descriptor* read_frame_header(const uint8_t* block) {
    // The caller must have checked the length and must attach the new frame to a format; until
    // then nothing else refers to it.
    auto* frame = new uvc_frame_descriptor;
    frame->bDescriptorSubtype = static_cast<uvc_vs_desc_subtype>(block[2]);
    frame->bFrameIndex = block[3];
    frame->bmCapabilities = block[4];
    frame->wWidth = read_le16(block + 5);
    frame->wHeight = read_le16(block + 7);
    frame->dwMinBitRate = read_le32(block + 9);
    frame->dwMaxBitRate = read_le32(block + 13);
    return frame;
}

void attach_frame(uvc_format_descriptor* format, uvc_frame_descriptor* frame) {
    // The frame gets its format as parent and then joins the end of that format's list, so frames
    // stay in descriptor order.
    frame->parent = format;
    list_append(format->frame_descriptors, frame);
}

}  // namespace

// Builds the record of one streaming interface from its first alternate setting. A position
// without an interface or without settings adds nothing and still counts as success, so one bad
// entry doesn't stop the header's list.
int uvc_scan_streaming(uvc_device* dev, uvc_device_info* info, int position) {
    if (position < 0 || position >= info->config->bNumInterfaces) return UVC_SUCCESS;
    const libusb_interface& itf = info->config->interface[position];
    if (itf.num_altsetting < 1) return UVC_SUCCESS;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    auto* si = new uvc_streaming_interface;
    si->parent = info;
    si->bInterfaceNumber = alt.bInterfaceNumber;
    // The record is linked before its blocks are parsed. The header parser can therefore recognise
    // the interface as listed even if no format is found in it.
    list_append(info->streaming_interfaces, si);
    for_each_descriptor_block(alt.extra, static_cast<size_t>(alt.extra_length), [&](const uint8_t* block, size_t length) {
        // The result is dropped and 0 returned for each block, so a malformed format or frame
        // costs only itself and the rest of the interface is still read.
        uvc_parse_vs(dev, info, si, block, length);
        return 0;
    });
    return UVC_SUCCESS;
}

int uvc_parse_vs(uvc_device*, uvc_device_info*, uvc_streaming_interface* si, const uint8_t* block, size_t length) {
    if (length < 3) return UVC_SUCCESS;
    switch (block[2]) {
    case UVC_VS_INPUT_HEADER:
        return uvc_parse_vs_input_header(si, block, length);
    case UVC_VS_FORMAT_UNCOMPRESSED:
        return uvc_parse_vs_format_uncompressed(si, block, length);
    case UVC_VS_FORMAT_MJPEG:
        return uvc_parse_vs_format_mjpeg(si, block, length);
    case UVC_VS_FORMAT_FRAME_BASED:
        return uvc_parse_vs_frame_format(si, block, length);
    // Uncompressed and MJPEG frames share one layout, so one parser serves both; the subtype
    // stored in the frame tells them apart. Frame-based frames place their fields differently and
    // need their own.
    case UVC_VS_FRAME_UNCOMPRESSED:
    case UVC_VS_FRAME_MJPEG:
        return uvc_parse_vs_frame_uncompressed(si, block, length);
    case UVC_VS_FRAME_FRAME_BASED:
        return uvc_parse_vs_frame_frame(si, block, length);
    case UVC_VS_COLORFORMAT:
        return UVC_SUCCESS;
    default:
        fprintf(stderr, "unsupported descriptor subtype: %d\n", block[2]);
        return UVC_SUCCESS;
    }
}

int uvc_parse_vs_input_header(uvc_streaming_interface* si, const uint8_t* block, size_t length) {
    if (length < INPUT_HEADER_MIN) return UVC_SUCCESS;
    // Keeps the direction in bit 7 and the endpoint number in bits 0 to 3, and clears the reserved
    // bits between them: 0x91 becomes 0x81.
    si->bEndpointAddress = block[6] & 0x8F;
    si->bTerminalLink = block[8];
    return UVC_SUCCESS;
}

int uvc_parse_vs_format_uncompressed(uvc_streaming_interface* si, const uint8_t* block, size_t length) {
    // The last field read is byte 26, hence the minimum of 27. A shorter block adds no format, and
    // frames after it would then go to the format before it, if there is one.
    if (length < UNCOMPRESSED_FORMAT_MIN) return UVC_SUCCESS;
    auto* format = new uvc_format_descriptor;
    format->bDescriptorSubtype = UVC_VS_FORMAT_UNCOMPRESSED;
    format->bFormatIndex = block[3];
    read_guid_and_layout(format, block);
    append_format(si, format);
    return UVC_SUCCESS;
}

int uvc_parse_vs_format_mjpeg(uvc_streaming_interface* si, const uint8_t* block, size_t length) {
    if (length < MJPEG_FORMAT_MIN) return UVC_SUCCESS;
    auto* format = new uvc_format_descriptor;
    format->bDescriptorSubtype = UVC_VS_FORMAT_MJPEG;
    format->bFormatIndex = block[3];
    // MJPEG descriptors carry no GUID, so the four characters are put in its first bytes to let
    // formats be matched by that field. The remaining fields therefore start at byte 6 here, not
    // at 22.
    std::memcpy(format->guidFormat, "MJPG", 4);
    format->bDefaultFrameIndex = block[6];
    format->bAspectRatioX = block[7];
    format->bAspectRatioY = block[8];
    format->bmInterlaceFlags = block[9];
    format->bCopyProtect = block[10];
    append_format(si, format);
    return UVC_SUCCESS;
}

int uvc_parse_vs_frame_format(uvc_streaming_interface* si, const uint8_t* block, size_t length) {
    if (length < FRAME_BASED_FORMAT_MIN) return UVC_SUCCESS;
    auto* format = new uvc_format_descriptor;
    format->bDescriptorSubtype = UVC_VS_FORMAT_FRAME_BASED;
    format->bFormatIndex = block[3];
    format->bNumFrameDescriptors = block[4];
    read_guid_and_layout(format, block);
    // This flag sits just past the layout shared with uncompressed formats, which is why the
    // minimum is one byte larger.
    format->bVariableSize = block[27];
    append_format(si, format);
    return UVC_SUCCESS;
}

int uvc_parse_vs_frame_uncompressed(uvc_streaming_interface* si, const uint8_t* block, size_t length) {
    uvc_format_descriptor* format = last_format(si);
    // The order matters: byte 25, the interval count, may be read only once the block is known to
    // have 26 bytes. A frame without a preceding format is dropped, as it would have no owner.
    if (!format || length < FRAME_INTERVALS_AT || !holds_intervals(length, block[25])) return UVC_SUCCESS;
    uvc_frame_descriptor* frame = read_frame_header(block);
    frame->dwMaxVideoFrameBufferSize = read_le32(block + 17);
    frame->dwDefaultFrameInterval = read_le32(block + 21);
    read_intervals(frame, block, block[25]);
    attach_frame(format, frame);
    return UVC_SUCCESS;
}

int uvc_parse_vs_frame_frame(uvc_streaming_interface* si, const uint8_t* block, size_t length) {
    uvc_format_descriptor* format = last_format(si);
    // Here the count is at byte 21, because this layout has no maximum frame buffer size and its
    // default interval moves up to byte 17. Bytes per line fill 22 to 25, so the intervals still
    // begin at 26 and the same helpers apply.
    if (!format || length < FRAME_INTERVALS_AT || !holds_intervals(length, block[21])) return UVC_SUCCESS;
    uvc_frame_descriptor* frame = read_frame_header(block);
    frame->dwDefaultFrameInterval = read_le32(block + 17);
    frame->dwBytesPerLine = read_le32(block + 22);
    read_intervals(frame, block, block[21]);
    attach_frame(format, frame);
    return UVC_SUCCESS;
}

}  // namespace liborvix::libuvc
