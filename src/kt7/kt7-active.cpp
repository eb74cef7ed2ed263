/*
 * Adds depth-sensor options and pixel formats on top of the stereo device, once its constructor
 * has run. Both constructors look at the product id of the first UVC device in the group, which
 * must therefore not be empty, and return early where the hardware lacks the feature, leaving the
 * plain device.
 */
#include "kt7/kt7-active.h"

#include "image.h"
#include "kt7/kt7-options.h"
#include "kt7/kt7-tables.h"

namespace liborvix {

void register_projector_options(uvc_sensor& depth_ep) {
    // Created first because the laser power control below has to switch it.
    auto emitter = std::make_shared<emitter_option>(depth_ep);
    depth_ep.register_option(OX2_OPTION_EMITTER_ENABLED, emitter);
    auto laser_power = std::make_shared<uvc_xu_option<uint16_t>>(
            depth_ep, kt::depth_xu, kt::KT7_LASER_POWER,
            "Manual laser power in mw. applicable only when laser power mode is set to Manual");
    // With the emitter at 0 or 2, setting the power first moves it to 1.
    depth_ep.register_option(OX2_OPTION_LASER_POWER,
                             std::make_shared<auto_disabling_control>(laser_power, emitter, std::vector<float>{0.f, 2.f},
                                                                      1.f));
    depth_ep.register_option(OX2_OPTION_PROJECTOR_TEMPERATURE, std::make_shared<asic_and_projector_temperature_options>(
                                                                        depth_ep, OX2_OPTION_PROJECTOR_TEMPERATURE));
}

// The bases are virtual, so in a model combining several mixins the most derived class initialises
// them and these initialisers are skipped.
kt7_active::kt7_active(std::shared_ptr<context> ctx, const platform::backend_device_group& group)
    : device(ctx, group, false), kt7_device(ctx, group) {
    if (group.uvc_devices.front().pid == kt7_usb2_pid) return;
    register_projector_options(get_depth_uvc_sensor());
}

kt7_rolling_shutter::kt7_rolling_shutter(std::shared_ptr<context> ctx, const platform::backend_device_group& group)
    : device(ctx, group, false), kt7_device(ctx, group) {
    if (group.uvc_devices.front().pid == kt7_usb2_pid || fw_version_ < firmware_version("5.5.8.0")) return;
    auto& depth_ep = get_depth_uvc_sensor();
    depth_ep.register_option(OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE,
                             std::make_shared<uvc_xu_option<uint8_t>>(depth_ep, kt::depth_xu,
                                                                      kt::KT7_ENABLE_AUTO_WHITE_BALANCE,
                                                                      "Enable Auto White Balance"));
    depth_ep.register_pixel_format(pf_uyvyl);
    depth_ep.register_pixel_format(pf_rgb888);
}

}  // namespace liborvix
