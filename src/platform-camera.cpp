/*
 * Builds a generic device around a camera's UVC interfaces. The constructor joins the interfaces
 * into one UVC device, wraps it in a colour sensor with a timestamp reader, and then registers the
 * identity strings, pixel formats and controls. When the sensor lists its profiles, it ties each
 * of them to the one stream it created at construction.
 */
#include "platform-camera.h"

#include "context.h"
#include "environment.h"
#include "exceptions.h"
#include "image.h"
#include "kt7/kt7-timestamp.h"
#include "multi-pins-uvc-device.h"
#include "product-id.h"
#include "stream.h"

namespace liborvix {

namespace {

// Offered in this order; GAIN is left out on purpose.
constexpr ox2_option processing_unit_options[] = {
        OX2_OPTION_BACKLIGHT_COMPENSATION, OX2_OPTION_BRIGHTNESS, OX2_OPTION_CONTRAST,
        OX2_OPTION_EXPOSURE, OX2_OPTION_GAMMA, OX2_OPTION_HUE,
        OX2_OPTION_SATURATION, OX2_OPTION_SHARPNESS, OX2_OPTION_WHITE_BALANCE,
        OX2_OPTION_ENABLE_AUTO_EXPOSURE, OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE,
};

std::shared_ptr<platform::uvc_device> open_pins(const context& ctx,
                                                const std::vector<platform::uvc_device_info>& uvc_infos) {
    // Also protects the platform_camera constructor, which calls front() on the same list after
    // this check; front() on an empty vector is undefined behaviour.
    if (uvc_infos.empty()) throw invalid_value_exception("A generic UVC camera needs at least one UVC interface");
    return platform::open_multi_pins_uvc_device(ctx.get_backend(), uvc_infos);
}

}  // namespace

platform_camera_sensor::platform_camera_sensor(const std::shared_ptr<context>&, device* owner,
                                               std::shared_ptr<platform::uvc_device> uvc_device,
                                               std::unique_ptr<frame_timestamp_reader> timestamp_reader)
    : uvc_sensor("RGB Camera", std::move(uvc_device), std::move(timestamp_reader), owner),
      default_stream_(std::make_shared<stream>(OX2_STREAM_COLOR, 0)) {}

stream_profiles platform_camera_sensor::init_stream_profiles() {
    // Expired streams are not cleaned out of the graph while the profiles are being tied to ours.
    auto lock = environment::get_instance().get_extrinsics_graph().lock();
    auto results = uvc_sensor::init_stream_profiles();
    // The same stream object is used on each call, so a profile list built again is tied to the
    // same stream as an earlier one.
    for (auto& profile : results) assign_stream(default_stream_, profile);
    return results;
}

platform_camera::platform_camera(const std::shared_ptr<context>& ctx,
                                 const std::vector<platform::uvc_device_info>& uvc_infos,
                                 const platform::backend_device_group& group, bool register_device_notifications)
    : device(ctx, group, register_device_notifications) {
    auto pins = open_pins(*ctx, uvc_infos);
    auto reader = std::make_unique<kt7_timestamp_reader>(environment::get_instance().get_time_service());
    // The sensor receives this while the constructor is still running; only the base device is
    // fully built at that point.
    auto color_ep = std::make_shared<platform_camera_sensor>(ctx, this, pins, std::move(reader));
    add_sensor(color_ep);

    register_info(OX2_CAMERA_INFO_NAME, "Platform Camera");
    // The records share one unique id, so the first can supply the serial number. The physical
    // port and product id are taken from that record alone.
    const auto& first = uvc_infos.front();
    register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, first.unique_id);
    register_info(OX2_CAMERA_INFO_PHYSICAL_PORT, first.device_path);
    register_info(OX2_CAMERA_INFO_PRODUCT_ID, product_id_text(first.pid));

    color_ep->register_pixel_format(pf_yuy2);
    color_ep->register_pixel_format(pf_yuyv);
    for (auto option : processing_unit_options) color_ep->try_register_pu(option);
}

// Both arguments are ignored; the empty braces value-initialise the result, which is what produces
// the zeros.
ox2_intrinsics platform_camera::get_intrinsics(unsigned int, const stream_profile&) const { return ox2_intrinsics{}; }

}  // namespace liborvix
