// Finding the format, frame and frame interval of a streaming interface that match a FourCC, a
// size and a frame rate.
#pragma once
#include <cstdint>

#include "libuvc/uvc_descriptors.h"

namespace liborvix::libuvc {

constexpr uint32_t UVC_INTERVALS_PER_SECOND = 10000000;  // intervals are in 100 ns units

struct uvc_mode_match {
    const uvc_format_descriptor* format = nullptr;
    const uvc_frame_descriptor* frame = nullptr;
    uint32_t interval = 0;
};

// The interval of `frame` that gives `fps` frames per second. Discrete: the first interval i with
// 10,000,000 / i == fps (fps 0: the first interval). Continuous: I = 10,000,000 / fps inside the
// range and on its step (step 0: only the minimum); fps 0 takes the default interval, or the
// minimum when the default is 0. Never an interval of 0.
bool uvc_match_interval(const uvc_frame_descriptor& frame, int fps, uint32_t* interval);

// The first format (by FourCC, with frames), frame (by size) and interval that match, in
// descriptor order.
bool uvc_find_mode(const uvc_streaming_interface* si, uint32_t fourcc, int width, int height, int fps,
                   uvc_mode_match* match);

// The frame with those indices within one streaming interface, or none.
const uvc_frame_descriptor* uvc_find_frame_in(const uvc_streaming_interface* si, uint16_t format_index,
                                              uint16_t frame_index);

// 10,000,000 / interval, or 0 for an interval of 0.
uint32_t uvc_fps_of_interval(uint32_t interval);

}  // namespace liborvix::libuvc
