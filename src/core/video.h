// Capabilities of video streams and of depth and video sensors.
#pragma once
#include <functional>

#include "core/streaming.h"

namespace liborvix {

class video_stream_profile_interface : public virtual stream_profile_interface {
public:
    virtual ox2_intrinsics get_intrinsics() const = 0;
    // The function is called on every get_intrinsics, on the caller's thread.
    virtual void set_intrinsics(std::function<ox2_intrinsics()> intrinsics) = 0;
    virtual uint32_t get_width() const = 0;
    virtual uint32_t get_height() const = 0;
    virtual void set_dims(uint32_t width, uint32_t height) = 0;
};
MAP_EXTENSION(OX2_EXTENSION_VIDEO_PROFILE, video_stream_profile_interface);

// Sensors that compute the intrinsics of their video streams.
class video_sensor_interface {
public:
    virtual ox2_intrinsics get_intrinsics(const stream_profile& profile) const = 0;
    virtual ~video_sensor_interface() = default;
};
MAP_EXTENSION(OX2_EXTENSION_VIDEO, video_sensor_interface);

class depth_sensor : public recordable<depth_sensor> {
public:
    // Metres per depth unit.
    virtual float get_depth_scale() const = 0;
};
MAP_EXTENSION(OX2_EXTENSION_DEPTH_SENSOR, depth_sensor);

class depth_stereo_sensor : public virtual depth_sensor, public recordable<depth_stereo_sensor> {
public:
    using recordable<depth_sensor>::create_snapshot;
    using recordable<depth_sensor>::enable_recording;
    using recordable<depth_stereo_sensor>::create_snapshot;
    using recordable<depth_stereo_sensor>::enable_recording;
    virtual float get_stereo_baseline_mm() const = 0;
};
MAP_EXTENSION(OX2_EXTENSION_DEPTH_STEREO_SENSOR, depth_stereo_sensor);

}  // namespace liborvix
