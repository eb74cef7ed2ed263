// The tunable depth engine of stereo devices.
#pragma once
#include "core/extension.h"

namespace liborvix {

class kt7_advanced_mode_interface {
public:
    virtual ~kt7_advanced_mode_interface() = default;
};
MAP_EXTENSION(OX2_EXTENSION_ADVANCED_MODE, kt7_advanced_mode_interface);

}  // namespace liborvix
