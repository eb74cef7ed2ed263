/*
 * Takes the sensor's base profile list and, in one pass, adds the stream, the default mark and the
 * source of intrinsics.
 */
#include "bqcam/camera-profiles.h"

#include "environment.h"
#include "profile-intrinsics.h"
#include "request-mapping.h"

namespace liborvix {

stream_profiles make_camera_profiles(uvc_sensor& sensor, const video_sensor_interface& intrinsics,
                                     const stream_for_type& stream_of, const default_rule& is_default) {
    auto lock = environment::get_instance().get_extrinsics_graph().lock();
    // The qualified name skips virtual dispatch, so a sensor's own init_stream_profiles can call
    // this function without recursing.
    auto profiles = sensor.uvc_sensor::init_stream_profiles();
    for (auto& profile : profiles) {
        if (auto stream = stream_of(profile->get_stream_type())) sensor.assign_stream(stream, profile);
        if (is_default(to_profile(*profile))) profile->make_default();
        tie_intrinsics_to_sensor(*profile, sensor, intrinsics);
    }
    return profiles;
}

}  // namespace liborvix
