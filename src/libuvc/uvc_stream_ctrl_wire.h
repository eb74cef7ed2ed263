// The probe/commit control block on the wire: 26 bytes for UVC 1.0, 34 for 1.1, 48 for 1.5.
#pragma once
#include <cstddef>
#include <cstdint>

#include "libuvc/uvc_types.h"

namespace liborvix::libuvc {

constexpr size_t UVC_STREAM_CTRL_MAX_LENGTH = 48;

size_t uvc_stream_ctrl_length(uint16_t bcdUVC);
// Serialises what SET_CUR sends; dwMaxVideoFrameSize and dwMaxPayloadTransferSize go as 0.
void uvc_pack_stream_ctrl(const uvc_stream_ctrl& ctrl, size_t length, uint8_t block[UVC_STREAM_CTRL_MAX_LENGTH]);
// Takes the fields a GET fills for that block length; with 26 and 34 bytes dwClockFrequency is
// `header_clock` (the VideoControl header's).
void uvc_unpack_stream_ctrl(const uint8_t block[UVC_STREAM_CTRL_MAX_LENGTH], size_t length, uint32_t header_clock,
                            uvc_stream_ctrl& ctrl);

}  // namespace liborvix::libuvc
