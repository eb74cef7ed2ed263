// Video profiles whose intrinsics the sensor that lists them computes on demand. A profile holds
// its sensor weakly: an application may keep a profile past the sensor, and then reads all-zero
// intrinsics instead of reaching a sensor that is gone.
#pragma once
#include <memory>

#include "core/streaming.h"
#include "core/video.h"

namespace liborvix {

class sensor_base;

// `intrinsics` is implemented by `sensor` itself (one of its bases), which a shared pointer holds.
void tie_intrinsics_to_sensor(stream_profile_interface& profile, sensor_base& sensor,
                              const video_sensor_interface& intrinsics);

}  // namespace liborvix
