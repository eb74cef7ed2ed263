/*
 * Translates the stream control between its struct and the little-endian block sent over USB. The
 * device's UVC version gives the block length, and that length decides how many trailing fields
 * are copied: 8 more bytes from 26 to 34, and 14 more from 34 to 48. Packing and unpacking use the
 * same fixed offsets, so a change to one needs the matching change in the other.
 */
#include "libuvc/uvc_stream_ctrl_wire.h"

#include <cstring>

#include "libuvc/uvc_bytes.h"

namespace liborvix::libuvc {

namespace {

constexpr size_t LENGTH_1_0 = 26;
constexpr size_t LENGTH_1_1 = 34;
constexpr size_t LENGTH_1_5 = 48;

}  // namespace

size_t uvc_stream_ctrl_length(uint16_t bcdUVC) {
    // Matches exact BCD values: 0x0110 gives 34 and 0x0150 gives 48, while anything else, such as
    // 0x0100, falls back to the shortest block.
    switch (bcdUVC) {
    case 0x0110:
        return LENGTH_1_1;
    case 0x0150:
        return LENGTH_1_5;
    default:
        return LENGTH_1_0;
    }
}

void uvc_pack_stream_ctrl(const uvc_stream_ctrl& ctrl, size_t length, uint8_t block[UVC_STREAM_CTRL_MAX_LENGTH]) {
    // Clears all 48 bytes whatever the length, so the fields skipped below go out as 0 and not as
    // leftover memory.
    std::memset(block, 0, UVC_STREAM_CTRL_MAX_LENGTH);
    write_le16(block + 0, ctrl.bmHint);
    block[2] = ctrl.bFormatIndex;
    block[3] = ctrl.bFrameIndex;
    write_le32(block + 4, ctrl.dwFrameInterval);
    write_le16(block + 8, ctrl.wKeyFrameRate);
    write_le16(block + 10, ctrl.wPFrameRate);
    write_le16(block + 12, ctrl.wCompQuality);
    write_le16(block + 14, ctrl.wCompWindowSize);
    write_le16(block + 16, ctrl.wDelay);
    // Bytes 18..25 (maximum frame and payload sizes) are the device's to fill.
    if (length >= LENGTH_1_1) {
        write_le32(block + 26, ctrl.dwClockFrequency);
        block[30] = ctrl.bmFramingInfo;
        block[31] = ctrl.bPreferredVersion;
        block[32] = ctrl.bMinVersion;
        block[33] = ctrl.bMaxVersion;
    }
    // The length tests build on each other: 48 passes both, 34 only the first, and 26 neither.
    if (length >= LENGTH_1_5) {
        block[34] = ctrl.bUsage;
        block[35] = ctrl.bBitDepthLuma;
        block[36] = ctrl.bmSettings;
        block[37] = ctrl.bMaxNumberOfRefFramesPlus1;
        write_le16(block + 38, ctrl.bmRateControlModes);
        write_le64(block + 40, ctrl.bmLayoutPerStream);
    }
}

void uvc_unpack_stream_ctrl(const uint8_t block[UVC_STREAM_CTRL_MAX_LENGTH], size_t length, uint32_t header_clock,
                            uvc_stream_ctrl& ctrl) {
    ctrl.bmHint = read_le16(block + 0);
    ctrl.bFormatIndex = block[2];
    ctrl.bFrameIndex = block[3];
    ctrl.dwFrameInterval = read_le32(block + 4);
    ctrl.wKeyFrameRate = read_le16(block + 8);
    ctrl.wPFrameRate = read_le16(block + 10);
    ctrl.wCompQuality = read_le16(block + 12);
    ctrl.wCompWindowSize = read_le16(block + 14);
    ctrl.wDelay = read_le16(block + 16);
    // The two sizes the device decides, at bytes 18..21 and 22..25, are taken over only in this
    // direction.
    ctrl.dwMaxVideoFrameSize = read_le32(block + 18);
    ctrl.dwMaxPayloadTransferSize = read_le32(block + 22);
    ctrl.dwClockFrequency = length >= LENGTH_1_5 ? read_le32(block + 26) : header_clock;
    // With a 26-byte block these fields are not touched and keep what the caller had in `ctrl`.
    if (length >= LENGTH_1_1) {
        ctrl.bmFramingInfo = block[30];
        ctrl.bPreferredVersion = block[31];
        ctrl.bMinVersion = block[32];
        ctrl.bMaxVersion = block[33];
    }
    if (length >= LENGTH_1_5) {
        ctrl.bUsage = block[34];
        ctrl.bBitDepthLuma = block[35];
        ctrl.bmSettings = block[36];
        ctrl.bMaxNumberOfRefFramesPlus1 = block[37];
        ctrl.bmRateControlModes = read_le16(block + 38);
        ctrl.bmLayoutPerStream = ~uint64_t{0};
    }
}

}  // namespace liborvix::libuvc
