/*
 * Maps between frame formats, format GUIDs and FourCC codes through one constant table. Both
 * look-ups scan it from the top and return the first hit.
 */
#include "libuvc/uvc_formats.h"

#include <cstring>

namespace liborvix::libuvc {

namespace {

// The twelve bytes that follow the four FourCC characters and complete a 16-byte GUID.
#define UVC_GUID_TAIL 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71

// The number before the children says how many of the three slots count. Bytes left out of a GUID
// are 0.
const uvc_format_table_entry format_table[] = {
    {UVC_FRAME_FORMAT_ANY, 0, {}, 2, {UVC_FRAME_FORMAT_UNCOMPRESSED, UVC_FRAME_FORMAT_COMPRESSED}},
    {UVC_FRAME_FORMAT_UNCOMPRESSED, 0, {}, 3, {UVC_FRAME_FORMAT_YUYV, UVC_FRAME_FORMAT_UYVY, UVC_FRAME_FORMAT_GRAY8}},
    {UVC_FRAME_FORMAT_COMPRESSED, 0, {}, 1, {UVC_FRAME_FORMAT_MJPEG}},
    {UVC_FRAME_FORMAT_YUYV, 0, {'Y', 'U', 'Y', '2', UVC_GUID_TAIL}, 0, {}},
    {UVC_FRAME_FORMAT_UYVY, 0, {'U', 'Y', 'V', 'Y', UVC_GUID_TAIL}, 0, {}},
    {UVC_FRAME_FORMAT_MJPEG, 0, {'M', 'J', 'P', 'G'}, 0, {}},
    {UVC_FRAME_FORMAT_GRAY8, 0, {'Y', '8', '0', '0', UVC_GUID_TAIL}, 0, {}},
    {UVC_FRAME_FORMAT_BY8, 0, {'B', 'Y', '8', ' ', UVC_GUID_TAIL}, 0, {}},
};

#undef UVC_GUID_TAIL

}  // namespace

const uvc_format_table_entry* _get_format_entry(int format) {
    for (const auto& entry : format_table)
        if (entry.format == format) return &entry;
    return nullptr;
}

uvc_frame_format uvc_frame_format_for_guid(const uint8_t guid[16]) {
    // All 16 bytes must be equal; the same FourCC with another tail is no match.
    for (const auto& entry : format_table)
        if (std::memcmp(entry.guid, guid, sizeof(entry.guid)) == 0) return entry.format;
    return UVC_FRAME_FORMAT_ANY;
}

uint32_t uvc_fourcc_of_guid(const uint8_t guid[16]) {
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 would overflow int.
    // "MJPG" gives 0x4D4A5047.
    return (static_cast<uint32_t>(guid[0]) << 24) | (static_cast<uint32_t>(guid[1]) << 16) |
           (static_cast<uint32_t>(guid[2]) << 8) | guid[3];
}

}  // namespace liborvix::libuvc
