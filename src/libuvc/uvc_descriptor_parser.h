// The parser of the class-specific VideoControl and VideoStreaming descriptors. It works on
// configuration 0 held in `info->config`, so it runs the same on a configuration read from a
// device and on one built from bytes. Malformed input ends in a negative code or a skipped block:
// a block of length 0 or running past the end stops the walk, a block shorter than its subtype
// needs is skipped, frames before any format are ignored, interface positions beyond the
// configuration are ignored, and frame intervals of 0 are dropped.
#pragma once
#include <cstddef>
#include <cstdint>

#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

// Checks the interface number against `info->config` and scans the control interface at or
// after it. `dev` is not read and may be null.
int uvc_parse_device_info(uvc_device* dev, uvc_device_info* info, int interface_number);

int uvc_scan_control(uvc_device* dev, uvc_device_info* info);
int uvc_parse_vc(uvc_device* dev, uvc_device_info* info, const uint8_t* block, size_t length);
int uvc_parse_vc_header(uvc_device* dev, uvc_device_info* info, const uint8_t* block, size_t length);
int uvc_parse_vc_input_terminal(uvc_device* dev, uvc_device_info* info, const uint8_t* block, size_t length);
int uvc_parse_vc_selector_unit(uvc_device* dev, uvc_device_info* info, const uint8_t* block, size_t length);
int uvc_parse_vc_processing_unit(uvc_device* dev, uvc_device_info* info, const uint8_t* block, size_t length);
int uvc_parse_vc_extension_unit(uvc_device* dev, uvc_device_info* info, const uint8_t* block, size_t length);

int uvc_scan_streaming(uvc_device* dev, uvc_device_info* info, int position);
int uvc_parse_vs(uvc_device* dev, uvc_device_info* info, uvc_streaming_interface* streaming_interface,
                 const uint8_t* block, size_t length);
int uvc_parse_vs_input_header(uvc_streaming_interface* streaming_interface, const uint8_t* block, size_t length);
int uvc_parse_vs_format_uncompressed(uvc_streaming_interface* streaming_interface, const uint8_t* block,
                                     size_t length);
int uvc_parse_vs_format_mjpeg(uvc_streaming_interface* streaming_interface, const uint8_t* block, size_t length);
int uvc_parse_vs_frame_format(uvc_streaming_interface* streaming_interface, const uint8_t* block, size_t length);
int uvc_parse_vs_frame_uncompressed(uvc_streaming_interface* streaming_interface, const uint8_t* block,
                                    size_t length);
int uvc_parse_vs_frame_frame(uvc_streaming_interface* streaming_interface, const uint8_t* block, size_t length);

}  // namespace liborvix::libuvc
