// The colour-module mixin of the stereo models with a colour camera. Its sensor, options and
// calibration come with the colour module; until then it only marks the device as one with a
// colour camera (the depth sensor's default-profile rules read that).
#pragma once
#include <memory>

#include "kt7/kt7-device.h"

namespace liborvix {

class kt7_color : public virtual kt7_device {
public:
    kt7_color(std::shared_ptr<context> ctx, const platform::backend_device_group& group);
    ~kt7_color() override = default;
};

}  // namespace liborvix
