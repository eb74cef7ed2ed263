// The auto-exposure region of interest of a sensor.
#pragma once
#include <memory>

#include "core/extension.h"

namespace liborvix {

struct region_of_interest {
    int min_x;
    int min_y;
    int max_x;
    int max_y;
};

class region_of_interest_method {
public:
    virtual void set(const region_of_interest& roi) = 0;
    virtual region_of_interest get() const = 0;
    virtual ~region_of_interest_method() = default;
};

class roi_sensor_interface {
public:
    // Fails with not_implemented_exception when the sensor has no method installed.
    virtual region_of_interest_method& get_roi_method() const = 0;
    virtual void set_roi_method(std::shared_ptr<region_of_interest_method> method) = 0;
    virtual ~roi_sensor_interface() = default;
};
MAP_EXTENSION(OX2_EXTENSION_ROI, roi_sensor_interface);

}  // namespace liborvix
