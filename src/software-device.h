// The device and sensor an application builds and feeds itself. Only their capability classes so
// far: the capability queries test for them.
#pragma once
#include "core/extension.h"

namespace liborvix {

class software_device {
public:
    virtual ~software_device() = default;
};
MAP_EXTENSION(OX2_EXTENSION_SOFTWARE_DEVICE, software_device);

class software_sensor {
public:
    virtual ~software_sensor() = default;
};
MAP_EXTENSION(OX2_EXTENSION_SOFTWARE_SENSOR, software_sensor);

}  // namespace liborvix
