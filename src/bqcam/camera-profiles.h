// The profile list of a camera family's UVC sensor: the plain profiles of the sensor's modes,
// each tied to the camera's stream of its type, the defaults marked, and intrinsics computed by
// the sensor on demand (all zero once the sensor is gone).
#pragma once
#include <functional>
#include <memory>

#include "core/video.h"
#include "uvc-sensor.h"

namespace liborvix {

using stream_for_type = std::function<std::shared_ptr<stream_interface>(ox2_stream)>;
using default_rule = std::function<bool(const stream_profile&)>;

// `sensor` is the object that also implements `intrinsics`; it must be held by a shared pointer.
// The extrinsics graph keeps its streams while the profiles are tied to the camera's.
stream_profiles make_camera_profiles(uvc_sensor& sensor, const video_sensor_interface& intrinsics,
                                     const stream_for_type& stream_of, const default_rule& is_default);

}  // namespace liborvix
