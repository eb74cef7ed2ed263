// The development-kit stereo module: a stereo device whose depth sensor has its own pixel formats
// (10-bit infrared, UYVY) and one fixed default profile, with the projector options and without
// trigger, error polling or ASIC temperature.
#pragma once
#include <memory>

#include "kt7/kt7-depth-sensor.h"
#include "kt7/kt7-device.h"

namespace liborvix {

class kt7u_device;

class kt7u_depth_sensor : public kt7_depth_sensor {
public:
    kt7u_depth_sensor(kt7u_device* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                      std::unique_ptr<frame_timestamp_reader> timestamp_reader);
    ~kt7u_depth_sensor() override { stop_and_close(); }

    // Depth 720 x 720 Z16 at 30 fps is the default; nothing else is.
    stream_profiles init_stream_profiles() override;
};

class kt7u_device : public kt7_device {
public:
    kt7u_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group);
    ~kt7u_device() override = default;

private:
    std::shared_ptr<kt7u_depth_sensor> create_kt7u_depth_device(
            std::shared_ptr<context> ctx, const std::vector<platform::uvc_device_info>& all_device_infos);
};

}  // namespace liborvix
