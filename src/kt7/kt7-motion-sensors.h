// The motion module's two sensors: the inertial unit (accelerometer, gyroscope and GPIO inputs)
// over its HID device, and the fisheye camera over UVC interface 3. Each ties its profiles to the
// module's stream identities, marks its default profiles and answers intrinsics from the module's
// calibration.
#pragma once
#include <memory>

#include "core/roi.h"
#include "core/video.h"
#include "hid-sensor.h"
#include "uvc-options.h"
#include "uvc-sensor.h"

namespace liborvix {

class kt7_motion;

class kt7_hid_sensor : public hid_sensor {
public:
    // Must be owned by a shared pointer: the profiles' intrinsics refer to it weakly.
    kt7_hid_sensor(kt7_motion* owner, std::shared_ptr<platform::hid_device> hid_device,
                   std::unique_ptr<frame_timestamp_reader> hid_iio_timestamp_reader,
                   std::unique_ptr<frame_timestamp_reader> custom_hid_timestamp_reader,
                   std::map<ox2_stream, std::map<unsigned, unsigned>> fps_and_sampling_frequency_per_ox2_stream,
                   std::vector<std::pair<std::string, stream_profile>> sensor_name_and_hid_profiles);

    // Accelerometer and gyroscope profiles answer the module's calibration, all zero once the
    // sensor is gone.
    stream_profiles init_stream_profiles() override;

private:
    kt7_motion* owner_;
};

class kt7_fisheye_sensor : public uvc_sensor, public video_sensor_interface, public roi_sensor_base {
public:
    // Must be owned by a shared pointer: the profiles' intrinsics refer to it weakly.
    kt7_fisheye_sensor(kt7_motion* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                       std::unique_ptr<frame_timestamp_reader> timestamp_reader);

    stream_profiles init_stream_profiles() override;
    // From the fisheye calibration table, whatever the size asked.
    ox2_intrinsics get_intrinsics(const stream_profile& profile) const override;

private:
    kt7_motion* owner_;
};

}  // namespace liborvix
