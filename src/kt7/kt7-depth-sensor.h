// The stereo depth sensor: the UVC sensor of video interface 0 that delivers depth and both
// infrared streams. It ties its profiles to the device's stream identities, marks the default
// profiles, computes intrinsics from the device's calibration, and answers depth scale, stereo
// baseline and the auto-exposure region.
#pragma once
#include <atomic>
#include <memory>

#include "core/roi.h"
#include "core/video.h"
#include "uvc-options.h"
#include "uvc-sensor.h"

namespace liborvix {

class kt7_device;

class kt7_depth_sensor : public uvc_sensor,
                         public video_sensor_interface,
                         public depth_stereo_sensor,
                         public roi_sensor_base {
public:
    // Must be owned by a shared pointer: the profiles' intrinsics refer to it weakly.
    kt7_depth_sensor(kt7_device* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                     std::unique_ptr<frame_timestamp_reader> timestamp_reader);
    ~kt7_depth_sensor() override { stop_and_close(); }

    stream_profiles init_stream_profiles() override;
    // Reads DEPTH_UNITS first, so a refused open still leaves the value just read.
    void open(const stream_profiles& requests) override;

    ox2_intrinsics get_intrinsics(const stream_profile& profile) const override;
    float get_depth_scale() const override { return cached_depth_units_; }
    float get_stereo_baseline_mm() const override;

    void create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const override;
    void create_snapshot(std::shared_ptr<depth_stereo_sensor>& snapshot) const override;
    void enable_recording(std::function<void(const depth_sensor&)>) override {}
    void enable_recording(std::function<void(const depth_stereo_sensor&)>) override {}

    // The platform device the sensor drives (for queries that need no power, such as its link).
    const std::shared_ptr<platform::uvc_device>& get_uvc_device() const { return uvc_device_; }

protected:
    // Ties `profile` to the device stream of its type and index.
    void assign_device_stream(const std::shared_ptr<stream_profile_interface>& profile) const;
    // Unless the profile is Y16: intrinsics from the calibration, all zero once the sensor is gone.
    void attach_intrinsics(const std::shared_ptr<stream_profile_interface>& profile);

private:
    kt7_device* owner_;
    std::shared_ptr<platform::uvc_device> uvc_device_;
    std::atomic<float> cached_depth_units_{0.f};
};

}  // namespace liborvix
