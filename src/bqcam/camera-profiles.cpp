#include "bqcam/camera-profiles.h"

#include "environment.h"
#include "request-mapping.h"

namespace liborvix {

stream_profiles make_camera_profiles(uvc_sensor& sensor, const video_sensor_interface& intrinsics,
                                     const stream_for_type& stream_of, const default_rule& is_default) {
    auto lock = environment::get_instance().get_extrinsics_graph().lock();
    auto profiles = sensor.uvc_sensor::init_stream_profiles();
    const std::weak_ptr<const video_sensor_interface> source(
            std::shared_ptr<const video_sensor_interface>(sensor.shared_from_this(), &intrinsics));
    for (auto& profile : profiles) {
        if (auto stream = stream_of(profile->get_stream_type())) sensor.assign_stream(stream, profile);
        const auto record = to_profile(*profile);
        if (is_default(record)) profile->make_default();
        if (auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(profile)) {
            video->set_intrinsics([source, record] {
                auto alive = source.lock();
                return alive ? alive->get_intrinsics(record) : ox2_intrinsics{};
            });
        }
    }
    return profiles;
}

}  // namespace liborvix
