/*
 * Plays the camera's part in UVC probe and commit. A host request is parsed from its little-endian
 * block, corrected by negotiate to a setting the stream offers, and serialized back at the length
 * that fits the UVC version. negotiate settles format, frame and interval in that order, because
 * each choice limits the next and the sizes depend on all but the interval. The functions keep no
 * state, so the caller stores the results.
 */
#include "negotiation.h"

#include <algorithm>
#include <cstdlib>

#include "wire.h"

namespace usbsim {
namespace {

// Added to the computed frame size so that a whole frame and a 12-byte payload header fit in one
// transfer.
constexpr uint32_t header_room = 12;

uint32_t offered_interval(const frame_desc& frame, uint32_t asked) {
  if (asked == 0) return default_interval(frame);
  if (frame.range) {
    const auto& r = *frame.range;
    // std::clamp needs ordered bounds, so a maximum below the minimum is raised to the minimum.
    const uint32_t clamped = std::clamp(asked, r.min, std::max(r.min, r.max));
    if (r.step == 0) return r.min;
    // Rounds down to a step. With min 333333 and step 100000, an asked 500000 gives 333333 + 1 *
    // 100000 = 433333.
    return r.min + (clamped - r.min) / r.step * r.step;
  }
  uint32_t best = default_interval(frame);
  // Widened to 64 bits so the difference can go negative instead of wrapping. The strict
  // comparison leaves a tie with the earlier candidate, and the default comes first.
  for (uint32_t i : frame.intervals)
    if (std::llabs(int64_t(i) - asked) < std::llabs(int64_t(best) - asked)) best = i;
  return best;
}

}  // namespace

size_t probe_length(uint16_t bcd_uvc) {
  if (bcd_uvc == 0x0110) return 34;
  if (bcd_uvc == 0x0150) return 48;
  return 26;
}

probe_control probe_control::parse(const uint8_t* d, size_t n) {
  probe_control c;
  auto get = [&](size_t offset, size_t size) { return load_le(d, n, offset, size); };
  c.bmHint = static_cast<uint16_t>(get(0, 2));
  c.bFormatIndex = static_cast<uint8_t>(get(2, 1));
  c.bFrameIndex = static_cast<uint8_t>(get(3, 1));
  c.dwFrameInterval = static_cast<uint32_t>(get(4, 4));
  c.wKeyFrameRate = static_cast<uint16_t>(get(8, 2));
  c.wPFrameRate = static_cast<uint16_t>(get(10, 2));
  c.wCompQuality = static_cast<uint16_t>(get(12, 2));
  c.wCompWindowSize = static_cast<uint16_t>(get(14, 2));
  c.wDelay = static_cast<uint16_t>(get(16, 2));
  c.dwMaxVideoFrameSize = static_cast<uint32_t>(get(18, 4));
  c.dwMaxPayloadTransferSize = static_cast<uint32_t>(get(22, 4));
  c.dwClockFrequency = static_cast<uint32_t>(get(26, 4));
  c.bmFramingInfo = static_cast<uint8_t>(get(30, 1));
  c.bPreferredVersion = static_cast<uint8_t>(get(31, 1));
  c.bMinVersion = static_cast<uint8_t>(get(32, 1));
  c.bMaxVersion = static_cast<uint8_t>(get(33, 1));
  c.bUsage = static_cast<uint8_t>(get(34, 1));
  c.bBitDepthLuma = static_cast<uint8_t>(get(35, 1));
  c.bmSettings = static_cast<uint8_t>(get(36, 1));
  c.bMaxNumberOfRefFramesPlus1 = static_cast<uint8_t>(get(37, 1));
  c.bmRateControlModes = static_cast<uint16_t>(get(38, 2));
  c.bmLayoutPerStream = get(40, 8);
  return c;
}

// Writes the full 48-byte block and then cuts it. 26 bytes end after dwMaxPayloadTransferSize and
// 34 after bMaxVersion, so the field order must not change.
bytes probe_control::serialize(size_t length) const {
  bytes out;
  put_u16(out, bmHint);
  put_u8(out, bFormatIndex);
  put_u8(out, bFrameIndex);
  put_u32(out, dwFrameInterval);
  put_u16(out, wKeyFrameRate);
  put_u16(out, wPFrameRate);
  put_u16(out, wCompQuality);
  put_u16(out, wCompWindowSize);
  put_u16(out, wDelay);
  put_u32(out, dwMaxVideoFrameSize);
  put_u32(out, dwMaxPayloadTransferSize);
  put_u32(out, dwClockFrequency);
  put_u8(out, bmFramingInfo);
  put_u8(out, bPreferredVersion);
  put_u8(out, bMinVersion);
  put_u8(out, bMaxVersion);
  put_u8(out, bUsage);
  put_u8(out, bBitDepthLuma);
  put_u8(out, bmSettings);
  put_u8(out, bMaxNumberOfRefFramesPlus1);
  put_u16(out, bmRateControlModes);
  put_le(out, bmLayoutPerStream, 8);
  out.resize(length, 0);
  return out;
}

uint32_t default_interval(const frame_desc& frame) {
  if (frame.default_interval) return frame.default_interval;
  if (frame.range) return frame.range->min;
  return frame.intervals.empty() ? 0 : frame.intervals.front();
}

uint32_t frame_bytes(const format_desc& format, const frame_desc& frame) {
  if (frame.max_frame_size) return frame.max_frame_size;
  // Multiplies before dividing, so 12 bits per pixel stays exact: 640 * 480 * 12 / 8 = 460800.
  return static_cast<uint32_t>(frame.width) * frame.height * format.bits_per_pixel / 8;
}

probe_control negotiate(const streaming_desc& stream, uint16_t bcd_uvc, uint32_t clock_frequency,
                        const probe_control& asked, const probe_overrides& overrides) {
  // Starting from the request returns the fields the camera does not decide, such as bmHint, as
  // the host sent them.
  probe_control c = asked;
  if (stream.formats.empty()) return c;
  // Indices count from 1, so 0 is as invalid as one past the end.
  if (c.bFormatIndex < 1 || c.bFormatIndex > stream.formats.size()) c.bFormatIndex = 1;
  const format_desc& format = stream.formats[c.bFormatIndex - 1];
  if (format.frames.empty()) return c;
  if (c.bFrameIndex < 1 || c.bFrameIndex > format.frames.size())
    c.bFrameIndex = format.default_frame_index >= 1 && format.default_frame_index <= format.frames.size()
                        ? format.default_frame_index
                        : 1;
  const frame_desc& frame = format.frames[c.bFrameIndex - 1];
  c.dwFrameInterval = offered_interval(frame, c.dwFrameInterval);

  const uint32_t size = frame_bytes(format, frame);
  c.dwMaxVideoFrameSize = overrides.max_video_frame_size.value_or(size);
  // An override wins over the descriptor's size, and the frame size plus header is the last
  // resort: 614400 + 12 = 614412.
  c.dwMaxPayloadTransferSize =
      overrides.max_payload_size.value_or(stream.max_payload_size ? stream.max_payload_size : size + header_room);
  const size_t length = probe_length(bcd_uvc);
  // The 26-byte block ends before these fields, so they are left as asked there.
  if (length >= 34) {
    c.dwClockFrequency = clock_frequency;
    c.bmFramingInfo = 0x03;
    c.bPreferredVersion = 1;
    c.bMinVersion = 1;
    c.bMaxVersion = 1;
  }
  return c;
}

probe_control default_setting(const streaming_desc& stream, uint16_t bcd_uvc, uint32_t clock_frequency,
                              const probe_overrides& overrides) {
  probe_control asked;
  asked.bmHint = 1;
  asked.bFormatIndex = 1;
  return negotiate(stream, bcd_uvc, clock_frequency, asked, overrides);
}

}  // namespace usbsim
