// The camera's side of probe and commit: what it answers for a requested stream setting.
#pragma once

#include "usbsim.h"

namespace usbsim {

struct probe_overrides {
  std::optional<uint32_t> max_video_frame_size;
  std::optional<uint32_t> max_payload_size;
};

// The setting the camera accepts for `asked`: a valid format and frame (the defaults where the
// indices are not offered) and an offered interval (nearest discrete one, or the range snapped
// to its step), with the sizes and version fields filled.
probe_control negotiate(const streaming_desc& stream, uint16_t bcd_uvc, uint32_t clock_frequency,
                        const probe_control& asked, const probe_overrides& overrides);

// The camera's default setting (format 1, its default frame and interval).
probe_control default_setting(const streaming_desc& stream, uint16_t bcd_uvc, uint32_t clock_frequency,
                              const probe_overrides& overrides);

// The interval a frame descriptor names as default (first discrete one or range minimum).
uint32_t default_interval(const frame_desc& frame);

// Frame size in bytes of a format's frame.
uint32_t frame_bytes(const format_desc& format, const frame_desc& frame);

}  // namespace usbsim
