/*
 * Builds the camera's depth sensor and describes the streams it offers. create_depth_device opens
 * the video interfaces numbered 0 as one device, wraps it in a sensor and registers the extension
 * unit and pixel formats. The sensor keeps a plain pointer to its owning device and reads the
 * depth, infrared and confidence streams from it when profiles are built. Those streams must
 * therefore be set in the device before profiles are first requested.
 */
#include "bqcam/camera-profiles.h"
#include "context.h"
#include "depth-sensor-snapshot.h"
#include "device-grouping.h"
#include "image.h"
#include "multi-pins-uvc-device.h"
#include "p900/p900-device.h"
#include "p900/p900-timestamp.h"

namespace liborvix {

namespace bqcam2 {

const platform::extension_unit depth_xu = {0, 3, 2, {0xC9606CCB, 0x594C, 0x4D25, {0xAF, 0x47, 0xCC, 0xC4, 0x96, 0x43, 0x59, 0x95}}};

}  // namespace bqcam2

std::shared_ptr<p900_device::p900_depth_sensor> p900_device::create_depth_device(
        std::shared_ptr<context> ctx, const std::vector<platform::uvc_device_info>& all_device_infos) {
    const auto& backend = ctx->get_backend();
    // Other interfaces in the list are filtered out here, so passing the full group is fine.
    auto pins = platform::open_multi_pins_uvc_device(backend, filter_by_mi(all_device_infos, 0));
    // The sensor receives this while the device is still being constructed and its streams are
    // still null, so the sensor constructor must only store the pointer.
    auto sensor = std::make_shared<p900_depth_sensor>(
            this, std::move(pins), std::make_unique<p900_timestamp_reader>(backend.create_time_service()));
    sensor->register_xu(bqcam2::depth_xu);
    sensor->register_pixel_format(pf_z16_p900);
    sensor->register_pixel_format(pf_confidence_p900);
    sensor->register_pixel_format(pf_y8_p900);
    return sensor;
}

// The owner goes to the base class and is also kept with its concrete type, which gives
// init_stream_profiles access to the stream members.
p900_device::p900_depth_sensor::p900_depth_sensor(p900_device* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                                                  std::unique_ptr<frame_timestamp_reader> timestamp_reader)
    : uvc_sensor("P900 Depth Sensor", std::move(uvc_device), std::move(timestamp_reader), owner), owner_(owner) {}

stream_profiles p900_device::p900_depth_sensor::init_stream_profiles() {
    // The sensor is passed twice because it fills two roles for the helper.
    return make_camera_profiles(
            *this, *this,
            [this](ox2_stream type) -> std::shared_ptr<stream_interface> {
                // The streams are looked up when the lambda runs, not when the sensor is made. A
                // type this camera lacks gives null.
                switch (type) {
                case OX2_STREAM_DEPTH: return owner_->depth_stream_;
                case OX2_STREAM_INFRARED: return owner_->ir_stream_;
                case OX2_STREAM_CONFIDENCE: return owner_->confidence_stream_;
                default: return nullptr;
                }
            },
            [](const stream_profile& p) {
                // Marks the profiles used when nothing specific is asked for: 640x480 at 30 in
                // Z16, Y8 or RAW8 qualifies, while the same size at 60 does not.
                const bool default_format =
                        p.format == OX2_FORMAT_Z16 || p.format == OX2_FORMAT_Y8 || p.format == OX2_FORMAT_RAW8;
                return p.width == 640 && p.height == 480 && p.fps == 30 && default_format;
            });
}

ox2_intrinsics p900_device::p900_depth_sensor::get_intrinsics(const stream_profile&) const { return ox2_intrinsics{}; }

void p900_device::p900_depth_sensor::create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const {
    // The snapshot takes the depth scale as it is now and does not follow later changes.
    snapshot = std::make_shared<depth_sensor_snapshot>(get_depth_scale());
}

}  // namespace liborvix
