// The table of frame formats with their GUIDs, and FourCCs of format descriptors.
#pragma once
#include <cstdint>

#include "libuvc/uvc_types.h"

namespace liborvix::libuvc {

struct uvc_format_table_entry {
    uvc_frame_format format;
    uint8_t abstract_fmt;
    uint8_t guid[16];
    uint8_t children_count;
    uvc_frame_format children[3];
};

// The entry of a value from 0 to 9; none for RGB, BGR and any other value.
const uvc_format_table_entry* _get_format_entry(int format);
// The first table GUID (ANY, UNCOMPRESSED, COMPRESSED, YUYV, UYVY, MJPEG, GRAY8, BY8) equal to
// `guid`; ANY when none is.
uvc_frame_format uvc_frame_format_for_guid(const uint8_t guid[16]);
// The first four GUID bytes with the first in the most significant byte ("YUY2" is 0x59555932).
uint32_t uvc_fourcc_of_guid(const uint8_t guid[16]);

}  // namespace liborvix::libuvc
