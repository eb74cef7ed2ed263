// The projector and rolling-shutter mixins of the stereo models: registrations on the depth
// sensor that the plain stereo device lacks.
#pragma once
#include <memory>

#include "kt7/kt7-device.h"

namespace liborvix {

// Emitter switch, laser power and projector temperature; none on the USB2 product.
class kt7_active : public virtual kt7_device {
public:
    kt7_active(std::shared_ptr<context> ctx, const platform::backend_device_group& group);
    ~kt7_active() override = default;
};

// Automatic white balance and the colour formats of the rolling-shutter imagers, from firmware
// 5.5.8.0; none on the USB2 product.
class kt7_rolling_shutter : public virtual kt7_device {
public:
    kt7_rolling_shutter(std::shared_ptr<context> ctx, const platform::backend_device_group& group);
    ~kt7_rolling_shutter() override = default;
};

// The product whose depth module has neither projector nor colour formats.
constexpr uint16_t kt7_usb2_pid = 0x0AD6;

// EMITTER_ENABLED, LASER_POWER (switching the emitter on first) and PROJECTOR_TEMPERATURE.
void register_projector_options(uvc_sensor& depth_ep);

}  // namespace liborvix
