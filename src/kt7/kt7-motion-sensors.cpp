/*
 * Ties the profiles of the motion and fisheye sensors to the streams of the kt7_motion device that
 * owns them, marks the default profiles and connects each sensor's intrinsics. Both
 * init_stream_profiles overrides take the base class's list, adjust the profiles in place and
 * return it. Streams and calibration come through the raw owner_ pointer, so the device has to
 * outlive any use of its sensors.
 */
#include "kt7/kt7-motion-sensors.h"

#include "core/motion.h"
#include "device.h"
#include "environment.h"
#include "kt7/kt7-calibration.h"
#include "kt7/kt7-motion.h"
#include "profile-intrinsics.h"
#include "stream.h"

namespace liborvix {

// owner goes to the base and is kept again as owner_, with the kt7_motion type that the stream and
// intrinsics getters need.
kt7_hid_sensor::kt7_hid_sensor(kt7_motion* owner, std::shared_ptr<platform::hid_device> hid_device,
                               std::unique_ptr<frame_timestamp_reader> hid_iio_timestamp_reader,
                               std::unique_ptr<frame_timestamp_reader> custom_hid_timestamp_reader,
                               std::map<ox2_stream, std::map<unsigned, unsigned>> fps_and_sampling_frequency_per_ox2_stream,
                               std::vector<std::pair<std::string, stream_profile>> sensor_name_and_hid_profiles)
    : hid_sensor(std::move(hid_device), std::move(hid_iio_timestamp_reader), std::move(custom_hid_timestamp_reader),
                 std::move(fps_and_sampling_frequency_per_ox2_stream), std::move(sensor_name_and_hid_profiles), owner),
      owner_(owner) {}

stream_profiles kt7_hid_sensor::init_stream_profiles() {
    // Held until the method returns, so the base's list and the stream assignments are made under
    // one hold of the graph.
    auto lock = environment::get_instance().get_extrinsics_graph().lock();
    auto results = hid_sensor::init_stream_profiles();
    // shared_from_this needs a shared_ptr that already owns the sensor, so this method cannot run
    // from the constructor.
    std::weak_ptr<kt7_hid_sensor> weak = std::dynamic_pointer_cast<kt7_hid_sensor>(shared_from_this());
    for (auto& p : results) {
        const auto stream = p->get_stream_type();
        if (stream == OX2_STREAM_ACCEL) assign_stream(owner_->get_accel_stream(), p);
        if (stream == OX2_STREAM_GYRO) assign_stream(owner_->get_gyro_stream(), p);
        if (stream == OX2_STREAM_GPIO) {
            const auto index = p->get_stream_index();
            // GPIO indexes count from 1. The test is made on the signed value, so 0 or a negative
            // index never reaches the cast to size_t.
            if (index >= 1 && index <= static_cast<int>(kt7_motion::gpio_count))
                assign_stream(owner_->get_gpio_stream(static_cast<size_t>(index)), p);
        }
        // The stream type is not tested, so accelerometer and gyroscope profiles can both be
        // marked.
        if (p->get_framerate() == 1000 && p->get_format() == OX2_FORMAT_MOTION_XYZ32F) p->make_default();
        if (stream != OX2_STREAM_ACCEL && stream != OX2_STREAM_GYRO) continue;
        if (auto motion = std::dynamic_pointer_cast<motion_stream_profile_interface>(p)) {
            // The callback holds the sensor weakly, so a profile that outlives it does not keep it
            // alive; it then returns zeroed intrinsics.
            motion->set_intrinsics([weak, stream] {
                auto sensor = weak.lock();
                return sensor ? sensor->owner_->get_motion_intrinsics(stream) : ox2_motion_device_intrinsic{};
            });
        }
    }
    return results;
}

kt7_fisheye_sensor::kt7_fisheye_sensor(kt7_motion* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                                       std::unique_ptr<frame_timestamp_reader> timestamp_reader)
    : uvc_sensor("Wide FOV Camera", std::move(uvc_device), std::move(timestamp_reader), owner), owner_(owner) {}

stream_profiles kt7_fisheye_sensor::init_stream_profiles() {
    auto lock = environment::get_instance().get_extrinsics_graph().lock();
    auto results = uvc_sensor::init_stream_profiles();
    for (auto& p : results) {
        if (p->get_stream_type() == OX2_STREAM_FISHEYE) assign_stream(owner_->get_fisheye_stream(), p);
        // Done before the video test, so it applies to every profile in the list.
        tie_intrinsics_to_sensor(*p, *this, *this);
        auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(p);
        if (!video) continue;
        if (video->get_width() == 640 && video->get_height() == 480 && p->get_format() == OX2_FORMAT_RAW8 &&
            p->get_framerate() == 30)
            p->make_default();
    }
    return results;
}

// The size comes from the requested profile, so one fisheye table serves each resolution asked
// for, such as 640 by 480 for the default profile.
ox2_intrinsics kt7_fisheye_sensor::get_intrinsics(const stream_profile& profile) const {
    return kt::get_intrinsic_by_resolution(owner_->get_fisheye_calibration_table(), kt::fisheye_calibration_id,
                                           profile.width, profile.height);
}

}  // namespace liborvix
