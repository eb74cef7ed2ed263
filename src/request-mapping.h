// One device mode to commit: the native format and unpacker that serve it, and the sensor's own
// profiles it serves. Resolution (sensor_base::resolve_requests) produces these in a fixed order.
#pragma once
#include <cstdint>
#include <tuple>
#include <vector>

#include "backend.h"
#include "core/streaming.h"
#include "image.h"

namespace liborvix {

struct request_mapping {
    platform::stream_profile profile;
    native_pixel_format* pf = nullptr;
    pixel_format_unpacker* unpacker = nullptr;
    stream_profiles served_requests;
};

// Ordered by device mode (width, height, fps, FourCC), then format (FourCC, planes, bytes per
// pixel), then the unpacker's outputs; the served requests take no part.
bool operator<(const request_mapping& a, const request_mapping& b);

// A profile as the plain record resolution compares: non-video profiles have width and height 0.
stream_profile to_profile(const stream_profile_interface& profile);

// The device mode in `modes` through which `unpacker` yields `request`; all zero when none.
platform::stream_profile get_uvc_profile(const pixel_format_unpacker& unpacker, const stream_profile& request,
                                         uint32_t fourcc, const std::vector<platform::stream_profile>& modes);
bool satisfies(const pixel_format_unpacker& unpacker, const stream_profile& request, uint32_t fourcc,
               const std::vector<platform::stream_profile>& modes);

}  // namespace liborvix
