// A plain UVC camera that no camera family claims, offered as a generic device: one colour sensor
// that streams the YUY2 and YUYV modes of the camera's UVC interfaces, with the standard
// processing-unit controls as options.
#pragma once
#include <memory>
#include <vector>

#include "device.h"
#include "uvc-sensor.h"

namespace liborvix {

class context;

// Every profile of the sensor carries the identity of one colour stream: to the application the
// camera offers one stream in many sizes, rates and formats.
class platform_camera_sensor : public uvc_sensor {
public:
    platform_camera_sensor(const std::shared_ptr<context>& ctx, device* owner,
                           std::shared_ptr<platform::uvc_device> uvc_device,
                           std::unique_ptr<frame_timestamp_reader> timestamp_reader);
    ~platform_camera_sensor() override { stop_and_close(); }

    stream_profiles init_stream_profiles() override;

private:
    std::shared_ptr<stream_interface> default_stream_;
};

class platform_camera : public device {
public:
    // `uvc_infos`: the camera's UVC records, at least one, all with one unique id.
    platform_camera(const std::shared_ptr<context>& ctx, const std::vector<platform::uvc_device_info>& uvc_infos,
                    const platform::backend_device_group& group, bool register_device_notifications);

    // A generic camera knows no calibration: all zero.
    virtual ox2_intrinsics get_intrinsics(unsigned int subdevice, const stream_profile& profile) const;
};

}  // namespace liborvix
