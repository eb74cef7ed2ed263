// The advanced-mode base of every stereo model, built last with the device's firmware channel
// and depth sensor. The depth engine's parameter groups and the visual preset come with the
// advanced mode itself; this base only keeps what they will work through.
#pragma once
#include <memory>

#include "core/advanced_mode.h"
#include "hw-monitor.h"
#include "uvc-sensor.h"

namespace liborvix {

class kt7_advanced_mode_base : public kt7_advanced_mode_interface {
public:
    kt7_advanced_mode_base(std::shared_ptr<hw_monitor> hwm, uvc_sensor& depth_sensor)
        : hw_monitor_(std::move(hwm)), depth_sensor_(depth_sensor) {}
    ~kt7_advanced_mode_base() override = default;

protected:
    std::shared_ptr<hw_monitor> hw_monitor_;
    uvc_sensor& depth_sensor_;
};

}  // namespace liborvix
