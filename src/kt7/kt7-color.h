// The colour-module mixin of the stereo models with an RGB camera on UVC interface 3: the colour
// stream and sensor with its controls, formats, metadata and timestamps, the colour camera's
// factory calibration (read once, on first use) and the colour-to-depth extrinsics. The depth
// sensor's default-profile rules also read whether a device is one of these.
#pragma once
#include <memory>
#include <vector>

#include "core/video.h"
#include "kt7/kt7-device.h"
#include "lazy.h"
#include "uvc-sensor.h"

namespace liborvix {

class kt7_color : public virtual kt7_device {
public:
    kt7_color(std::shared_ptr<context> ctx, const platform::backend_device_group& group);
    ~kt7_color() override;

    const std::shared_ptr<stream_interface>& get_color_stream() const { return color_stream_; }
    uint8_t get_color_sensor_index() const { return color_device_idx_; }
    // The RGB calibration table, read from the camera on first use.
    const std::vector<uint8_t>& get_color_calibration_table() const { return *color_calib_table_raw_; }

protected:
    std::shared_ptr<uvc_sensor> create_color_device(std::shared_ptr<context> ctx,
                                                    const std::vector<platform::uvc_device_info>& color_devices_info);

private:
    void register_color_metadata(uvc_sensor& color_ep);

    std::shared_ptr<stream_interface> color_stream_;
    uint8_t color_device_idx_ = 255;
    lazy<std::vector<uint8_t>> color_calib_table_raw_;
    std::shared_ptr<lazy<ox2_extrinsics>> color_extrinsic_;
};

class kt7_color_sensor : public uvc_sensor, public video_sensor_interface {
public:
    // Must be owned by a shared pointer: the profiles' intrinsics refer to it weakly.
    kt7_color_sensor(kt7_color* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                     std::unique_ptr<frame_timestamp_reader> timestamp_reader);

    stream_profiles init_stream_profiles() override;
    ox2_intrinsics get_intrinsics(const stream_profile& profile) const override;

private:
    const kt7_color* owner_;
};

}  // namespace liborvix
