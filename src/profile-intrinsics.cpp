/*
 * Gives a video profile a callback that computes its intrinsics when read; other profiles are left
 * untouched.
 */
#include "profile-intrinsics.h"

#include "request-mapping.h"
#include "sensor.h"

namespace liborvix {

void tie_intrinsics_to_sensor(stream_profile_interface& profile, sensor_base& sensor,
                              const video_sensor_interface& intrinsics) {
    auto video = dynamic_cast<video_stream_profile_interface*>(&profile);
    if (!video) return;
    // Shares ownership with the sensor but points at its intrinsics base, so the weak pointer
    // expires together with the sensor.
    const std::weak_ptr<const video_sensor_interface> source(
            std::shared_ptr<const video_sensor_interface>(sensor.shared_from_this(), &intrinsics));
    const auto record = to_profile(profile);
    video->set_intrinsics([source, record] {
        auto alive = source.lock();
        return alive ? alive->get_intrinsics(record) : ox2_intrinsics{};
    });
}

}  // namespace liborvix
